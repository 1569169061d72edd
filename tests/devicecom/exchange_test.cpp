// Every addressed command against a logger that refuses it (NAK), is busy or stays silent: each
// reports the transport's code for its own command and leaves its outputs alone. And every
// command goes out, and is refused by a recording logger, as its row in the command table says.
#include <functional>
#include <string>

#include "devicecom/command_table.h"
#include "tests/devicecom/support.h"

namespace kelvra::com::test {
namespace {

// Runs the calls listed in kCases through five tests against a simulated logger on COM 4. SetUp
// readies the logger and the device id, the test calls the case's export with a new Outputs, and
// the verdict comes from the return code, from Outputs and from the request frames in the logger's
// transcript. Three tests go through Check, which plants an answer fault first; the other two
// plant none and compare the outcome with the rows of kCommands. The logger outlives each test, so
// SetUp has to clear what the last one left.
sim::LoggerConfig ExchangeLogger() {
    sim::LoggerConfig config;
    config.com = 4;
    config.deviceId = 0x00E4E4E4;
    return config;
}

// Outputs of one call, preset to a pattern that a failed call must leave as it is.
struct Outputs {
    // Sized for the largest request in kCases: both downloads ask for 1024 bytes. A case that
    // needs more has to raise this and the 1024 in untouched() together.
    CanaryBuffer buffer{1024, 0x5A};
    unsigned short v16 = 0x5A5A;
    unsigned char b[8] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
    unsigned int v32[4] = {0x5A5A5A5A, 0x5A5A5A5A, 0x5A5A5A5A, 0x5A5A5A5A};
    int i32[2] = {0x5A5A5A5A, 0x5A5A5A5A};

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

struct CommandCase {
    const char* name;
    std::uint8_t command;  // whose answers the faults hit
    Cmd cmd;               // its row in the library's command table
    std::function<int(unsigned int id, Outputs& out)> call;
};

// SetTime and GetTime share the code 0x69, so cmd tells their rows apart. A new case needs
// arguments that a healthy logger accepts, because RequestsHaveTheirRowsShape expects a result of
// 0 or more.
const CommandCase kCases[] = {
    {"GetDeviceInfo", 0x35, Cmd::DeviceInfo,
     [](unsigned id, Outputs& o) {
         return VxKelvraCom_GetDeviceInfo(id, &o.v16, &o.b[0], &o.b[1], &o.b[2], &o.v32[0]);
     }},
    {"GetCurrent", 0x33, Cmd::Current,
     [](unsigned id, Outputs& o) {
         return VxKelvraCom_GetCurrent(id, &o.b[0], &o.b[1], &o.v32[0], &o.b[2], &o.b[3], &o.v32[1],
                                       &o.b[4], &o.b[5], &o.v32[2], &o.b[6], &o.b[7], &o.v32[3]);
     }},
    {"SetTime", 0x69, Cmd::SetClock,
     [](unsigned id, Outputs&) { return VxKelvraCom_SetTime(id, "2030010100000000", 0, 0); }},
    {"GetTime", 0x69, Cmd::GetClock,
     [](unsigned id, Outputs& o) {
         return VxKelvraCom_GetTime(id, o.buffer.chars(), 32, &o.i32[0], &o.i32[1]);
     }},
    {"RecStart", 0x31, Cmd::RecStart,
     [](unsigned id, Outputs&) { return VxKelvraCom_RecStart(id, nullptr, 0); }},
    {"RecStop", 0x32, Cmd::RecStop,
     [](unsigned id, Outputs&) { return VxKelvraCom_RecStop(id, 300); }},
    {"SyncRecStart", 0xF2, Cmd::SyncRecStart,
     [](unsigned id, Outputs& o) {
         return VxKelvraCom_SyncRecStart(id, nullptr, 0, &o.i32[0], &o.v32[0], 300);
     }},
    {"SyncRecStop", 0xF3, Cmd::SyncRecStop,
     [](unsigned id, Outputs&) { return VxKelvraCom_SyncRecStop(id, 300); }},
    {"GetSetTable", 0x55, Cmd::TableRead,
     [](unsigned id, Outputs& o) { return VxKelvraCom_GetSetTable(id, o.buffer.data(), 64, 0); }},
    {"ResetCPU", 0xC2, Cmd::ResetCpu,
     [](unsigned id, Outputs&) { return VxKelvraCom_ResetCPU(id); }},
    {"ResetFactory", 0xC4, Cmd::FactoryReset,
     [](unsigned id, Outputs&) { return VxKelvraCom_ResetFuctory(id, 0); }},
    {"CallOver", 0xF1, Cmd::RollCall,
     [](unsigned id, Outputs& o) { return VxKelvraCom_CallOver(id, o.buffer.data(), 54, 300); }},
    {"AssignSlave", 0xF5, Cmd::AssignSlave,
     [](unsigned id, Outputs&) { return VxKelvraCom_AssignSlave(id, 3, 0, 300); }},
    {"GetDataHeader", 0x20, Cmd::Header,
     [](unsigned id, Outputs& o) { return VxKelvraCom_GetDataHeader(id, 2, o.buffer.data()); }},
    {"GetSlvDataHeader", 0xF7, Cmd::SlaveHeader,
     [](unsigned id, Outputs& o) {
         return VxKelvraCom_GetSlvDataHeader(id, 2, o.buffer.data(), 300);
     }},
    {"SetSetTable", 0x54, Cmd::TableWrite,
     [](unsigned id, Outputs& o) { return VxKelvraCom_SetSetTable(id, o.buffer.data(), 8, 16); }},
    {"DeleteRecData", 0x68, Cmd::Delete,
     [](unsigned id, Outputs&) { return VxKelvraCom_DeleteRecData(id, 30); }},
    {"GetSlvDevInfo", 0xF6, Cmd::SlaveInfo,
     [](unsigned id, Outputs& o) {
         return VxKelvraCom_GetSlvDevInfo(id, &o.v16, &o.b[0], &o.b[1], &o.b[2], &o.v32[0], 300);
     }},
    {"DownloadRecData", 0x21, Cmd::Download,
     [](unsigned id, Outputs& o) {
         return VxKelvraCom_DownloadRecData(id, 1024, 2, o.buffer.data());
     }},
    {"SlvDownloadRecData", 0xF8, Cmd::SlaveDownload,
     [](unsigned id, Outputs& o) {
         return VxKelvraCom_SlvDownloadRecData(id, 1024, 2, o.buffer.data(), 300);
     }},
};

class AnswerOfEveryCommand : public ::testing::TestWithParam<CommandCase> {
protected:
    // Fresh comes first so that no leftover fault or recording state meets Identify. The id is
    // static: the first test in a process looks it up and later ones reuse it. The last
    // clearTranscript drops the identification's frames, which would otherwise count as requests
    // of the case.
    void SetUp() override {
        logger_ = &LoggerAt(ExchangeLogger());
        Fresh(*logger_);
        static const unsigned int id = Identify(ExchangeLogger().com);
        id_ = id;
        logger_->clearTranscript();
    }
    // The fault hits every answer frame of the command (a download answers with several).
    void Check(sim::AnswerFault::Kind kind, int value, int expected) {
        const CommandCase& c = GetParam();
        logger_->setAnswerFaults({{c.command, kind, value, -1}});
        Outputs out;
        EXPECT_EQ(c.call(id_, out), expected);
        EXPECT_TRUE(out.untouched());
        // The result alone does not show that an exchange took place. One frame with the case's
        // command is enough, since an export may send others too, as SetSetTable does.
        bool sent = false;
        for (const auto& r : RequestsTo(*logger_)) sent = sent || r.command == c.command;
        EXPECT_TRUE(sent);
    }
    // The row of the case's export for a request with this command code (SetSetTable sends two).
    static const Command* RowOf(Cmd cmd, std::uint8_t code) {
        // Both keys are needed: the handler separates SetTime from GetTime, and the code picks
        // between the two requests of SetSetTable. Null means the export sent a command it has no
        // row for.
        for (const Command& row : kCommands) {
            if (row.handler == Row(cmd).handler && row.code == code) return &row;
        }
        return nullptr;
    }
    // Looks at all rows of the export, not just the one for cmd, so a mark on either request of
    // SetSetTable makes the whole call count as busy.
    static bool Busy(Cmd cmd) {
        bool busy = false;
        for (const Command& row : kCommands) busy |= row.handler == Row(cmd).handler && row.busy;
        return busy;
    }
    sim::Logger* logger_ = nullptr;
    unsigned int id_ = 0;
};

TEST_P(AnswerOfEveryCommand, RefusalIsMinus8) { Check(sim::AnswerFault::Kind::Status, 0x15, -8); }

TEST_P(AnswerOfEveryCommand, BusyStatusIsMinus15) {
    Check(sim::AnswerFault::Kind::Status, 0x0F, -15);
}

// No answer comes, yet Check still wants the request in the transcript: the call has to send first
// and only then give up with -14.
TEST_P(AnswerOfEveryCommand, SilenceIsMinus14) { Check(sim::AnswerFault::Kind::Silence, 0, -14); }

TEST_P(AnswerOfEveryCommand, RequestsHaveTheirRowsShape) {
    // A wrong code in kCases would aim the faults of the other tests at another command's answers.
    EXPECT_EQ(Row(GetParam().cmd).code, GetParam().command);
    Outputs out;
    // Success may be positive: the download in send_failure_test.cpp returns 3066.
    EXPECT_GE(GetParam().call(id_, out), 0);
    const auto requests = RequestsTo(*logger_);
    ASSERT_FALSE(requests.empty());
    for (const Request& r : requests) {
        const Command* row = RowOf(GetParam().cmd, r.command);
        ASSERT_NE(row, nullptr) << "no row for command " << int(r.command);
        std::vector<std::uint8_t> payload = r.payload;
        // The limits in sends leave out the guard, so it is checked and then cut from a copy. With
        // the four bytes of Guard(), a payload of 12 is measured as 8. The size is asserted first
        // because the iterators must not step past the end.
        if (row->guarded) {
            ASSERT_GE(payload.size(), kGuardLength);
            EXPECT_EQ(std::vector(payload.begin(), payload.begin() + kGuardLength), Guard());
            payload.erase(payload.begin(), payload.begin() + kGuardLength);
        }
        EXPECT_GE(payload.size(), row->sends.min) << int(r.command);
        EXPECT_LE(payload.size(), row->sends.max) << int(r.command);
        // Rows with kSubFromCall name no fixed sub code to compare with.
        if (row->subCode != kSubFromCall) {
            EXPECT_EQ(r.subCode, row->subCode);
        }
    }
}

// A recording logger answers exactly the rows marked busy with its busy status; the command
// then ends at that answer (a table write is never sent through a window that did not open).
TEST_P(AnswerOfEveryCommand, RecordingLoggerAnswersBusyAsTheRowsSay) {
    logger_->setRecording(true);
    Outputs out;
    const int rc = GetParam().call(id_, out);
    if (Busy(GetParam().cmd)) {
        EXPECT_EQ(rc, -15);
        EXPECT_TRUE(out.untouched());
        // Exactly one frame means neither a retry nor a follow-up request after the busy answer.
        EXPECT_EQ(RequestsTo(*logger_).size(), 1u);
    } else {
        EXPECT_GE(rc, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, AnswerOfEveryCommand, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CommandCase>& p) {
                             // GoogleTest builds the test's name from this, so names in kCases
                             // must be unique and hold only letters and digits.
                             return std::string(p.param.name);
                         });

}  // namespace
}  // namespace kelvra::com::test
