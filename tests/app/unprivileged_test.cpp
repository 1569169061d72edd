// The updater's core run by a user who may not write the program's folder (an installed updater
// as every ordinary user meets it): the update goes through on a private copy of the firmware,
// and neither the program's folder nor the temporary folder keeps anything of the run.
// As root, the run happens in a child process that has become the unprivileged user `nobody`,
// since root writes into any folder whatever its mode.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/builtin_resources.h"
#include "app/catalogue.h"
#include "app/update_dialog.h"
#include "recording_host.h"
#include "sim/sim.h"
#include "tests/common/scoped.h"
#include "tests/common/process.h"
#include "tests/engine/test_util.h"

namespace kelvra::app {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// The run in the child: every failed check prints its reason and sets a bit of the exit code.
int runAsUser(const fs::path& program, const std::vector<std::uint8_t>& image) {
    int failed = 0;
    auto check = [&](bool ok, int bit, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "unprivileged run: %s\n", what);
            failed |= bit;
        }
    };
    if (::geteuid() == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            std::perror("cannot become nobody");
            return 64;
        }
    }
    // The program's folder must be closed to this user, or the test shows nothing.
    check(::access(program.c_str(), W_OK) != 0, 1, "the program's folder is writable");

    char tmpl[] = "/tmp/unprivileged-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 64;
    const fs::path own = tmpl;
    fs::create_directory(own / "tmp");
    fs::create_directory(own / "state");
    ::setenv("TMPDIR", (own / "tmp").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (own / "state").c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    const auto before = listing(program);
    {
        setResourceModule(&BuiltinResources());
        sim::VirtualBus bus((own / "bus").string());
        bus.exportEnv();
        sim::LoggerConfig config;
        config.com = 3;
        sim::Logger& logger = bus.addLogger(config);
        test::RecordingHost host;
        host.programPath = fromUtf8((program / "flashmere").string());
        host.answers = {Answer::Ok, Answer::No};
        UpdateDialog dialog(host, host);
        dialog.OnInitDialog();
        check(host.title == LoadModelText(500) + u"(2.01)", 2,
              "the title is not read from the version file beside the program");
        dialog.OnUpdate();
        check(dialog.LastResult() == 0, 4, "the update failed");
        const auto flash = logger.flash();
        check(flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin()),
              8, "the logger's flash does not hold the firmware");
        setResourceModule(nullptr);
    }
    check(listing(program) == before, 16, "the program's folder changed");
    check(fs::is_empty(own / "tmp"), 32, "the private working folder was left behind");
    std::error_code ec;
    fs::remove_all(own, ec);
    return failed;
}

TEST(Unprivileged, UpdatesFromAReadOnlyProgramFolder) {
    kelvra::test::TempDir dir{"readonly-updater"};
    const fs::path program = dir.path() / "flashmere folder";
    fs::create_directory(program);
    std::vector<std::uint8_t> image(5000);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 1);
    std::ofstream(program / "Tessiv.hex") << engine::test::hexFileFor(image, 16);
    std::ofstream(program / "UpDateMng.txt") << "#F# 2.01\n";
    // Readable and searchable by all, writable by nobody but root.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    fs::permissions(program, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec);

    const kelvra::test::ProcessResult child =
        kelvra::test::runInChild([&] { return runAsUser(program, image); });
    fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(child.exit, 0) << child.describe() << "; see the reasons printed above";
}

// A user who may not open the logger's port is told that, not that no logger is attached; the
// logger is not touched.
int refusedPortAsUser() {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
        std::perror("cannot become nobody");
        return 64;
    }
    char tmpl[] = "/tmp/unprivileged-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 64;
    const fs::path own = tmpl;
    int failed = 0;
    {
        setResourceModule(&BuiltinResources());
        sim::VirtualBus bus((own / "bus").string());
        bus.exportEnv();
        sim::LoggerConfig config;
        config.com = 3;
        sim::Logger& logger = bus.addLogger(config);
        // The line's node closed to its own user, as a tty of root's group is to another.
        const fs::path line = fs::read_symlink(own / "bus" / "COM3" / "tty");
        if (::chmod(line.c_str(), 0) != 0) return 64;
        test::RecordingHost host;
        UpdateDialog dialog(host, host);
        dialog.OnInitDialog();
        dialog.OnUpdate();
        const RunOutcome& o = dialog.Outcome();
        if (o.step != RunStep::NoLogger || o.blocked != RunOutcome::Blocked::NoPortAccess) {
            std::fprintf(stderr, "refused port: the outcome does not name the permission\n");
            failed |= 1;
        }
        if (host.boxes.size() != 1 || host.boxes[0].text != LoadModelText(kNoPortAccessText)) {
            std::fprintf(stderr, "refused port: the box is not the permission's\n");
            failed |= 2;
        }
        if (logger.rewriteMode() || logger.mode() != sim::Mode::Application) failed |= 4;
        setResourceModule(nullptr);
    }
    std::error_code ec;
    fs::remove_all(own, ec);
    return failed;
}

TEST(Unprivileged, APortThisUserMayNotOpenIsNamedSo) {
    const kelvra::test::ProcessResult child = kelvra::test::runInChild(refusedPortAsUser);
    EXPECT_EQ(child.exit, 0) << child.describe() << "; see the reasons printed above";
}

}  // namespace
}  // namespace kelvra::app
