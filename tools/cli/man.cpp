// The man page of kelvra, written in roff from the same command tree and texts as --help.
#include <CLI/CLI.hpp>

#include "tools/cli/cli.h"
#include "tools/cli/codes.h"

namespace kelvra::cli {
namespace {

// Roff needs backslashes doubled and a leading dot or quote escaped.
std::string roff(const std::string& text) {
    // Hyphens are escaped as well, so that roff sets them as the minus sign a user types: `--json`
    // becomes `\-\-json`, and `a\b` becomes `a\eb`.
    std::string s;
    for (const char c : text) {
        if (c == '\\')
            s += "\\e";
        else if (c == '-')
            s += "\\-";
        else
            s += c;
    }
    // `\&` prints nothing but keeps roff from taking the line for a request. It is added after the
    // loop, which would otherwise escape its backslash too.
    if (!s.empty() && (s[0] == '.' || s[0] == '\'')) s = "\\&" + s;
    return s;
}

// The option as it is typed, with its value where it takes one: `--record FILE`, but just `--json`
// for a flag.
std::string optionLine(const CLI::Option* o) {
    std::string s = optionName(o);
    const std::string type = o->get_type_name();
    // An option with an optional value has a minimum of 0 like a flag. --simulate still shows its
    // type because that text starts with a bracket, so such an option needs a type name written
    // that way.
    if (!type.empty() && (o->get_expected_min() > 0 || type.front() == '[')) s += " " + type;
    return s;
}

// Writes one tagged paragraph an option: after .TP the first line is the tag and the next the
// indented text. skipHelp drops the help option that each command would otherwise repeat; the
// global list keeps it.
void describeOptions(std::string& page, const CLI::App* app, bool skipHelp) {
    for (const CLI::Option* o : app->get_options()) {
        if (o->get_group().empty()) continue;  // hidden
        if (skipHelp && (o->get_name() == "--help" || o->get_name() == "-h")) continue;
        // A positional argument has no dashes and no type shown, just its name.
        page += ".TP\n.B " + roff(o->nonpositional() ? optionLine(o) : o->get_name()) + "\n";
        std::string text = o->get_description();
        // Options without a default string get no note; --simulate ends in "(default: 1)".
        if (!o->get_default_str().empty()) text += " (default: " + o->get_default_str() + ")";
        page += roff(text) + "\n";
    }
}

// Walks the command tree depth first, a command before its subcommands. The prefix grows on the
// way down, so `get` under `clock` is titled `clock get`.
void describeCommand(std::string& page, const CLI::App* app, const std::string& prefix) {
    const std::string name = prefix.empty() ? app->get_name() : prefix + " " + app->get_name();
    // The filter that accepts everything is needed: without one CLI11 returns only the subcommands
    // parsed from the command line, and the page must list those declared.
    const auto subs = app->get_subcommands([](const CLI::App*) { return true; });
    // A command that merely groups others, with no options of its own, gets no section; its
    // subcommands are still visited below.
    if (subs.empty() || !app->get_options().empty()) {
        page += ".SS " + roff(name) + "\n" + roff(app->get_description()) + "\n";
        if (!app->get_footer().empty()) page += ".PP\n" + roff(app->get_footer()) + "\n";
        describeOptions(page, app, true);
    }
    for (const CLI::App* sub : subs) describeCommand(page, sub, name);
}

}  // namespace

std::string optionName(const CLI::Option* o) {
    // Asks for all the names, joined by commas, as in `-q,--quiet`.
    std::string s = o->get_name(false, true);
    // A flag's default value ("--simulate{1}") is how it is declared, not how it is typed.
    for (auto open = s.find('{'); open != std::string::npos; open = s.find('{', open)) {
        const auto close = s.find('}', open);
        // A brace that is never closed is no default value, so the rest of the name stays as it
        // is.
        if (close == std::string::npos) break;
        // In `--simulate{1}` the braces stand at 10 and 12, so 3 characters go. The search resumes
        // at the same position, which now holds whatever followed the closing brace.
        s.erase(open, close - open + 1);
    }
    return s;
}

namespace {

// Changes only how options are named and leaves the layout to CLI11. Going through optionName(),
// as optionLine() does, keeps --help and the man page in agreement.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_option_name(const CLI::Option* o, bool positional) const override {
        return positional ? CLI::Formatter::make_option_name(o, positional) : optionName(o);
    }
};

}  // namespace

// Call it before adding subcommands: each takes over its parent's formatter at that moment, and
// one added earlier would keep the old one.
void useHelpFormatter(CLI::App& app) { app.formatter(std::make_shared<HelpFormatter>()); }

// Joins hand-written sections with those drawn from the command tree. The fixed strings are roff
// already and must not pass through roff(), which would turn `\fB` into the visible text `\efB`;
// texts from the tree are plain and must pass through it.
std::string manPage(const CLI::App& app) {
    std::string page;
    page += ".TH KELVRA 1 \"\" \"Kelvra toolkit\" \"User Commands\"\n";
    // The form "name \- description" on a single line is what whatis and apropos index.
    page += ".SH NAME\nkelvra \\- firmware updates and commands for Tessiv data loggers\n";
    page += ".SH SYNOPSIS\n.B kelvra\n[\\fIglobal options\\fR] \\fIcommand\\fR [\\fIoptions\\fR]\n";
    page += ".SH DESCRIPTION\n" + roff(app.get_description()) + "\n";
    page +=
        ".PP\nEvery command prints its own help with \\fBkelvra \\fIcommand\\fB \\-\\-help\\fR.\n";
    page += ".SH GLOBAL OPTIONS\n";
    // The one place that lists the help option, hence false.
    describeOptions(page, &app, false);
    page += ".SH COMMANDS\n";
    // The empty prefix leaves the program's name out of the section titles: `update`, not `kelvra
    // update`.
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        describeCommand(page, sub, "");
    // Written by hand, not derived from the code that emits the events: a field added or renamed
    // there, as in reportFailure() or warn(), has to be changed here too.
    page +=
        ".SH JSON OUTPUT\nWith \\fB\\-\\-json\\fR standard output carries one JSON object a line. "
        "Field \\fBevent\\fR is \\fBprogress\\fR (\\fBport\\fR, \\fBstage\\fR, \\fBprogress\\fR, "
        "\\fBpercent\\fR, \\fBtext\\fR; downloads: \\fBreceived\\fR, \\fBtotal\\fR), "
        "\\fBmessage\\fR "
        "(\\fBtext\\fR, \\fBquestion\\fR, \\fBanswer\\fR), \\fBresult\\fR (\\fBcommand\\fR, "
        "\\fBport\\fR, "
        "\\fBcode\\fR, \\fBok\\fR and the command's fields), \\fBerror\\fR (\\fBcommand\\fR, "
        "\\fBlibrary\\fR, \\fBcode\\fR, \\fBmeaning\\fR, \\fBadvice\\fR, \\fBsystem_error\\fR, "
        "\\fBexit\\fR) or \\fBsummary\\fR (update \\-\\-all: \\fBloggers\\fR, \\fBupdated\\fR, "
        "\\fBunverified\\fR, \\fBfailed\\fR, \\fBresults\\fR (\\fBport\\fR, \\fBcode\\fR, "
        "\\fBok\\fR, \\fBfirmware_may_be_incomplete\\fR), \\fBexit\\fR; station: \\fBruns\\fR, "
        "\\fBupdated\\fR, \\fBunverified\\fR, \\fBfailed\\fR, \\fBhistory_written\\fR, "
        "\\fBhistory_waiting\\fR, \\fBhistory_lost\\fR, \\fBexit\\fR). The \\fBresult\\fR "
        "of each update and station run also carries \\fBstep\\fR, \\fBmeaning\\fR, "
        "\\fBcancelled\\fR, \\fBverified\\fR (false for a run without the verify pass: "
        "programmed, not verified), \\fBfirmware_may_be_incomplete\\fR (true: the logger may "
        "have no firmware that runs until an update runs to its end), \\fBadvice\\fR where there "
        "is something to do, and for update \\fBclock\\fR (\\fBset\\fR, \\fBdeclined\\fR, "
        "\\fBfailed\\fR or \\fBnot_offered\\fR). A \\fBhistory_error\\fR (\\fBmessage\\fR) says, "
        "once, that a record of the update history could not be written (the update's result "
        "stands). Text that is not UTF\\-8 (a file name of another encoding) carries U+FFFD for "
        "each byte that is no part of a UTF\\-8 character, as the lines of \\fB\\-\\-record\\fR "
        "do. A \\fBwarning\\fR (\\fBwarning\\fR, \\fBpath\\fR, \\fBtext\\fR) says "
        "where the run is not what it seems: \\fBvirtual_bus\\fR (KELVRA_VBUS is set) or "
        "\\fBrecording_stopped\\fR "
        "(\\-\\-record could not write on: the file holds its first lines only). doctor "
        "adds one \\fBcheck\\fR a step (\\fBcheck\\fR, \\fBstatus\\fR "
        "ok, problem or skipped, \\fBport\\fR, \\fBfound\\fR, \\fBadvice\\fR); station adds "
        "\\fBstation\\fR at its start (\\fBfirmware\\fR, \\fBudev\\fR) and \\fBdetached\\fR "
        "(\\fBport\\fR) when a logger is taken off; its \\fBresult\\fR carries \\fBrun\\fR.\n";
    page += ".SH EXIT STATUS\n";
    // The same table feeds the footer of --help, so a new exit code appears in both.
    for (const ExitCode& e : exitCodes())
        page += ".TP\n.B " + std::to_string(e.code) + "\n" + roff(e.meaning) + "\n";
    page +=
        ".SH ENVIRONMENT\n.TP\n.B KELVRA_VBUS\nA virtual bus folder (from kelvra\\-sim): the "
        "libraries see only its simulated loggers, never an attached one. Every command that "
        "reaches a logger says so once, and doctor reports it as a problem.\n.TP\n.B "
        "KELVRA_GUARD_WORD\nThe guard word of "
        "state\\-changing commands, 8 hex digits in wire order (default A55A0FF0).\n";
    page +=
        ".SH FILES\n.TP\n.B FlightMsg_<port>.txt\nThe engine's flight log of the last update on "
        "that port: beside the program, or in $XDG_STATE_HOME/kelvra (~/.local/state/kelvra) when "
        "that folder is not writable or is a system folder (an installed program's). \\fBkelvra "
        "update\\fR "
        "prints its path.\n"
        ".TP\n.B /usr/lib/udev/rules.d/70\\-kelvra.rules\nGives the logged\\-in user access to the "
        "loggers' bridges and keeps ModemManager away from them.\n";
    // .nf stops roff from filling lines, so each example stays on its own line; .fi turns filling
    // on again for what follows.
    page +=
        ".SH EXAMPLES\n.nf\nkelvra ports\nkelvra update\nkelvra update \\-\\-all \\-\\-firmware "
        "Tessiv.hex\nkelvra \\-\\-simulate update\nkelvra \\-\\-simulate=3 \\-\\-json update "
        "\\-\\-all\n"
        "kelvra clock set now\nkelvra download \\-\\-bytes 65536 \\-\\-out data.bin\n"
        "kelvra doctor\nkelvra \\-\\-json station \\-\\-firmware Tessiv.hex\n.fi\n";
    page += ".SH SEE ALSO\n.BR kelvra\\-sim (1),\n.BR kelvra\\-trace (1),\n.BR flashmere (1)\n";
    return page;
}

}  // namespace kelvra::cli
