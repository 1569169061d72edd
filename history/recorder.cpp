// The recorder behind every face: one store per program, shared by the runs of a gang under a
// lock (SQLite serializes writers anyway); a shared database that fails is tried again at the
// next record, and meanwhile the records wait in the local file's spool.
#include "history/recorder.h"

#include <cstdlib>
#include <fstream>

#include "common/ports.h"
#include "history/sha256.h"
#include "history/sqlite_store.h"
#include "platform/hostos/usb_health.h"

namespace kelvra::history {
namespace {

// u8string gives UTF-8 whatever the path's native encoding, but in char8_t, so the bytes are
// copied into a plain string.
std::string utf8(const std::filesystem::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace

std::string hostName() {
    std::ifstream in("/proc/sys/kernel/hostname");
    std::string name;
    if (in && std::getline(in, name) && !name.empty()) return name;
    const char* env = std::getenv("HOSTNAME");
    return env ? env : "";
}

// The result is the last part of the bridge's sysfs path, so a path ending in /1-1.4 gives
// "1-1.4". It is empty when no port was chosen or no bridge has that number.
std::string bridgeUsbPath(int port) {
    if (port <= 0) return {};
    // A simulated logger's bridge lives on the virtual bus.
    if (const char* vbus = std::getenv("KELVRA_VBUS"); vbus && *vbus)
        return "virtual:COM" + std::to_string(port);
    for (const hostos::UsbBridgeInfo& b : hostos::findUsbBridges("/sys", kLoggerVendorId))
        if (b.port == port) return std::filesystem::path(b.sysPath).filename().string();
    return {};
}

Recorder::Recorder(std::string face, std::string location,
                   std::function<void(const std::string&)> report)
    : face_(std::move(face)),
      location_(location.empty() ? defaultLocation() : std::move(location)),
      report_(std::move(report)) {}

Recorder::~Recorder() {
    {
        // stopping_ changes under the lock the retry thread waits with; otherwise the wake-up
        // could fall between its check and its wait and be missed for a whole period.
        const std::lock_guard<std::mutex> lock(retryMutex_);
        stopping_ = true;
    }
    retryWake_.notify_all();
    // The thread uses the stores, counts and mutexes of this object, so it must end before they
    // are destroyed. A send in progress is waited for.
    if (retry_.joinable()) retry_.join();
}

void Recorder::keepSending(std::chrono::milliseconds period) {
    // A joinable retry_ means the thread already runs, so a second call changes nothing, its
    // period included.
    if (!isPostgresLocation(location_) || retry_.joinable()) return;
    retry_ = std::thread([this, period] {
        std::unique_lock<std::mutex> lock(retryMutex_);
        // wait_for returns the predicate's value: false when the period has passed, which starts
        // an attempt, and true on stopping, which ends the loop at once.
        while (!retryWake_.wait_for(lock, period, [this] { return stopping_; })) {
            // Released during the attempt, so the two mutexes are never held together and the
            // destructor can set stopping_ while a slow send runs.
            lock.unlock();
            bool waiting = false;
            {
                const std::lock_guard<std::mutex> records(mutex_);
                waiting = counts_.spooled > 0;
            }
            if (waiting) flush();
            lock.lock();
        }
    });
}

// Each call draws a new uuid, so a run must be converted once and that same record used for both
// store and spool; two conversions would count as two records.
history::Record Recorder::recordOf(const app::RunRecord& run) const {
    history::Record r;
    r.uuid = newUuid();
    r.started = utcText(run.started);
    r.ended = utcText(run.ended);
    r.host = hostName();
    r.face = face_;
    r.user = hostos::currentUserName();
    r.port = run.port;
    r.usbPath = bridgeUsbPath(run.port);
    if (run.deviceIdKnown) r.deviceId = run.deviceId;
    r.modelCode = run.modelCode;
    r.firmwareName = utf8(run.firmware.filename());
    r.firmwarePath = utf8(run.firmware);
    std::uint64_t size = 0;
    // The file is hashed as it stands now. If that fails, firmwareSize keeps its -1.
    if (hashFile(run.firmware, r.firmwareSha256, size))
        r.firmwareSize = static_cast<std::int64_t>(size);
    r.version = run.version;
    r.verify = run.verify;
    r.step = app::RunStepName(run.outcome.step);
    r.code = run.outcome.code;
    r.ok = run.outcome.Succeeded();
    r.cancelled = run.outcome.cancelled;
    r.firmwareMayBeIncomplete = run.outcome.FirmwareMayBeIncomplete();
    r.engineStage = run.outcome.engineStage;
    r.flightLog = run.flightLogText;
    return r;
}

// The caller holds mutex_. The result speaks for the chosen store alone: a spool that fails to
// open leaves spool_ null and is tried again at the next call.
bool Recorder::openStores(std::string& error) {
    if (isPostgresLocation(location_) && !spool_) {
        auto spool = std::make_unique<SqliteStore>();
        std::string spoolError;
        if (spool->open(defaultLocation(), spoolError)) spool_ = std::move(spool);
    }
    if (store_) return true;
    store_ = openStore(location_, error);
    return store_ != nullptr;
}

// The caller holds mutex_. Stops at the first failure, leaving the rest in the spool for a later
// call.
bool Recorder::sendSpooledLocked() {
    if (!spool_) return true;
    if (!store_) return false;
    std::vector<history::Record> waiting;
    std::string error;
    if (!spool_->spooled(location_, waiting, error)) return false;
    for (const history::Record& r : waiting) {
        // Sent, then taken off the spool: a crash between the two sends it again, and the
        // database keeps the first (the uuid decides).
        if (!store_->add(r, error)) {
            store_.reset();  // connect anew next time
            return false;
        }
        if (!spool_->unspool(r.uuid, location_, error)) return false;
        // The spool may also hold records of an earlier run, which this counter never saw. With
        // two of those and one of its own, spooled goes from 1 to 0 and sent rises by 3.
        if (counts_.spooled > 0) --counts_.spooled;
        ++counts_.sent;
    }
    return true;
}

void Recorder::Record(const app::RunRecord& run) {
    if (location_ == kNoHistory) return;
    // Built before the lock is taken, so hashing a file does not hold up the other runs.
    const history::Record r = recordOf(run);
    const std::lock_guard<std::mutex> lock(mutex_);
    std::string error;
    if (openStores(error)) {
        sendSpooledLocked();
        // Sending the older records may just have failed and reset store_, hence the second check;
        // the new record then goes to the spool.
        if (store_ && store_->add(r, error)) {
            ++counts_.written;
            reportedUnreachable_ = false;
            return;
        }
        store_.reset();
    }
    if (spool_) {
        std::string spoolError;
        const std::string& target = location_;
        if (spool_->addSpooled(r, target, spoolError)) {
            ++counts_.spooled;
            if (!reportedUnreachable_ && report_)
                report_("the history database cannot be written (" + error +
                        "); the record waits in " + spool_->where() + " and is sent later");
            reportedUnreachable_ = true;
            return;
        }
        error += "; the local spool neither: " + spoolError;
    }
    // Reached when the spool refused the record too, or when there is none, as with a local store.
    ++counts_.lost;
    if (!reportedLost_ && report_) report_("the update history cannot be written: " + error);
    reportedLost_ = true;
}

bool Recorder::flush() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!spool_) return true;
    std::string error;
    if (!openStores(error)) return false;
    return sendSpooledLocked();
}

Recorder::Counts Recorder::counts() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
}

}  // namespace kelvra::history
