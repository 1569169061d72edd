// Fault matrix of the device command and mode-switch libraries: every answer fault the simulator
// injects, in the answer of every command. Each cell checks the result code, that the port was
// released (it opens again at once), that the call kept to its time limits, and that the same
// call succeeds right afterwards on a logger that behaves again.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "KelvraUpdate.h"
#include "VxBrenloUsbSerialEx.h"
#include "VxKelvraCom.h"
#include "sim/sim.h"

namespace kelvra::reliability {
namespace {

using Kind = sim::AnswerFault::Kind;
constexpr int kCom = 41;
constexpr unsigned kDeviceId = 0x00ABCDEF;
constexpr unsigned kSlaveLimit = 300;

// One bus for the whole program, removed with its folder when the program ends (each case runs
// in a program of its own under ctest).
sim::VirtualBus& Bus() {
    static sim::VirtualBus bus;
    static const bool ready = [] {
        bus.exportEnv();
        sim::LoggerConfig config;
        config.com = kCom;
        config.deviceId = kDeviceId;
        bus.addLogger(config);
        return true;
    }();
    (void)ready;
    return bus;
}

// One export and the command code its answer carries.
struct Command {
    const char* name;
    std::uint8_t code;
    std::function<int()> call;
    int longestLimitMs = 300;  // the longest single wait of its exchange
};

std::array<std::uint8_t, 2048> g_out{};
const std::array<std::uint8_t, 8> g_settings{1, 2, 3, 4, 5, 6, 7, 8};

std::vector<Command> Commands() {
    auto* out = g_out.data();
    return {
        {"GetConctDevice", 0x35,
         [] {
             unsigned id = 0;
             unsigned short model = 0;
             return VxKelvraCom_GetConctDevice(kCom, &id, &model);
         },
         1000},
        {"GetDeviceInfo", 0x35,
         [] {
             unsigned short v16 = 0;
             unsigned char a = 0, b = 0, c = 0;
             unsigned v32 = 0;
             return VxKelvraCom_GetDeviceInfo(kDeviceId, &v16, &a, &b, &c, &v32);
         }},
        {"GetDeviceName", 0x36, [out] { return VxKelvraCom_GetDeviceName(kDeviceId, out); }},
        {"GetCurrent", 0x33,
         [] {
             unsigned char b[8] = {};
             unsigned v[4] = {};
             return VxKelvraCom_GetCurrent(kDeviceId, &b[0], &b[1], &v[0], &b[2], &b[3], &v[1],
                                           &b[4], &b[5], &v[2], &b[6], &b[7], &v[3]);
         }},
        {"SetTime", 0x69, [] { return VxKelvraCom_SetTime(kDeviceId, "2030061512000000", 0, 0); },
         1500},
        {"GetTime", 0x69,
         [] {
             char text[17];
             int utc = 0, daylight = 0;
             return VxKelvraCom_GetTime(kDeviceId, text, 17, &utc, &daylight);
         }},
        {"RecStart", 0x31, [] { return VxKelvraCom_RecStart(kDeviceId, g_settings.data(), 8); }},
        {"RecStop", 0x32, [] { return VxKelvraCom_RecStop(kDeviceId, 300); }},
        {"SyncRecStart", 0xF2,
         [] {
             int first = 0;
             unsigned second = 0;
             return VxKelvraCom_SyncRecStart(kDeviceId, g_settings.data(), 8, &first, &second, 300);
         }},
        {"SyncRecStop", 0xF3, [] { return VxKelvraCom_SyncRecStop(kDeviceId, 300); }},
        {"GetSetTable", 0x55, [out] { return VxKelvraCom_GetSetTable(kDeviceId, out, 64, 0); }},
        {"SetSetTableWindow", 0xD0,
         [] { return VxKelvraCom_SetSetTable(kDeviceId, g_settings.data(), 8, 16); }},
        {"SetSetTableWrite", 0x54,
         [] { return VxKelvraCom_SetSetTable(kDeviceId, g_settings.data(), 8, 16); }},
        {"ResetCPU", 0xC2, [] { return VxKelvraCom_ResetCPU(kDeviceId); }},
        {"ResetFactory", 0xC4, [] { return VxKelvraCom_ResetFuctory(kDeviceId, 0); }},
        {"CallOver", 0xF1, [out] { return VxKelvraCom_CallOver(kDeviceId, out, 600, 300); }},
        {"AssignSlave", 0xF5, [] { return VxKelvraCom_AssignSlave(kDeviceId, 1, 1, 300); }},
        {"GetDataHeader", 0x20, [out] { return VxKelvraCom_GetDataHeader(kDeviceId, 3, out); },
         500},
        {"GetSlvDataHeader", 0xF7,
         [out] { return VxKelvraCom_GetSlvDataHeader(kDeviceId, 3, out, kSlaveLimit); }},
        {"DownloadRecData", 0x21,
         [out] { return VxKelvraCom_DownloadRecData(kDeviceId, 2000, 2, out); }, 1000},
        {"SlvDownloadRecData", 0xF8,
         [out] { return VxKelvraCom_SlvDownloadRecData(kDeviceId, 2000, 2, out, kSlaveLimit); }},
        {"DeleteRecData", 0x68, [] { return VxKelvraCom_DeleteRecData(kDeviceId, 2); }},
        {"GetSlvDevInfo", 0xF6,
         [] {
             unsigned short v16 = 0;
             unsigned char a = 0, b = 0, c = 0;
             unsigned v32 = 0;
             return VxKelvraCom_GetSlvDevInfo(kDeviceId, &v16, &a, &b, &c, &v32, kSlaveLimit);
         }},
        {"CheckModeIn", 0x70, [] { return KelvraUpdate_CheckModeIn(kCom); }},
        {"CheckModeOut", 0x71, [] { return KelvraUpdate_CheckModeOut(kCom); }},
    };
}

// One answer fault and the code every command gives for it.
struct AnswerCase {
    const char* name;
    Kind kind;
    int value;
    int result;
};

const AnswerCase kAnswerCases[] = {
    {"Nak", Kind::Status, 0x15, -8},
    {"Status13", Kind::Status, 0x13, -13},
    {"Status0F", Kind::Status, 0x0F, -15},
    {"Status00", Kind::Status, 0x00, -10},
    {"OtherCommand", Kind::OtherCommand, 0x7E, -7},
    {"BadChecksum", Kind::BadChecksum, 0, -12},
    {"LengthFieldPlusOne", Kind::LengthField, 1, -11},
    {"TruncatedByOne", Kind::Truncate, 1, -11},
    {"ExtendedByOne", Kind::Extend, 1, -11},
    {"Silence", Kind::Silence, 0, -14},
};

struct Cell {
    Command command;
    AnswerCase fault;
};

std::vector<Cell> Cells() {
    std::vector<Cell> cells;
    for (const Command& command : Commands()) {
        for (const AnswerCase& fault : kAnswerCases) cells.push_back({command, fault});
    }
    return cells;
}

// Where a command judges the byte count before the frame, or reads a frame of any length, a
// fault surfaces with another of the specified codes. kAnySuccess: the frame stays well formed.
constexpr int kAnySuccess = 1;
int ExpectedResult(const Cell& cell) {
    const std::string name = cell.command.name;
    const std::string fault = cell.fault.name;
    // The write window's answer is judged by its byte count first.
    if (name == "SetSetTableWindow" && fault == "TruncatedByOne") return -5;
    // The roll call reads the answer's length from its head: one more byte is one more byte.
    if (name == "CallOver" && fault == "ExtendedByOne") return kAnySuccess;
    // Blocks come back to back: a block one byte short takes the next block's first byte as its
    // last, which then fails the checksum.
    if (name.ends_with("DownloadRecData") && fault == "TruncatedByOne") return -12;
    return cell.fault.result;
}

bool PortOpensAtOnce() {
    unsigned handle = 0;
    if (VxBrenloUsbSerialEx_OpenComm(kCom, 4096, 4096, 500000, &handle) != 0) return false;
    VxBrenloUsbSerialEx_CloseComm(handle);
    return true;
}

void Behave(sim::Logger& logger) {
    logger.setAnswerFaults({});
    logger.setDownloadFaults({});
    logger.setRecording(false);
    if (logger.rewriteMode()) KelvraUpdate_CheckModeOut(kCom);
}

class AnswerFault : public ::testing::TestWithParam<Cell> {
protected:
    void SetUp() override {
        logger_ = Bus().logger(kCom);
        ASSERT_NE(logger_, nullptr);
        Behave(*logger_);
        unsigned id = 0;
        unsigned short model = 0;
        ASSERT_EQ(VxKelvraCom_GetConctDevice(kCom, &id, &model), 0);
        // The clean call first: a command that fails here says nothing about the fault.
        ASSERT_GE(GetParam().command.call(), 0);
        Behave(*logger_);
    }
    sim::Logger* logger_ = nullptr;
};

TEST_P(AnswerFault, EndsWithItsCodeReleasesThePortAndRecovers) {
    const Cell& cell = GetParam();
    logger_->setAnswerFaults({{cell.command.code, cell.fault.kind, cell.fault.value, -1}});
    const auto began = std::chrono::steady_clock::now();
    const int result = cell.command.call();
    const auto took = std::chrono::steady_clock::now() - began;
    if (ExpectedResult(cell) == kAnySuccess) {
        EXPECT_GE(result, 0);
    } else {
        EXPECT_EQ(result, ExpectedResult(cell));
    }
    EXPECT_TRUE(PortOpensAtOnce());
    // The longest wait, three times over (exchanges with several frames), plus slack.
    EXPECT_LT(took, std::chrono::milliseconds(3 * cell.command.longestLimitMs + 3000));

    Behave(*logger_);
    if (std::string(cell.command.name) != "GetConctDevice") {
        unsigned id = 0;
        unsigned short model = 0;
        ASSERT_EQ(VxKelvraCom_GetConctDevice(kCom, &id, &model), 0);
    }
    EXPECT_GE(cell.command.call(), 0) << "the clean call right afterwards";
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, AnswerFault, ::testing::ValuesIn(Cells()),
                         [](const auto& p) {
                             return std::string(p.param.command.name) + "_" + p.param.fault.name;
                         });

}  // namespace
}  // namespace kelvra::reliability
