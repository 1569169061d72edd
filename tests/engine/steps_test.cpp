// Bootloader steps one by one on a simulated logger in programming mode: the exact bytes they
// send, their pauses and their codes.
#include <gtest/gtest.h>

#include <chrono>

#include "engine/bootloader.h"
#include "engine/run_state.h"
#include "sim_fixture.h"

namespace kelvra::engine {
namespace {

using test::Bytes;
using test::makeImage;

// Tests single bootloader steps against a simulated logger that already sits in programming mode
// behind an open port at the initial speed. What a step sent is read back from the logger's
// transcript, which tests clear just before the step they measure. The block steps need
// toFastLine() first, because it replaces handle_ with one opened at 115200 Bd, and flash must be
// erased before it is programmed.
class Steps : public test::SimBus {
protected:
    void SetUp() override {
        SimBus::SetUp();
        logger_ = &addLogger(kPort);
        ASSERT_EQ(OpenSerialPort(kPort, kQueueSize, kQueueSize, kBaudInitial, handle_), 0);
        ASSERT_EQ(SetProgrammingMode(handle_, ProgrammingMode::Enter), 0);
    }
    void TearDown() override {
        // The port is closed while the bus behind it still exists; the base class then destroys
        // the bus.
        CloseSerialPort(handle_);
        SimBus::TearDown();
    }
    // Into the state where the block steps run: synchronised at 115200 Bd.
    void toFastLine() {
        ASSERT_EQ(ResetSynchro(handle_, 0), 0);
        ASSERT_EQ(ChangeBaudRate(handle_, kBaudFast), 0);
        // The logger has changed speed by now, so the host must reopen its side at the new one
        // before synchronising again.
        CloseSerialPort(handle_);
        ASSERT_EQ(OpenSerialPort(kPort, kQueueSize, kQueueSize, kBaudFast, handle_), 0);
        ASSERT_EQ(ResetSynchro(handle_, 1), 0);
        logger_->clearTranscript();
    }
    std::size_t commandsSent(std::uint8_t command) {
        const Bytes sent = hostBytes(*logger_);
        // Commands are found by their first three bytes anywhere in the joined host bytes, so
        // image data holding the same three bytes in a row would count too.
        Bytes head{kSoh, 0x07, command};
        std::size_t n = 0;
        for (auto it = sent.begin();
             (it = std::search(it, sent.end(), head.begin(), head.end())) != sent.end(); ++it) {
            ++n;
        }
        return n;
    }
    // The image as the driver reads a flat image file.
    FirmwareImage loaded(const Bytes& bytes) {
        FirmwareImage image;
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value.
        EXPECT_EQ(LoadImage(writeImage(bytes), image), 0);
        return image;
    }

    static constexpr int kPort = 2;
    sim::Logger* logger_ = nullptr;
    SerialHandle handle_ = kInvalidHandle;
};

TEST_F(Steps, WakeUpBytesOnlyAtTheSlowSpeed) {
    logger_->clearTranscript();
    ASSERT_EQ(ResetSynchro(handle_, 0), 0);
    // The two leading zeros are the wake-up; the five bytes after them are the reset frame, which
    // goes out alone when the second argument is 1.
    EXPECT_EQ(hostBytes(*logger_), (Bytes{0x00, 0x00, 0x01, 0x01, 0x00, 0xFF, 0x03}));
    logger_->clearTranscript();
    ASSERT_EQ(ResetSynchro(handle_, 1), 0);
    EXPECT_EQ(hostBytes(*logger_), (Bytes{0x01, 0x01, 0x00, 0xFF, 0x03}));
}

TEST_F(Steps, RefusedSynchronisationIsRetried) {
    sim::BootFaults f;
    f.refuseSyncs = 2;
    logger_->setBootFaults(f);
    logger_->clearTranscript();
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(ResetSynchro(handle_, 1), 0);
    // Two refusals cost their pauses; three reset frames went out.
    EXPECT_GE(std::chrono::steady_clock::now() - began, 2 * kSyncRefusedPause);
    const Bytes reset{0x01, 0x01, 0x00, 0xFF, 0x03};
    Bytes three;
    for (int i = 0; i < 3; ++i) three.insert(three.end(), reset.begin(), reset.end());
    EXPECT_EQ(hostBytes(*logger_), three);
}

TEST_F(Steps, BaudChangeOnlyTo115200) {
    logger_->clearTranscript();
    EXPECT_EQ(ChangeBaudRate(handle_, 57600), baud_code::kArgument);
    EXPECT_TRUE(hostBytes(*logger_).empty());
}

TEST_F(Steps, ProgramAndVerifyBlocks) {
    toFastLine();
    struct Case {
        const char* name;
        Bytes image;
        int capacityKiB;
        int result;              // of ProgramFlash: the block count, or its failure code
        std::size_t blocksSent;  // program commands on the line, the blank blocks skipped
    };
    // 512 KiB are 256 blocks of 2048 bytes. Only the last one holds a byte other than 0xFF, so the
    // result is 256 while a single command is sent.
    Bytes lastOnly(256 * 2048, 0xFF);
    lastOnly[255 * 2048 + 5] = 0x42;
    // A result counts blank blocks before the last used one, blocksSent does not. 3000 bytes round
    // up to 2 blocks, 257 blocks exceed the 256 of 512 KiB, and 3 KiB hold just one whole block,
    // too few for two.
    const Case cases[] = {
        // 3000 bytes: two blocks, the second padded with 0xFF.
        {.name = "partial_block",
         .image = makeImage(0, {}, 3000),
         .capacityKiB = 512,
         .result = 2,
         .blocksSent = 2},
        {.name = "all_blank",
         .image = Bytes(4096, 0xFF),
         .capacityKiB = 512,
         .result = 0,
         .blocksSent = 0},
        {.name = "capacity_exactly",
         .image = lastOnly,
         .capacityKiB = 512,
         .result = 256,
         .blocksSent = 1},
        {.name = "capacity_exceeded",
         .image = Bytes(257 * 2048, 0x00),
         .capacityKiB = 512,
         .result = program_code::kTooBig,
         .blocksSent = 0},
        {.name = "odd_capacity_rounds_down",
         .image = makeImage(2),
         .capacityKiB = 3,
         .result = program_code::kTooBig,
         .blocksSent = 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FirmwareImage image = loaded(c.image);
        // The flash keeps its content from case to case, so each starts with an erase.
        ASSERT_EQ(EraseFlash(handle_), 0);
        logger_->clearTranscript();
        // An impossible value, so that the 0 expected below must have been written by
        // ProgramFlash.
        AcquireRunState().progress = -1;
        EXPECT_EQ(ProgramFlash(handle_, image, c.capacityKiB), c.result);
        EXPECT_EQ(commandsSent(kCmdProgram), c.blocksSent);
        if (c.result == 0) {
            EXPECT_EQ(CurrentRunState()->progress, 0);  // no division by a zero block count
        }
        // A failure or an empty image leaves no last block to compare; the offset below would be
        // negative.
        if (c.result <= 0) continue;
        Bytes padded = c.image;
        // For 3000 bytes this adds 1096 bytes of 0xFF, up to 4096, the content expected in flash.
        padded.resize(static_cast<std::size_t>(c.result) * 2048, 0xFF);
        EXPECT_TRUE(std::equal(padded.end() - 2048, padded.end(),
                               logger_->flash().begin() + (c.result - 1) * 2048));
        logger_->clearTranscript();
        EXPECT_EQ(VerifyFlash(handle_, image, c.result), 0);
        EXPECT_EQ(commandsSent(kCmdVerify), c.blocksSent);
    }
    logger_->clearTranscript();
    EXPECT_EQ(VerifyFlash(handle_, loaded(makeImage(2)), 0), 0);
    EXPECT_TRUE(hostBytes(*logger_).empty());
}

TEST_F(Steps, DataFailureEndsTheStep) {
    toFastLine();
    ASSERT_EQ(EraseFlash(handle_), 0);
    const FirmwareImage image = loaded(makeImage(3));
    sim::BootFaults f;
    f.nakDataFrame = 2;  // block 0, third frame
    logger_->setBootFaults(f);
    EXPECT_EQ(ProgramFlash(handle_, image, 512), program_code::kDataNak);
    // One command means that the refused block was not repeated and block 1 was not begun.
    EXPECT_EQ(commandsSent(kCmdProgram), 1u);

    logger_->clearTranscript();
    // Clears the frame fault, so that only the verify mismatch acts on the next step.
    f = {};
    f.verifyMismatch = true;
    logger_->setBootFaults(f);
    EXPECT_EQ(VerifyFlash(handle_, image, 3), verify_code::kDataNak);
    EXPECT_EQ(commandsSent(kCmdVerify), 1u);
}

TEST_F(Steps, MissingImage) {
    FirmwareImage image;
    EXPECT_EQ(LoadImage(dir_ + "/absent.bin", image), program_code::kOpen);
    EXPECT_TRUE(image.bytes.empty());
}

TEST_F(Steps, Leave) {
    logger_->clearTranscript();
    EXPECT_EQ(SetProgrammingMode(handle_, ProgrammingMode::Leave), 0);
    EXPECT_EQ(latches(*logger_), (std::vector<Latch>{{3, 2}, {3, 0}}));
    EXPECT_EQ(logger_->mode(), sim::Mode::Application);
}

}  // namespace
}  // namespace kelvra::engine
