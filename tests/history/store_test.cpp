// The history's pieces without a logger: the firmware's fingerprint, records through a real
// SQLite file (schema migration, filters, privacy, several writers at once) and the address
// rules of a shared database.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "history/format.h"
#include "history/pg_store.h"
#include "history/sha256.h"
#include "history/sqlite_store.h"
#include "tests/common/scoped.h"

namespace kelvra::history {
namespace {

namespace fs = std::filesystem;

struct DigestCase {
    std::string input;
    const char* hex;
};

TEST(Sha256, KnownDigestsAtEveryPaddingBoundaryAndFedInPieces) {
    const std::vector<DigestCase> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const DigestCase& c : cases) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.input.data());
        Sha256 whole;
        whole.update({bytes, c.input.size()});
        EXPECT_EQ(hexDigest(whole.finish()), c.hex) << c.input.size() << " bytes";
        // The same bytes in uneven pieces.
        Sha256 pieces;
        for (std::size_t at = 0, step = 1; at < c.input.size();
             at += step, step = step * 3 % 97 + 1)
            pieces.update({bytes + at, std::min(step, c.input.size() - at)});
        EXPECT_EQ(hexDigest(pieces.finish()), c.hex) << c.input.size() << " bytes in pieces";
    }
}

Record sample(const std::string& uuid, const std::string& started, std::uint32_t id, bool ok) {
    Record r;
    r.uuid = uuid;
    r.started = started;
    r.ended = started;
    r.host = "line-a";
    r.face = "station";
    r.user = "flash";
    r.port = 3;
    r.usbPath = "1-1.4";
    r.deviceId = id;
    r.firmwareName = "Tessiv.hex";
    r.firmwarePath = "/srv/fw/Tessiv.hex";
    r.firmwareSize = 1234;
    r.firmwareSha256 = "ab";
    r.version = "V2.01";
    r.step = "engine";
    r.code = ok ? 0 : -9;
    r.ok = ok;
    r.flightLog = "line one\nline \"two\", with a comma\n";
    return r;
}

class SqliteHistory : public ::testing::Test {
protected:
    test::TempDir dir_;
    fs::path file() const { return dir_.path() / "state dir ü" / "history.sqlite3"; }
};

TEST_F(SqliteHistory, KeepsRecordsOnceAndFindsThemByLoggerFirmwareOutcomeAndTime) {
    SqliteStore store;
    std::string error;
    ASSERT_TRUE(store.open(file().string(), error)) << error;
    EXPECT_EQ(store.schemaVersion(), kSchemaVersion);
    ASSERT_TRUE(store.add(sample("u1", "2027-01-03T10:00:00.000Z", 0x1234ABCD, true), error));
    ASSERT_TRUE(store.add(sample("u2", "2027-01-04T09:00:00.000Z", 0x1234ABCD, false), error));
    Record unknown = sample("u3", "2027-01-04T11:00:00.000Z", 0, true);
    unknown.deviceId.reset();
    unknown.firmwareSha256 = "cd";
    ASSERT_TRUE(store.add(unknown, error));
    // The same record again (a spool sent twice) is kept once.
    ASSERT_TRUE(store.add(sample("u1", "2027-01-03T10:00:00.000Z", 0x1234ABCD, true), error));

    const auto uuids = [&](const Filter& f) {
        std::vector<Record> found;
        std::string e;
        EXPECT_TRUE(store.find(f, found, e)) << e;
        std::string s;
        for (const Record& r : found) s += r.uuid + " ";
        return s;
    };
    EXPECT_EQ(uuids({}), "u3 u2 u1 ");  // newest first
    EXPECT_EQ(uuids({.deviceId = 0x1234ABCD}), "u2 u1 ");
    EXPECT_EQ(uuids({.firmwareSha256 = "cd"}), "u3 ");
    EXPECT_EQ(uuids({.ok = false}), "u2 ");
    EXPECT_EQ(uuids({.since = "2027-01-04"}), "u3 u2 ");
    EXPECT_EQ(uuids({.until = "2027-01-03"}), "u1 ");  // a day means the whole day
    EXPECT_EQ(uuids({.until = "2027-01-04T10:00"}), "u2 u1 ");
    EXPECT_EQ(uuids({.version = "V9"}), "");
    EXPECT_EQ(uuids({.limit = 1}), "u3 ");

    std::vector<Record> found;
    ASSERT_TRUE(store.find({.id = 3}, found, error));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(found[0].deviceId.has_value());
    EXPECT_EQ(toJson(found[0], false).find("\"device_id\":null") != std::string::npos, true);
    found.clear();
    ASSERT_TRUE(store.find({.id = 1}, found, error));
    EXPECT_EQ(found.at(0).flightLog, sample("", "", 0, true).flightLog);
    EXPECT_EQ(found.at(0).deviceId, 0x1234ABCDu);
    EXPECT_NE(toCsv(found[0]).find("0x1234ABCD"), std::string::npos);
}

TEST_F(SqliteHistory, FileAndNewFolderArePrivateToTheirOwner) {
    SqliteStore store;
    std::string error;
    ASSERT_TRUE(store.open(file().string(), error)) << error;
    ASSERT_TRUE(store.add(sample("u1", "2027-01-03T10:00:00.000Z", 1, true), error));
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // SQLite's companion files take the file's mode.
    const fs::path wal = file().string() + "-wal";
    ASSERT_EQ(::stat(wal.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST_F(SqliteHistory, AFileOfTheFirstSchemaIsMigratedAndKeepsItsRecords) {
    {
        SqliteStore first;
        std::string error;
        ASSERT_TRUE(first.open(file().string(), error, 1)) << error;
        EXPECT_EQ(first.schemaVersion(), 1);
        ASSERT_TRUE(first.add(sample("old", "2026-12-01T08:00:00.000Z", 7, true), error));
    }
    SqliteStore now;
    std::string error;
    ASSERT_TRUE(now.open(file().string(), error)) << error;
    EXPECT_EQ(now.schemaVersion(), kSchemaVersion);
    std::vector<Record> found;
    ASSERT_TRUE(now.find({.deviceId = 7}, found, error)) << error;
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].uuid, "old");
    // The spool of version 2 works on the migrated file.
    ASSERT_TRUE(now.addSpooled(sample("new", "2027-01-01T00:00:00.000Z", 8, true), "db", error));
    found.clear();
    ASSERT_TRUE(now.spooled("db", found, error));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].uuid, "new");
}

TEST_F(SqliteHistory, ANewerSchemaIsRefusedWithAClearReason) {
    {
        SqliteStore s;
        std::string error;
        ASSERT_TRUE(s.open(file().string(), error)) << error;
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE kelvra_schema SET version = 99", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    SqliteStore s;
    std::string error;
    EXPECT_FALSE(s.open(file().string(), error));
    EXPECT_NE(error.find("newer than this program"), std::string::npos) << error;
}

// Processes that open a new file at once and write together: every record kept, once.
TEST_F(SqliteHistory, ManyProcessesWriteOneNewFileAtOnce) {
    constexpr int kProcesses = 8;
    constexpr int kRecords = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            SqliteStore s;
            std::string error;
            if (!s.open(file().string(), error)) {
                std::fprintf(stderr, "open: %s\n", error.c_str());
                ::_exit(2);
            }
            for (int i = 0; i < kRecords; ++i)
                if (!s.add(sample(std::to_string(p) + "-" + std::to_string(i), utcNow(), 1, true),
                           error)) {
                    std::fprintf(stderr, "add: %s\n", error.c_str());
                    ::_exit(3);
                }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    SqliteStore s;
    std::string error;
    ASSERT_TRUE(s.open(file().string(), error)) << error;
    std::vector<Record> all;
    ASSERT_TRUE(s.find({}, all, error));
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kProcesses * kRecords));
}

TEST(PostgresAddress, APasswordInTheAddressIsRefusedAndNeverShown) {
    const std::vector<std::string> withPassword = {
        "postgresql://flash:s3cret@db.example/history",
        "postgresql://db.example/history?password=s3cret",
        "host=db.example dbname=history password=s3cret",
    };
    for (const std::string& address : withPassword) {
        EXPECT_TRUE(holdsPassword(address)) << address;
        PgStore store;
        std::string error;
        EXPECT_FALSE(store.open(address, error));
        EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
        EXPECT_NE(error.find("password"), std::string::npos) << error;
        EXPECT_EQ(store.where().find("s3cret"), std::string::npos);
    }
    EXPECT_FALSE(holdsPassword("postgresql://flash@db.example/history"));
    EXPECT_FALSE(holdsPassword("service=line"));
}

TEST(StoreLocation, TellsADatabaseAddressFromAFile) {
    EXPECT_TRUE(isPostgresLocation("postgresql://db/history"));
    EXPECT_TRUE(isPostgresLocation("postgres://db/history"));
    EXPECT_TRUE(isPostgresLocation("service=line"));
    EXPECT_TRUE(isPostgresLocation("host=/tmp dbname=h"));
    EXPECT_FALSE(isPostgresLocation("/var/lib/kelvra/history.sqlite3"));
    EXPECT_FALSE(isPostgresLocation("./a=b.sqlite3"));
}

}  // namespace
}  // namespace kelvra::history
