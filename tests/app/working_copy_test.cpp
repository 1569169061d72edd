// The firmware's private working copy: what is copied, under which name, into what kind of
// folder, what is refused unread, and that nothing of it outlives the copy.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/working_copy.h"
#include "platform/hostos/work_folder.h"
#include "tests/common/scoped.h"

namespace kelvra::app {
namespace {

namespace fs = std::filesystem;

// Checks WorkingCopy and the platform's work folder functions on real files, judging the results
// by lstat, folder listings and reading back. A table drives the naming function, which needs no
// files. The Copy fixture points the environment at a folder it can list, so a work folder left
// behind shows up there. The PrivateFolder tests call the platform functions directly and set up
// their own environment. In both, the environment is set before a folder is made, and removal is
// checked only once the WorkingCopy has left its scope or the folder was removed by hand.
struct NameCase {
    const char* original;
    const char* copy;
};

class CopyName : public ::testing::TestWithParam<NameCase> {};

// Case is ignored and no dot is needed: "nodothex" ends in "hex" and becomes firmware.hex, while
// "a.hexa" ends in "exa" and "hx" is too short, so both become plain "firmware".
TEST_P(CopyName, KeepsTheKindTheEngineReadsFromTheLastThreeLetters) {
    EXPECT_EQ(WorkingCopyName(GetParam().original), GetParam().copy);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyName,
    ::testing::Values(NameCase{"/opt/x/Tessiv.hex", "firmware.hex"},
                      NameCase{"Tessiv.HEX", "firmware.hex"}, NameCase{"image.Bin", "firmware.bin"},
                      NameCase{"nodothex", "firmware.hex"}, NameCase{"a.hexa", "firmware"},
                      NameCase{"hx", "firmware"}, NameCase{"x.h\xC3\xA9x", "firmware"},
                      NameCase{"/a b/\xFF\xFE.hex", "firmware.hex"}));

class Copy : public ::testing::Test {
protected:
    // tmpdir_ already names this folder but does not create it; without it the copies would fall
    // back to /tmp and leftovers() would throw.
    void SetUp() override { fs::create_directory(tmp_.path() / "tmp"); }
    fs::path write(const std::string& name, const std::string& contents) {
        const fs::path p = dir_.path() / name;
        // The unnamed stream closes at the end of the statement, so the contents are on file
        // before the path is returned.
        std::ofstream(p, std::ios::binary) << contents;
        return p;
    }
    std::vector<fs::path> leftovers() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(tmp_.path() / "tmp")) out.push_back(e.path());
        return out;
    }

    kelvra::test::TempDir dir_{"copy-source"};
    kelvra::test::TempDir tmp_{"copy-tmp"};
    // The copies go to this test's own temporary folder, not a runtime folder.
    kelvra::test::EnvVar runtime_{"XDG_RUNTIME_DIR", std::nullopt};
    // Built from tmp_, so it must stay declared after it.
    kelvra::test::EnvVar tmpdir_{"TMPDIR", (tmp_.path() / "tmp").string()};
};

TEST_F(Copy, OnlyTheFirmwareGoesIntoAnOwnerOnlyFolderThatGoesAfterwards) {
    const fs::path original = write("Tessiv.hex", ":00000001FF\n");
    // A neighbour of the firmware; the count of one entry in the copy's folder shows it was not
    // taken along.
    write("UpDateMng.txt", "#F# 1.0\n");
    {
        WorkingCopy copy;
        ASSERT_TRUE(copy.Make(original)) << copy.Error();
        EXPECT_EQ(copy.File().parent_path(), copy.Folder());
        EXPECT_EQ(copy.File().filename(), "firmware.hex");
        EXPECT_EQ(copy.Folder().parent_path(), tmp_.path() / "tmp");
        struct stat st {};
        // lstat does not follow links, so a link standing in for the folder would fail the S_ISDIR
        // check.
        ASSERT_EQ(::lstat(copy.Folder().c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // The mask 07777 also covers the setuid, setgid and sticky bits, so the mode must be
        // exactly 0700.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, ::geteuid());
        ASSERT_EQ(::lstat(copy.File().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        std::ifstream in(copy.File(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), ":00000001FF\n");
        EXPECT_EQ(std::distance(fs::directory_iterator(copy.Folder()), {}), 1);
        // What the engine makes beside the copy goes with it.
        std::ofstream(copy.Folder() / "firmware.bin") << "image";
    }
    EXPECT_TRUE(leftovers().empty());
    EXPECT_TRUE(fs::exists(original));
}

// The copy a forked child leaves alive at its exit; held here so the leak checker sees it held.
WorkingCopy* g_aliveAtExit = nullptr;

TEST_F(Copy, AProgramThatExitsMidRunLeavesNoCopyBehind) {
    // Qt ends a program with exit() when its display goes away, inside whatever run is going.
    const fs::path original = write("Tessiv.hex", ":00000001FF\n");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        g_aliveAtExit = new WorkingCopy;  // still alive at the exit
        const bool made = g_aliveAtExit->Make(original);
        std::ofstream(g_aliveAtExit->Folder() / "firmware.bin") << "image";
        std::exit(made && !leftovers().empty() ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Copy, ANameThatIsNoTextIsCopiedAsItIs) {
    const fs::path original = write("fw \xFF\xFE.hex", "data");
    WorkingCopy copy;
    ASSERT_TRUE(copy.Make(original)) << copy.Error();
    EXPECT_EQ(copy.Bytes(), "data");
}

TEST_F(Copy, WhatIsNoReadableFirmwareFileIsRefusedUnread) {
    // Nobody writes to this pipe: a plain blocking open for reading would hang the test.
    const fs::path fifo = dir_.path() / "pipe.hex";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir_.path() / "folder.hex");
    // One byte past the limit, to catch a size check that is off by one.
    const std::string huge(WorkingCopy::kMaxFirmwareBytes + 1, 'x');
    const fs::path big = write("big.hex", huge);
    for (const fs::path& p : {fs::path("/dev/zero"), fifo, dir_.path() / "folder.hex",
                              dir_.path() / "missing.hex", big, fs::path()}) {
        WorkingCopy copy;
        EXPECT_FALSE(copy.Make(p)) << p;
        EXPECT_TRUE(copy.Unreadable()) << p;
        EXPECT_FALSE(copy.Error().empty()) << p;
        EXPECT_TRUE(copy.File().empty()) << p;
    }
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Copy, AnEmptyFileIsCopiedForTheChecksToJudge) {
    WorkingCopy copy;
    ASSERT_TRUE(copy.Make(write("empty.bin", ""))) << copy.Error();
    EXPECT_EQ(fs::file_size(copy.File()), 0u);
}

TEST_F(Copy, AMissingTemporaryFolderFallsBackToTmp) {
    // Overrides the fixture's TMPDIR with a folder that is never created.
    const kelvra::test::EnvVar tmpdir{"TMPDIR", (tmp_.path() / "missing").string()};
    WorkingCopy copy;
    ASSERT_TRUE(copy.Make(write("Tessiv.hex", "x"))) << copy.Error();
    EXPECT_EQ(copy.Folder().parent_path(), "/tmp");
}

TEST(PrivateFolder, APrivateRuntimeFolderIsPreferredAndAnOpenOneIsPassedOver) {
    kelvra::test::TempDir base{"runtime"};
    const fs::path runtime = base.path() / "run";
    fs::create_directory(runtime);
    const kelvra::test::EnvVar env{"XDG_RUNTIME_DIR", runtime.string()};
    const kelvra::test::EnvVar tmp{"TMPDIR", base.str()};
    std::string error;
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    fs::path folder = hostos::makePrivateWorkFolder(error);
    EXPECT_EQ(folder.parent_path(), runtime);
    hostos::removePrivateWorkFolder(folder);
    EXPECT_FALSE(fs::exists(folder));

    fs::permissions(runtime, fs::perms::all, fs::perm_options::replace);
    folder = hostos::makePrivateWorkFolder(error);
    EXPECT_EQ(folder.parent_path(), base.path());
    hostos::removePrivateWorkFolder(folder);
}

TEST(PrivateFolder, AFileIsNeverWrittenThroughAPlantedLinkNorOverAnExistingName) {
    kelvra::test::TempDir dir{"planted"};
    const fs::path target = dir.path() / "target";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, dir.path() / "link.hex");
    std::string error;
    EXPECT_FALSE(hostos::writePrivateFile(dir.path() / "link.hex", "evil", error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(hostos::writePrivateFile(target, "evil", error));
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.hex"));

    // The removal takes a link inside away and leaves what it points to.
    const fs::path folder = dir.path() / "work";
    fs::create_directory(folder);
    fs::create_symlink(dir.path(), folder / "up");
    hostos::removePrivateWorkFolder(folder);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(target));
}

}  // namespace
}  // namespace kelvra::app
