// The device adapter: everything that belongs to one logger family (model name, files, USB
// product id, the mode switch and engine arguments, the clock offer and their message boxes)
// behind one interface, so the dialog knows no family. One concrete adapter: the Tessiv logger.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "VxBrenloUpdate.h"
#include "app/host.h"
#include "app/paths.h"
#include "app/text.h"
#include "common/ports.h"

namespace kelvra::app {

class WorkingCopy;

// The step that ended an Update command.
enum class RunStep {
    None,            // no Update command has ended yet
    FirmwareCheck,   // the firmware cannot be used; no logger was touched
    NoLogger,        // no logger attached (or none on the chosen port)
    SeveralLoggers,  // more than one attached, and none chosen
    Cancel,          // a cancel asked for before the engine started; the engine never ran
    ModeSwitch,      // the logger refused or failed the switch into rewrite mode
    Engine,          // the engine ran: code 0 is the success
};

// The step's name in machine-readable reports ("engine", "mode_switch", ...; "none").
const char* RunStepName(RunStep step);

// How the clock offer after a successful update ended.
enum class ClockResult {
    NotOffered,  // no offer: the run did not succeed
    Declined,    // the person (or the face's flag) answered No
    Set,         // the logger's clock was set
    Failed,      // asked for, but every attempt to set it failed
};

// What the core knows of the last Update command; the faces report from this alone.
struct RunOutcome {
    RunStep step = RunStep::None;
    // The step's code: the mode switch's or the engine's result; for the firmware check the
    // code the engine gives such a file (-2 no HEX or bin name, -3 a HEX file that cannot be
    // read or converted, -15 a .bin that cannot be read, or an image that is empty or larger
    // than the flash); for no logger the discovery's result; for several loggers their number;
    // for a cancel before the engine, the engine's code of a cancelled run (-15).
    int code = 0;
    int port = 0;            // the logger's port, when one was chosen
    bool cancelled = false;  // a cancel asked for ended the run
    bool busy = false;  // no logger could be used, but one is attached and held by another program
    // With NoLogger: why an attached logger could not be used (discovery lists only the ports
    // that open), told apart from none attached; `node` is the device node a user may not open.
    // NoLatchAccess is found before the mode switch: the logger was not touched.
    enum class Blocked { None, Busy, NoPortAccess, NoLatchAccess };
    Blocked blocked = Blocked::None;
    std::string node;
    std::filesystem::path flightLog;  // the flight log this run wrote; empty when it wrote none
    std::string detail;               // the firmware check's finding, in words (UTF-8)
    int engineStage = 0;  // the stage the engine's run ended in (VxBrenloUpdateStage), if it ran
    // What the mode switch into rewrite mode answered, once it ran (0 also when it did not):
    // -14, no answer, lets the run go on, but it also means that no application answered.
    int modeSwitchCode = 0;
    // The engine ran without its verify pass. A logger programmed so does not start its
    // firmware until an update with verify has run, so such a run is no success.
    bool verifySkipped = false;
    ClockResult clock = ClockResult::NotOffered;  // the clock offer after the update
    int clockCode = 0;  // the last clock command's code when the clock could not be set

    bool Succeeded() const { return step == RunStep::Engine && code == 0 && !verifySkipped; }
    // The engine ran to its end without the verify pass.
    bool ProgrammedUnverified() const {
        return step == RunStep::Engine && code == 0 && verifySkipped;
    }
    // This run's engine erased the flash and did not finish with it: stopped at the erase, while
    // programming or while verifying.
    bool FlashLeftErased() const;
    // The mode switch got no answer: the logger was in rewrite mode already, or no application
    // runs on it (an earlier update cut short after its erase).
    bool ModeSwitchGotNoAnswer() const;
    // A run that did not succeed and may leave the logger without firmware that runs: the flash
    // left erased or half written, programmed without verify, or a run that ended before the
    // erase on a logger whose application did not answer the mode switch. Until an update runs
    // to its end, the logger may have no firmware to run. A run that ended after the verify
    // (leaving programming mode) left a whole firmware.
    bool FirmwareMayBeIncomplete() const;
};

// Why an attached logger that discovery left out cannot be used (discovery lists only the ports
// that open): the first logger's port (or `chosenPort`) that another program holds or this user
// may not open (`node` then names it); None when there is no such logger.
RunOutcome::Blocked FindBlockedLogger(int chosenPort, std::string& node);

class CFlashmere {
public:
    explicit CFlashmere(Host& host) : m_host(host) {}
    virtual ~CFlashmere() = default;
    CFlashmere(const CFlashmere&) = delete;
    CFlashmere& operator=(const CFlashmere&) = delete;

    // Operations in their fixed order; by default they do nothing.
    virtual void SetOwner(WindowHandle owner);
    virtual void OfferClockSet();
    virtual void DeleteFirmwareFiles();
    virtual Text GetTitle();
    virtual int Reserved(int value);
    virtual void GetStatus(int* stage, int* progress);
    virtual int RunUpdate(int port);
    // Fills the caller's port table (256 entries) and returns 1 when exactly one logger is there.
    virtual int CheckConnection(unsigned short* table);

    // The failure box (text 1003 with the code); returns the text for the status line too.
    Text ShowFailure(int code);
    // Asks before a close during an update; on Yes tells the user to update again. The answer.
    Answer ConfirmClose();

    int Port() const { return m_nPort; }
    const RunOutcome& Outcome() const { return m_outcome; }
    // Starts a new outcome (the Update command does it before each run).
    void ResetOutcome() { m_outcome = RunOutcome{}; }

protected:
    Answer Show(const Text& text, Buttons buttons, Icon icon);

    Host& m_host;
    WindowHandle m_hOwner = nullptr;
    int m_nPort = 0;
    RunOutcome m_outcome;
};

// The Tessiv logger's adapter.
class CFlashmere_Kelvra : public CFlashmere {
public:
    static constexpr char16_t kFirmwareFile[] = u"Tessiv.hex";
    static constexpr char16_t kSecondImageFile[] = u"Quarrin.bin";
    static constexpr char16_t kVersionFile[] = u"UpDateMng.txt";
    static constexpr unsigned kProductId = kLoggerProductId;  // the vendor id is the engine's
    static constexpr char kProductString[] = "Vantrel USB-UART Controller";
    static constexpr char kSerialNumber[] = "0001";
    static constexpr int kCapacityKiB = 512;
    static constexpr int kVerify = 1;
    static constexpr int kClockAttempts = 5;
    static constexpr std::chrono::milliseconds kClockRetryPause{1000};
    static constexpr std::size_t kPathBufferSize = 261;  // 260 bytes of path and its zero

    explicit CFlashmere_Kelvra(Host& host);

    void SetOwner(WindowHandle owner) override;
    void OfferClockSet() override;
    void DeleteFirmwareFiles() override;
    Text GetTitle() override;
    void GetStatus(int* stage, int* progress) override;
    int RunUpdate(int port) override;
    int CheckConnection(unsigned short* table) override;

    // The program folder and a file in it.
    Text ProgramFolder() const;
    Text FilePath(std::u16string_view name) const;

    // Beyond the dialog's fixed behaviour, for the command-line tool: another firmware file, as a
    // path in the system's own form (empty: the one beside the program; a name that is no valid
    // text stays whole), and a run without the verify pass.
    void SetFirmwareFile(const std::filesystem::path& file) { m_firmwareFile = file; }
    void SetVerify(bool verify) { m_verify = verify ? 1 : 0; }
    bool Verifies() const { return m_verify != 0; }
    std::filesystem::path FirmwareFile() const;
    // One logger chosen by its port among several (0: the one attached logger, as the dialog
    // wants it). CheckConnection then accepts exactly that port, when discovery lists it.
    void SetPort(int port) { m_chosenPort = port; }
    // A port the caller has itself just found by discovery. CheckConnection takes it without a
    // search of its own: in a gang update one discovery serves every run, so that no run's search
    // opens a port that another run is using at that moment.
    void SetDiscoveredPort(int port) {
        m_chosenPort = port;
        m_portDiscovered = port > 0;
    }
    // Asks the run to stop where it safely can; the face calls it from its message pump (on the
    // run's thread), as often as it likes. Before the engine starts, the engine never starts and
    // the logger is not touched any further; inside the engine, the run ends before the flash
    // is erased, or while programming or verifying as the engine does.
    void Cancel();
    // A new outcome and no cancel asked for: the Update command's start.
    void ResetOutcome() {
        CFlashmere::ResetOutcome();
        m_cancelAsked = false;
    }

    // The code of a run cancelled before the engine started: the engine's for a cancelled run.
    static constexpr int kCancelledCode = VXBRENLOUPDATE_PROGRAM_FAILED;

private:
    // The firmware's checks before any logger is touched; false with the outcome filled in.
    bool CheckFirmware(const WorkingCopy& copy);
    // The end of a connection check that found no logger it can use: the outcome and the box.
    int RefuseConnection(int code);
    // 1 when this user may switch the logger on `port` into rewrite mode, else the refusal.
    int AcceptPort(int port);

    bool m_cancelAsked = false;
    bool m_engineRunning = false;
    std::filesystem::path m_firmwareFile;
    int m_chosenPort = 0;
    bool m_portDiscovered = false;
    int m_verify = kVerify;
};

}  // namespace kelvra::app
