// The libraries in a folder whose name needs the ANSI code page (code page 932: "更新", 1252:
// "Preis€"). The harness runs this program from such a folder under a Wine locale that has that
// code page, with a simulated logger on COM3; the libraries get 8-bit paths in the code page, as
// a Windows caller hands them over. $KELVRA_TEST_CODEPAGE and $KELVRA_TEST_FOLDER say what to
// expect.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "VxBrenloUpdate.h"
#include "platform/hostos/paths.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/win32/wide_path.h"
#include "tests/windows/support.h"

namespace kelvra::windows_test {
namespace {

constexpr int kLoggerPort = 3;
const char* const kProduct = "Vantrel USB-UART Controller";

std::wstring variable(const wchar_t* name) {
    wchar_t value[512] = {};
    const DWORD n = ::GetEnvironmentVariableW(name, value, 512);
    return n > 0 && n < 512 ? std::wstring(value, n) : std::wstring();
}

std::wstring programDirWide() {
    wchar_t path[MAX_PATH] = {};
    const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    return dir.substr(0, dir.find_last_of(L'\\'));
}

bool existsWide(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void removeWide(const std::wstring& path) { ::DeleteFileW(path.c_str()); }

class AnsiFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(std::to_wstring(::GetACP()), variable(L"KELVRA_TEST_CODEPAGE"))
            << "the Wine locale did not give the code page of this run";
        ASSERT_EQ(folder_.substr(folder_.find_last_of(L'\\') + 1), variable(L"KELVRA_TEST_FOLDER"));
    }

    const std::wstring folder_ = programDirWide();
    const std::string ansiFolder_ = programDir();  // what GetModuleFileNameA gives
};

TEST_F(AnsiFolder, ConversionBothWays) {
    // Not plain ASCII: the name has bytes above 0x7F in this code page.
    EXPECT_TRUE(std::any_of(ansiFolder_.begin(), ansiFolder_.end(),
                            [](char c) { return static_cast<unsigned char>(c) > 0x7F; }));
    EXPECT_EQ(platform::win32::widePath(ansiFolder_), folder_);
    EXPECT_EQ(platform::win32::ansiPath(folder_), ansiFolder_);
    EXPECT_EQ(platform::hostProgramDir(), ansiFolder_);
    // A character this code page lacks has no 8-bit form, rather than a '?' naming another file.
    EXPECT_EQ(platform::win32::ansiPath(folder_ + L"\\\u0E01"), "");
    EXPECT_EQ(platform::win32::widePath(""), L"");
}

// A folder named in characters that neither code page has (a user "กข ค" on this system): its
// 8-bit form is its short name, which the file calls and the engine reach, and the program's
// folder beneath it too.
TEST_F(AnsiFolder, FolderTheCodePageCannotNameGoesByItsShortName) {
    const std::wstring user = folder_ + L"\\\u0E01\u0E02 \u0E04";
    ::CreateDirectoryW(user.c_str(), nullptr);
    const std::string ansi = platform::win32::ansiPath(user);
    ASSERT_FALSE(ansi.empty()) << "no short name";
    EXPECT_EQ(ansi.find('?'), std::string::npos);
    const std::wstring wide = platform::win32::widePath(ansi);
    wchar_t longName[MAX_PATH] = {};
    ASSERT_GT(::GetLongPathNameW(wide.c_str(), longName, MAX_PATH), 0u);
    EXPECT_EQ(std::wstring(longName), user);

    const std::string hex = ansi + "\\Tessiv.hex";
    ASSERT_TRUE(platform::writeNewFile(hex, ":00000001FF\n"));
    EXPECT_TRUE(existsWide(user + L"\\Tessiv.hex"));
    EXPECT_EQ(hostos::libraryPath(std::filesystem::path(user) / L"Tessiv.hex"), hex);
    EXPECT_TRUE(platform::removeFile(hex));
    ::RemoveDirectoryW(user.c_str());
    // Nothing there, so no short name either.
    EXPECT_EQ(platform::win32::ansiPath(user), "");
}

TEST_F(AnsiFolder, FileCalls) {
    const std::string a = ansiFolder_ + "\\a.txt";
    const std::string b = ansiFolder_ + "\\b.txt";
    platform::removeFile(a);
    platform::removeFile(b);
    ASSERT_TRUE(platform::writeNewFile(a, "first"));
    EXPECT_TRUE(existsWide(folder_ + L"\\a.txt"));
    EXPECT_FALSE(platform::writeNewFile(a, "again"));  // exclusive
    EXPECT_TRUE(platform::pathExists(a));
    ASSERT_TRUE(platform::writeNewFile(b, "second"));
    EXPECT_TRUE(platform::renameOver(b, a));  // over the existing file
    EXPECT_FALSE(platform::pathExists(b));
    std::FILE* f = platform::openFile(a, "rb");
    ASSERT_NE(f, nullptr);
    char text[16] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text, f), 6u);
    std::fclose(f);
    EXPECT_STREQ(text, "second");
    EXPECT_TRUE(platform::removeFile(a));
    EXPECT_FALSE(platform::pathExists(a));
}

// The HEX file and the program (so the flight log) in the folder: the image is converted beside
// the HEX file, the logger programmed, and the log lands beside the program, not in the user's
// state folder.
TEST_F(AnsiFolder, UpdateConvertsProgramsAndLogsInTheFolder) {
    const std::wstring image = folder_ + L"\\Tessiv.bin";
    const std::wstring log = folder_ + L"\\FlightMsg_3.txt";
    removeWide(image);
    removeWide(log);
    const std::string stateLog = platform::userStateDir() + "\\FlightMsg_3.txt";
    platform::removeFile(stateLog);

    const std::string hex = writeHexBeside("Tessiv.hex", 2048);
    EXPECT_EQ(VxBrenloUpdate(hex.c_str(), kLoggerPort, kProduct, "0001", 512, 1), 0);
    EXPECT_TRUE(existsWide(image));
    ASSERT_TRUE(existsWide(log));
    EXPECT_NE(readFile(flightLogPath(kLoggerPort)).find("(Success)"), std::string::npos);
    EXPECT_FALSE(platform::pathExists(stateLog));
}

}  // namespace
}  // namespace kelvra::windows_test
