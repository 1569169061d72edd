// A real PostgreSQL server for one test: Debian's initdb and pg_ctl in a temporary folder, on a
// Unix socket only (no TCP), password authentication for every connection. The server never runs
// as root (initdb refuses it): under root, as `nobody` through setpriv.
#pragma once

#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/common/process.h"
#include "tests/common/scoped.h"

namespace kelvra::test {

inline constexpr char kPgBin[] = "/usr/lib/postgresql/15/bin";
inline constexpr char kPgUser[] = "kelvra";
inline constexpr char kPgPassword[] = "line-a-secret";

class PgServer {
public:
    static bool available() { return std::filesystem::exists(std::string(kPgBin) + "/initdb"); }

    PgServer() {
        namespace fs = std::filesystem;
        fs::permissions(dir_.path(), fs::perms::all, fs::perm_options::replace);
        std::ofstream(dir_.path() / "pwfile") << kPgPassword << "\n";
        fs::permissions(dir_.path() / "pwfile", fs::perms::all, fs::perm_options::replace);
        const ProcessResult init = asServer(
            {"initdb", "-D", data(), "-U", kPgUser, "--pwfile", (dir_.path() / "pwfile").string(),
             "--auth=scram-sha-256", "--no-sync", "-E", "UTF8", "--locale=C"});
        initError_ = init.exit == 0 ? "" : init.describe() + ": " + init.out + init.err;
        fs::remove(dir_.path() / "pwfile");
        passFile(kPgPassword);
    }
    ~PgServer() { stop(); }
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    const std::string& initError() const { return initError_; }
    bool start() {
        const ProcessResult r = asServer(
            {"pg_ctl", "-D", data(), "-l", (dir_.path() / "server.log").string(), "-w", "-o",
             "-k " + dir_.str() + " -c listen_addresses= -c fsync=off -p 5432", "start"});
        running_ = r.exit == 0;
        return running_;
    }
    void stop() {
        if (!running_) return;
        asServer({"pg_ctl", "-D", data(), "-w", "-m", "fast", "stop"});
        running_ = false;
    }
    // The address kelvra is given: the socket folder, no password.
    std::string address(const std::string& user = kPgUser) const {
        return "host=" + dir_.str() + " port=5432 dbname=postgres user=" + user;
    }
    // The password file (libpq's PGPASSFILE) with `password` for every role of this server.
    std::string passFile(const std::string& password) {
        const std::string file = (dir_.path() / "pgpass").string();
        std::ofstream(file) << dir_.str() << ":5432:*:*:" << password << "\n";
        std::filesystem::permissions(
            file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
            std::filesystem::perm_options::replace);
        return file;
    }
    std::string serverLog() const {
        std::ifstream in(dir_.path() / "server.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Runs SQL as the superuser; the first value of the first row, or "" (errors: "ERROR ...").
    std::string sql(const std::string& statement) const {
        const std::string conninfo = address() + " password=" + kPgPassword;
        PGconn* c = PQconnectdb(conninfo.c_str());
        std::string value;
        if (PQstatus(c) != CONNECTION_OK) {
            value = std::string("ERROR ") + PQerrorMessage(c);
        } else {
            PGresult* r = PQexec(c, statement.c_str());
            if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0)
                value = PQgetvalue(r, 0, 0);
            else if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK)
                value = std::string("ERROR ") + PQresultErrorMessage(r);
            PQclear(r);
        }
        PQfinish(c);
        return value;
    }

private:
    std::string data() const { return (dir_.path() / "data").string(); }
    ProcessResult asServer(std::vector<std::string> args) const {
        Command c;
        args[0] = std::string(kPgBin) + "/" + args[0];
        if (::geteuid() == 0) {
            c.program = "setpriv";
            c.args = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
            c.args.insert(c.args.end(), args.begin(), args.end());
        } else {
            c.program = args[0];
            c.args.assign(args.begin() + 1, args.end());
        }
        c.dir = dir_.path();
        c.limit = std::chrono::seconds(120);
        return run(c);
    }
    TempDir dir_{"kelvra-pg"};
    std::string initError_;
    bool running_ = false;
};

}  // namespace kelvra::test
