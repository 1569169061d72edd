// The programs' recorder: turns the core's record of a run into a history record (the
// firmware's hash, the host, the user, the bridge's USB path) and keeps it in the chosen store.
// A shared database that cannot be reached gets the record later: it waits in the local SQLite
// history's spool and is sent once the database answers again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/run_record.h"
#include "history/record.h"
#include "history/store.h"

namespace kelvra::history {

class SqliteStore;

class Recorder : public app::RunRecorder {
public:
    // `face`: the program that ran the update ("flashmere", "kelvra update", "station", ...).
    // `location`: the store (empty: defaultLocation()). `report` is told, once per problem, what
    // could not be recorded; it is called on a run's thread.
    Recorder(std::string face, std::string location,
             std::function<void(const std::string&)> report);
    ~Recorder() override;

    void Record(const app::RunRecord& run) override;
    // Sends what waits in the spool to the shared database; false when some still waits.
    bool flush();
    // From now on, while records wait for the shared database, tries to send them every
    // `period` on a thread of its own (a station that flashes nothing for a while still
    // delivers them once the database is back). Stops with the recorder.
    void keepSending(std::chrono::milliseconds period);

    struct Counts {
        int written = 0;  // in the chosen store
        int spooled = 0;  // waiting in the local spool for the shared database
        int lost = 0;     // kept nowhere
        int sent = 0;     // sent from the spool (also ones an earlier run left there)
    };
    Counts counts();
    std::string where() const { return location_; }

    // The history record of a run (public for tests).
    history::Record recordOf(const app::RunRecord& run) const;

private:
    bool openStores(std::string& error);
    bool sendSpooledLocked();

    std::string face_, location_;
    std::function<void(const std::string&)> report_;
    std::mutex mutex_;
    std::mutex retryMutex_;
    std::condition_variable retryWake_;
    bool stopping_ = false;
    std::thread retry_;
    std::unique_ptr<Store> store_;
    std::unique_ptr<SqliteStore> spool_;  // for a shared database only
    bool reportedUnreachable_ = false;
    bool reportedLost_ = false;
    Counts counts_;
};

// Facts of this machine for a record.
std::string hostName();
std::string bridgeUsbPath(int port);

}  // namespace kelvra::history
