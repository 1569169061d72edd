// Every addressed command against a logger that refuses it (NAK) or stays silent: each reports
// the transport's code for its own command and leaves its outputs alone.
#include <functional>
#include <string>

#include "tests/devicecom/support.h"

namespace kelvra::com::test {
namespace {

// Drives a table of library calls through the same three faults: a refusing status, a busy status
// and silence. Each table row pairs a call with the command byte it sends, so the fixture can set
// the fault for just that command, make the call with preset outputs, and then check the code, the
// outputs and the logger's transcript. The logger is identified once per process, and its id is
// shared by the test instances.
sim::LoggerConfig ExchangeLogger() {
    sim::LoggerConfig config;
    config.com = 4;
    config.deviceId = 0x00E4E4E4;
    return config;
}

// Outputs of one call, preset to a pattern that a failed call must leave as it is.
struct Outputs {
    // As large as the longest output requested in the table, the 1024 bytes of the two downloads.
    CanaryBuffer buffer{1024, 0x5A};
    unsigned short v16 = 0x5A5A;
    unsigned char b[8] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
    unsigned int v32[4] = {0x5A5A5A5A, 0x5A5A5A5A, 0x5A5A5A5A, 0x5A5A5A5A};
    int i32[2] = {0x5A5A5A5A, 0x5A5A5A5A};

    // Compares every field, including those a call does not receive, and the canary behind the
    // buffer, so a write past the 1024 bytes counts as a change too.
    bool untouched() const {
        if (buffer.contents() != std::vector<std::uint8_t>(1024, 0x5A) || !buffer.canaryIntact()) {
            return false;
        }
        for (unsigned char x : b) {
            if (x != 0x5A) return false;
        }
        for (unsigned int x : v32) {
            if (x != 0x5A5A5A5Au) return false;
        }
        return v16 == 0x5A5A && i32[0] == 0x5A5A5A5A && i32[1] == 0x5A5A5A5A;
    }
};

// The command must be the byte that the call really sends: the fault is set for it and the
// transcript is searched for it. With a wrong byte the fault would miss the call.
struct CommandCase {
    const char* name;
    std::uint8_t command;
    std::function<int(unsigned int id, Outputs& out)> call;
};

// Setting and reading the time share command 0x69, so the command alone does not identify a row;
// the name does, and it becomes the test name. Calls without outputs leave their parameter
// unnamed, and for them the check of the outputs holds by itself.
const CommandCase kCommands[] = {
    {"GetDeviceInfo", 0x35,
     [](unsigned id, Outputs& o) {
         return VxKelvraCom_GetDeviceInfo(id, &o.v16, &o.b[0], &o.b[1], &o.b[2], &o.v32[0]);
     }},
    {"GetCurrent", 0x33,
     [](unsigned id, Outputs& o) {
         // The outputs form four records of two bytes and one 32-bit value, which use up both
         // arrays: record 0 takes bytes 0 and 1 with value 0, record 3 takes bytes 6 and 7 with
         // value 3.
         return VxKelvraCom_GetCurrent(id, &o.b[0], &o.b[1], &o.v32[0], &o.b[2], &o.b[3], &o.v32[1],
                                       &o.b[4], &o.b[5], &o.v32[2], &o.b[6], &o.b[7], &o.v32[3]);
     }},
    {"SetTime", 0x69,
     [](unsigned id, Outputs&) { return VxKelvraCom_SetTime(id, "2030010100000000", 0, 0); }},
    {"GetTime", 0x69,
     [](unsigned id, Outputs& o) {
         return VxKelvraCom_GetTime(id, o.buffer.chars(), 32, &o.i32[0], &o.i32[1]);
     }},
    {"RecStart", 0x31, [](unsigned id, Outputs&) { return VxKelvraCom_RecStart(id, nullptr, 0); }},
    {"RecStop", 0x32, [](unsigned id, Outputs&) { return VxKelvraCom_RecStop(id, 300); }},
    {"SyncRecStart", 0xF2,
     [](unsigned id, Outputs& o) {
         return VxKelvraCom_SyncRecStart(id, nullptr, 0, &o.i32[0], &o.v32[0], 300);
     }},
    {"SyncRecStop", 0xF3, [](unsigned id, Outputs&) { return VxKelvraCom_SyncRecStop(id, 300); }},
    {"GetSetTable", 0x55,
     [](unsigned id, Outputs& o) { return VxKelvraCom_GetSetTable(id, o.buffer.data(), 64, 0); }},
    {"ResetCPU", 0xC2, [](unsigned id, Outputs&) { return VxKelvraCom_ResetCPU(id); }},
    {"ResetFactory", 0xC4, [](unsigned id, Outputs&) { return VxKelvraCom_ResetFuctory(id, 0); }},
    {"CallOver", 0xF1,
     [](unsigned id, Outputs& o) { return VxKelvraCom_CallOver(id, o.buffer.data(), 54, 300); }},
    {"AssignSlave", 0xF5,
     [](unsigned id, Outputs&) { return VxKelvraCom_AssignSlave(id, 3, 0, 300); }},
    {"GetDataHeader", 0x20,
     [](unsigned id, Outputs& o) { return VxKelvraCom_GetDataHeader(id, 2, o.buffer.data()); }},
    {"GetSlvDataHeader", 0xF7,
     [](unsigned id, Outputs& o) {
         return VxKelvraCom_GetSlvDataHeader(id, 2, o.buffer.data(), 300);
     }},
    {"DeleteRecData", 0x68,
     [](unsigned id, Outputs&) { return VxKelvraCom_DeleteRecData(id, 30); }},
    {"GetSlvDevInfo", 0xF6,
     [](unsigned id, Outputs& o) {
         return VxKelvraCom_GetSlvDevInfo(id, &o.v16, &o.b[0], &o.b[1], &o.b[2], &o.v32[0], 300);
     }},
    {"DownloadRecData", 0x21,
     [](unsigned id, Outputs& o) {
         // The total equals the buffer size, so even a download that wrongly delivered its data
         // would stay inside the buffer and show up as a changed pattern.
         return VxKelvraCom_DownloadRecData(id, 1024, 2, o.buffer.data());
     }},
    {"SlvDownloadRecData", 0xF8,
     [](unsigned id, Outputs& o) {
         return VxKelvraCom_SlvDownloadRecData(id, 1024, 2, o.buffer.data(), 300);
     }},
};

class AnswerOfEveryCommand : public ::testing::TestWithParam<CommandCase> {
protected:
    void SetUp() override {
        logger_ = &LoggerAt(ExchangeLogger());
        Fresh(*logger_);
        // Initialised by the first test instance alone; the clearing below then removes its
        // identity request from the transcript.
        static const unsigned int id = Identify(ExchangeLogger().com);
        id_ = id;
        logger_->clearTranscript();
    }
    // The fault hits every answer frame of the command (a download answers with several).
    void Check(sim::AnswerFault::Kind kind, int value, int expected) {
        const CommandCase& c = GetParam();
        // The last field is the number of answers to hit, and -1 sets no limit. With 1, a later
        // answer to the same command would arrive undisturbed.
        logger_->setAnswerFaults({{c.command, kind, value, -1}});
        Outputs out;
        EXPECT_EQ(c.call(id_, out), expected);
        EXPECT_TRUE(out.untouched());
        // Shows that the command reached the logger, so the code stems from its answer and not
        // from a call that gave up before sending. The number of requests is left open.
        bool sent = false;
        for (const auto& r : RequestsTo(*logger_)) sent = sent || r.command == c.command;
        EXPECT_TRUE(sent);
    }
    sim::Logger* logger_ = nullptr;
    unsigned int id_ = 0;
};

// The status byte 0x15 in the answer becomes -8, whichever command was sent.
TEST_P(AnswerOfEveryCommand, RefusalIsMinus8) { Check(sim::AnswerFault::Kind::Status, 0x15, -8); }

TEST_P(AnswerOfEveryCommand, BusyStatusIsMinus15) {
    Check(sim::AnswerFault::Kind::Status, 0x0F, -15);
}

TEST_P(AnswerOfEveryCommand, SilenceIsMinus14) { Check(sim::AnswerFault::Kind::Silence, 0, -14); }

// The row name becomes part of the test name, which GoogleTest requires to be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Commands, AnswerOfEveryCommand, ::testing::ValuesIn(kCommands),
                         [](const ::testing::TestParamInfo<CommandCase>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace
}  // namespace kelvra::com::test
