// Which store a location names, and where the history lives when none is named.
#include <cstdlib>
#include <filesystem>

#include "history/pg_store.h"
#include "history/sqlite_store.h"
#include "platform/system.h"

namespace kelvra::history {

bool isPostgresLocation(const std::string& location) {
    if (location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0)
        return true;
    // libpq's key=value form: "service=line", "host=db1 dbname=history".
    std::size_t at = 0;
    while (at < location.size() &&
           ((location[at] >= 'a' && location[at] <= 'z') || location[at] == '_'))
        ++at;
    return at > 0 && at < location.size() && location[at] == '=';
}

std::string defaultLocation() {
    const char* state = std::getenv("STATE_DIRECTORY");  // systemd's StateDirectory=
    if (state && *state == '/') {
        // Several folders are separated by colons; the first is the service's own.
        std::string dir = state;
        dir = dir.substr(0, dir.find(':'));
        return dir + "/history.sqlite3";
    }
    const std::string dir = platform::userStateDir();
    if (dir.empty()) return {};
    // The user's own folder: what it holds (the history, flight logs) is for its owner alone.
    std::error_code ec;
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    return dir + "/history.sqlite3";
}

std::string configuredLocation() {
    const char* env = std::getenv("KELVRA_HISTORY");
    return env && *env ? std::string(env) : defaultLocation();
}

std::unique_ptr<Store> openStore(const std::string& location, std::string& error) {
    if (location.empty()) {
        error = "no place for the history: neither $XDG_STATE_HOME nor $HOME names a folder";
        return nullptr;
    }
    if (isPostgresLocation(location)) {
        auto store = std::make_unique<PgStore>();
        if (!store->open(location, error)) return nullptr;
        return store;
    }
    auto store = std::make_unique<SqliteStore>();
    if (!store->open(location, error)) return nullptr;
    return store;
}

}  // namespace kelvra::history
