// The emulated CP210x bridge over USB/IP, met through a USB/IP client on loopback: the device list
// and the import, the descriptors, the vendor requests the cp210x driver sends, the chip's rates,
// the UART between the host and the simulated logger, its receive FIFO, and URB life cycles.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "sim/usbip.h"
#include "tests/sim/application_util.h"
#include "tests/sim/usbip_client.h"

namespace kelvra::sim::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kToIfc = 0x41, kFromIfc = 0xC1, kToDev = 0x40, kFromDev = 0xC0;
constexpr std::int32_t kStall = -32;
constexpr std::uint32_t kBulkOut = 1;

// The USB/IP client's wait for a RET_SUBMIT that should come.
constexpr auto kUrbLimit = 3000ms;

Bytes le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

std::string utf16(const Bytes& descriptor) {
    std::string text;
    for (std::size_t i = 2; i + 1 < descriptor.size(); i += 2)
        text += static_cast<char>(descriptor[i]);
    return text;
}

bool logHas(const UsbipServer& server, const std::string& text) {
    for (const auto& line : server.log()) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

// A server on a free loopback port with its loggers, and one client that imported 1-1.
struct Bridge {
    explicit Bridge(BridgePart part = BridgePart::Cp2104,
                    std::vector<LoggerConfig> loggers = {LoggerConfig{}})
        : server(loggers, UsbipOptions{"127.0.0.1", 0, part, {}}),
          client(std::make_unique<UsbipClient>(server.port())) {
        EXPECT_EQ(client->import("1-1"), 0u);
    }
    UsbipClient& c() { return *client; }

    // What the cp210x driver does at open, with the rate it computed and the line control word.
    void open(std::uint32_t baud, std::uint16_t lineCtl) {
        ASSERT_EQ(c().control(kToIfc, 0x00, 1, 0, 0).status, 0);
        ASSERT_EQ(c().control(kToIfc, 0x1E, 0, 0, 4, le32(baud)).status, 0);
        ASSERT_EQ(c().control(kToIfc, 0x03, lineCtl, 0, 0).status, 0);
    }
    void latch(std::uint8_t mask, std::uint8_t state) {
        ASSERT_EQ(
            c().control(kToDev, 0xFF, 0x37E1, static_cast<std::uint16_t>(state << 8 | mask), 0)
                .status,
            0);
    }
    void send(const Bytes& bytes) {
        const auto r = c().wait(
            c().submit(kBulkOut, false, static_cast<std::uint32_t>(bytes.size()), {}, bytes),
            kUrbLimit);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 0);
        EXPECT_EQ(r->actual, bytes.size());
    }
    // Bulk IN with `waiting` URBs kept submitted, until `n` bytes came or `limit` passed.
    Bytes receive(std::size_t n, std::chrono::milliseconds limit = kUrbLimit, int waiting = 2) {
        const std::uint32_t ep = server.deviceCount() > 0 ? inEndpoint() : 1;
        Bytes got;
        std::vector<std::uint32_t> urbs;
        for (int i = 0; i < waiting; ++i) urbs.push_back(c().submit(ep, true, 256));
        const auto until = std::chrono::steady_clock::now() + limit;
        while (got.size() < n && std::chrono::steady_clock::now() < until) {
            const auto r = c().wait(urbs.front(), 50ms);
            if (!r) continue;
            urbs.erase(urbs.begin());
            got.insert(got.end(), r->data.begin(), r->data.end());
            urbs.push_back(c().submit(ep, true, 256));
        }
        // The URBs still waiting are unlinked; one that finished meanwhile brings its data.
        for (const std::uint32_t u : urbs) c().unlink(u);
        const auto late = c().collect(100ms);
        for (const std::uint32_t u : urbs) {
            if (const auto it = late.find(u); it != late.end())
                got.insert(got.end(), it->second.data.begin(), it->second.data.end());
        }
        return got;
    }
    std::uint32_t inEndpoint() {
        const Ret config = c().control(0x80, 0x06, 0x0200, 0, 32);
        return config.data.size() >= 21 ? config.data[20] & 0x0Fu : 1u;
    }
    std::size_t sentBytes() {
        std::size_t n = 0;
        for (const auto& f : server.sentToLogger(0)) n += f.bytes.size();
        return n;
    }
    Bytes deviceAnswers() {
        Bytes all;
        for (const auto& e : server.logger(0).transcript()) {
            if (e.kind == TranscriptEntry::Kind::DeviceToHost)
                all.insert(all.end(), e.bytes.begin(), e.bytes.end());
        }
        return all;
    }

    UsbipServer server;
    std::unique_ptr<UsbipClient> client;
};

TEST(Usbip, ListsEachLoggerAndImportsEachOnItsOwnConnection) {
    LoggerConfig first;
    LoggerConfig second;
    second.com = 7;
    second.usb.pid = 0x0500;
    UsbipServer server({first, second}, UsbipOptions{"127.0.0.1", 0, BridgePart::Cp2104, {}});

    const auto listed = UsbipClient(server.port()).list();
    ASSERT_EQ(listed.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(listed[i].busid, "1-" + std::to_string(i + 1));
        EXPECT_EQ(listed[i].speed, 2u) << "full speed";
        EXPECT_EQ(listed[i].vid, 0x0CCF);
        EXPECT_EQ(listed[i].interfaceClasses, std::vector<std::uint8_t>{0xFF});
    }
    EXPECT_EQ(listed[0].pid, 0xDE10);
    EXPECT_EQ(listed[1].pid, 0x0500);

    UsbipClient a(server.port()), busy(server.port()), unknown(server.port()), b(server.port());
    ListedDevice record;
    EXPECT_EQ(a.import("1-1", &record), 0u);
    EXPECT_EQ(record.busid, "1-1");
    EXPECT_EQ(busy.import("1-1"), 2u) << "in use";
    EXPECT_EQ(unknown.import("1-9"), 4u) << "no such device";
    EXPECT_EQ(b.import("1-2"), 0u);
    const Ret da = a.control(0x80, 0x06, 0x0100, 0, 18);
    const Ret db = b.control(0x80, 0x06, 0x0100, 0, 18);
    ASSERT_EQ(da.data.size(), 18u);
    ASSERT_EQ(db.data.size(), 18u);
    EXPECT_EQ(da.data[10], 0x10);  // idProduct de10
    EXPECT_EQ(db.data[10], 0x00);  // idProduct 0500
    EXPECT_TRUE(server.attached(0) && server.attached(1));
}

struct PartCase {
    const char* name;
    BridgePart part;
    std::uint8_t partNumber;
    std::uint8_t inEndpoint;
    std::uint32_t txFifo, rxFifo;
    bool portConfig;  // CP2103/CP2104: GET_PORTCONFIG; CP2102N: its configuration block instead
};

class UsbipParts : public ::testing::TestWithParam<PartCase> {};

// What the kernel reads at enumeration and the cp210x driver at attach.
TEST_P(UsbipParts, EnumeratesAndAnswersTheDriversAttach) {
    const PartCase& p = GetParam();
    LoggerConfig config;
    config.usb.serial = "SN\xC3\xA9";  // non-ASCII: UTF-16 in the descriptor
    Bridge bridge(p.part, {config});
    auto& c = bridge.c();

    const Ret device = c.control(0x80, 0x06, 0x0100, 0, 64);
    EXPECT_EQ(device.data, (Bytes{18, 1, 0x00, 0x02, 0, 0, 0, 64, 0xCF, 0x0C, 0x10, 0xDE, 0x00,
                                  0x01, 1, 2, 3, 1}));
    const Ret config9 = c.control(0x80, 0x06, 0x0200, 0, 9);
    EXPECT_EQ(config9.data, (Bytes{9, 2, 32, 0, 1, 1, 0, 0x80, 50}));
    const Ret full = c.control(0x80, 0x06, 0x0200, 0, 255);
    EXPECT_EQ(full.data,
              (Bytes{9, 2, 32,           0, 1,  1, 0, 0x80, 50, 9,    4, 0,  0, 2, 0xFF, 0, 0, 2,
                     7, 5, p.inEndpoint, 2, 64, 0, 0, 7,    5,  0x01, 2, 64, 0, 0}));
    EXPECT_EQ(c.control(0x80, 0x06, 0x0300, 0, 255).data, (Bytes{4, 3, 0x09, 0x04}));
    EXPECT_EQ(utf16(c.control(0x80, 0x06, 0x0302, 0x0409, 255).data),
              "Vantrel USB-UART Controller");
    EXPECT_EQ(c.control(0x80, 0x06, 0x0303, 0x0409, 255).data,
              (Bytes{8, 3, 'S', 0, 'N', 0, 0xE9, 0}));
    EXPECT_EQ(c.control(0x80, 0x06, 0x0600, 0, 10).status, kStall) << "no device qualifier";
    EXPECT_EQ(c.control(0x00, 0x09, 1, 0, 0).status, 0);
    EXPECT_EQ(c.control(0x80, 0x08, 0, 0, 1).data, Bytes{1});

    EXPECT_EQ(c.control(kFromDev, 0xFF, 0x370B, 0, 1).data, Bytes{p.partNumber});
    const Ret portConfig = c.control(kFromDev, 0xFF, 0x370C, 0, 13);
    const Ret block = c.control(kFromDev, 0xFF, 0x000E, 0, 0x2A6);
    const Ret version = c.control(kFromDev, 0xFF, 0x0010, 0, 3);
    if (p.portConfig) {
        ASSERT_EQ(portConfig.data.size(), 13u);
        EXPECT_EQ(portConfig.data[1], 0x0F) << "GPIO0..3 push-pull";
        EXPECT_EQ(portConfig.data[12], 0x00) << "no pin in an alternate function";
        EXPECT_EQ(block.status, kStall);
        EXPECT_EQ(version.status, kStall);
    } else {
        EXPECT_EQ(portConfig.status, kStall);
        ASSERT_EQ(block.data.size(), 0x2A6u);
        EXPECT_EQ(block.data[2], 0x01) << "a configuration format the driver understands";
        EXPECT_EQ(block.data[581], 0x78) << "GPIO0..3 push-pull";
        EXPECT_EQ(block.data[600], 0x00) << "no pin in an alternate function";
        ASSERT_EQ(version.data.size(), 3u);
        EXPECT_GT(version.data[0] << 16 | version.data[1] << 8 | version.data[2], 0x10004)
            << "a firmware whose flow control works";
    }
    const Ret props = c.control(kFromIfc, 0x0F, 0, 0, 66);
    ASSERT_EQ(props.data.size(), 66u);
    EXPECT_EQ(Bytes(props.data.begin() + 12, props.data.begin() + 16), le32(p.txFifo));
    EXPECT_EQ(Bytes(props.data.begin() + 16, props.data.begin() + 20), le32(p.rxFifo));
}

INSTANTIATE_TEST_SUITE_P(
    Parts, UsbipParts,
    ::testing::Values(PartCase{"CP2103", BridgePart::Cp2103, 0x03, 0x81, 640, 576, true},
                      PartCase{"CP2104", BridgePart::Cp2104, 0x04, 0x81, 640, 576, true},
                      PartCase{"CP2102N", BridgePart::Cp2102n, 0x21, 0x82, 512, 512, false}),
    CaseName{});

// A logger configured without product string or serial: the descriptor names none, and asking
// for one stalls, so the kernel shows no such attribute.
TEST(Usbip, AStringTheLoggerHasNotIsAbsent) {
    LoggerConfig config;
    config.usb.product.reset();
    config.usb.serial.reset();
    Bridge bridge(BridgePart::Cp2104, {config});
    const Ret device = bridge.c().control(0x80, 0x06, 0x0100, 0, 18);
    ASSERT_EQ(device.data.size(), 18u);
    EXPECT_EQ(device.data[15], 0) << "iProduct";
    EXPECT_EQ(device.data[16], 0) << "iSerialNumber";
    EXPECT_EQ(bridge.c().control(0x80, 0x06, 0x0302, 0x0409, 255).status, kStall);
    EXPECT_EQ(bridge.c().control(0x80, 0x06, 0x0303, 0x0409, 255).status, kStall);
}

struct RequestStep {
    const char* what;
    std::uint8_t type, request;
    std::uint16_t value, index, length;
    Bytes out;
    std::int32_t status;
    Bytes answer;
};

// The requests in the order given, each with the chip's answer: a setting reads back as written,
// a malformed or unknown request stalls and leaves a line in the log.
TEST(Usbip, VendorRequestsAnswerAsTheChip) {
    Bridge bridge;
    const Bytes flow{0x09, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 0};
    const Bytes chars{0x1A, 0x00, 0x00, 0x00, 0x11, 0x13};
    const std::vector<RequestStep> steps{
        {"IFC_ENABLE", kToIfc, 0x00, 1, 0, 0, {}, 0, {}},
        {"IFC_ENABLE with a bad value", kToIfc, 0x00, 2, 0, 0, {}, kStall, {}},
        {"SET_LINE_CTL 8N2", kToIfc, 0x03, 0x0802, 0, 0, {}, 0, {}},
        {"GET_LINE_CTL", kFromIfc, 0x04, 0, 0, 2, {}, 0, {0x02, 0x08}},
        {"SET_LINE_CTL 9 data bits", kToIfc, 0x03, 0x0902, 0, 0, {}, kStall, {}},
        {"SET_LINE_CTL parity 5", kToIfc, 0x03, 0x0850, 0, 0, {}, kStall, {}},
        {"GET_LINE_CTL unchanged", kFromIfc, 0x04, 0, 0, 2, {}, 0, {0x02, 0x08}},
        {"SET_BAUDDIV 9600 Bd", kToIfc, 0x01, 384, 0, 0, {}, 0, {}},
        {"GET_BAUDDIV", kFromIfc, 0x02, 0, 0, 2, {}, 0, {0x80, 0x01}},
        {"GET_BAUDRATE", kFromIfc, 0x1D, 0, 0, 4, {}, 0, le32(9600)},
        {"SET_BAUDRATE", kToIfc, 0x1E, 0, 0, 4, le32(500000), 0, {}},
        {"GET_BAUDDIV after", kFromIfc, 0x02, 0, 0, 2, {}, 0, {7, 0}},
        {"SET_BAUDRATE 0", kToIfc, 0x1E, 0, 0, 4, le32(0), kStall, {}},
        {"SET_MHS DTR RTS", kToIfc, 0x07, 0x0303, 0, 0, {}, 0, {}},
        {"GET_MDMSTS", kFromIfc, 0x08, 0, 0, 1, {}, 0, {0x03}},
        {"SET_MHS RTS off", kToIfc, 0x07, 0x0200, 0, 0, {}, 0, {}},
        {"GET_MDMSTS after", kFromIfc, 0x08, 0, 0, 1, {}, 0, {0x01}},
        {"SET_BREAK on", kToIfc, 0x05, 1, 0, 0, {}, 0, {}},
        {"SET_BREAK off", kToIfc, 0x05, 0, 0, 0, {}, 0, {}},
        {"GET_FLOW at reset",
         kFromIfc,
         0x14,
         0,
         0,
         16,
         {},
         0,
         {1, 0, 0, 0, 0x40, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 0}},
        {"SET_FLOW", kToIfc, 0x13, 0, 0, 16, flow, 0, {}},
        {"GET_FLOW", kFromIfc, 0x14, 0, 0, 16, {}, 0, flow},
        {"SET_FLOW short", kToIfc, 0x13, 0, 0, 4, {1, 2, 3, 4}, kStall, {}},
        {"SET_CHARS", kToIfc, 0x19, 0, 0, 6, chars, 0, {}},
        {"GET_CHARS", kFromIfc, 0x0E, 0, 0, 6, {}, 0, chars},
        {"EMBED_EVENTS off", kToIfc, 0x15, 0, 0, 0, {}, 0, {}},
        {"PURGE both queues", kToIfc, 0x12, 0x000F, 0, 0, {}, 0, {}},
        {"GET_COMM_STATUS", kFromIfc, 0x10, 0, 0, 19, {}, 0, Bytes(19, 0)},
        {"GET_PARTNUM", kFromDev, 0xFF, 0x370B, 0, 1, {}, 0, {0x04}},
        {"WRITE_LATCH", kToDev, 0xFF, 0x37E1, 0x0503, 0, {}, 0, {}},
        {"READ_LATCH", kFromDev, 0xFF, 0x00C2, 0, 1, {}, 0, {0x01}},
        {"WRITE_LATCH with a data stage", kToDev, 0xFF, 0x37E1, 0x0103, 2, {1, 1}, kStall, {}},
        {"READ_LATCH unchanged", kFromDev, 0xFF, 0x00C2, 0, 1, {}, 0, {0x01}},
        {"unknown vendor value", kFromDev, 0xFF, 0x1234, 0, 1, {}, kStall, {}},
        {"unknown request", kToIfc, 0x42, 0x0001, 0, 0, {}, kStall, {}},
        {"a class request", 0x21, 0x20, 0, 0, 7, Bytes(7, 0), kStall, {}},
    };
    for (const RequestStep& s : steps) {
        const Ret r = bridge.c().control(s.type, s.request, s.value, s.index, s.length, s.out);
        EXPECT_EQ(r.status, s.status) << s.what;
        EXPECT_EQ(r.data, s.answer) << s.what;
    }
    EXPECT_EQ(bridge.server.logger(0).latchPins() & 0x03, 0x01) << "the latch reached the logger";
    EXPECT_TRUE(logHas(bridge.server, "unknown request 41 42 value 0001")) << "stall logged";
    EXPECT_TRUE(logHas(bridge.server, "SET_BAUDRATE 500000 (500000 Bd)"));
}

struct RateCase {
    BridgePart part;
    std::uint32_t requested, actual;
};

// SET_BAUDRATE runs the UART at the chip's nearest rate, which GET_BAUDRATE reads back: any rate
// of a 48 MHz divider (prescaler 4 up to 365 Bd) on the CP2104 and CP2102N, the fixed table on
// the CP2103; outside its range the chip runs at its limit.
TEST(Usbip, TheChipRunsAtItsNearestRate) {
    for (const RateCase& c : {
             RateCase{BridgePart::Cp2104, 9600, 9600},
             RateCase{BridgePart::Cp2104, 115200, 115384},
             RateCase{BridgePart::Cp2104, 115384, 115384},
             RateCase{BridgePart::Cp2104, 500000, 500000},
             RateCase{BridgePart::Cp2104, 921600, 923076},
             RateCase{BridgePart::Cp2104, 365, 365},
             RateCase{BridgePart::Cp2104, 366, 365},
             RateCase{BridgePart::Cp2104, 100, 300},
             RateCase{BridgePart::Cp2104, 3000000, 2000000},
             RateCase{BridgePart::Cp2102n, 3000000, 3000000},
             RateCase{BridgePart::Cp2102n, 115200, 115384},
             RateCase{BridgePart::Cp2103, 115200, 115200},
             RateCase{BridgePart::Cp2103, 100000, 115200},
             RateCase{BridgePart::Cp2103, 9612, 9600},
             RateCase{BridgePart::Cp2103, 9613, 14400},
             RateCase{BridgePart::Cp2103, 700000, 921600},
             RateCase{BridgePart::Cp2103, 2000000, 1000000},
         }) {
        Bridge bridge(c.part);
        const std::string what =
            std::string(bridgePartName(c.part)) + " at " + std::to_string(c.requested);
        EXPECT_EQ(bridge.c().control(kToIfc, 0x1E, 0, 0, 4, le32(c.requested)).status, 0) << what;
        EXPECT_EQ(bridge.c().control(kFromIfc, 0x1D, 0, 0, 4).data, le32(c.actual)) << what;
    }
}

// A device command through bulk OUT reaches the application at the link speed and its answer
// comes back through bulk IN.
TEST(Usbip, ADeviceCommandIsAnsweredThroughBulkIn) {
    Bridge bridge;
    bridge.open(500000, 0x0800);
    const Bytes identity{0x01, 0x35, 0x00, 0x00, 0x00, 0x36, 0x00};
    bridge.send(identity);
    const Bytes answer = bridge.receive(23);
    EXPECT_EQ(answer, (Bytes{0x01, 0x35, 0x06, 0x10, 0x00, 0x82, 0x04, 0xEE, 0xFF, 0xC0, 0x00, 0x13,
                             0x02, 0x01, 0x07, 0x5A, 0x03, 0x40, 0xE2, 0x01, 0x00, 0x1C, 0x05}));
    const auto sent = bridge.server.sentToLogger(0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, identity);
    EXPECT_EQ(sent[0].baud, 500000u);
    EXPECT_EQ(sent[0].framing, "8N1");
    EXPECT_EQ(bridge.server.lostBytes(0), 0u);
}

// The transmit FIFO takes a bulk OUT URB only as the UART makes room, and the UART sends at the
// set rate: lower bounds only, a loaded machine may be slower.
TEST(Usbip, BulkOutLeavesAtTheWireRate) {
    Bridge bridge;
    bridge.open(19200, 0x0800);  // 10 bits a byte: 1920 bytes a second
    const Bytes data(1000, 0x55);
    const auto start = std::chrono::steady_clock::now();
    bridge.send(data);
    const auto taken = std::chrono::steady_clock::now() - start;
    // 640 bytes fit; the URB finishes once 360 more have left.
    EXPECT_GE(taken, 360 * 1000ms / 1920 * 9 / 10);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (bridge.sentBytes() < data.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    const auto all = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(bridge.sentBytes(), data.size());
    EXPECT_GE(all, 1000 * 1000ms / 1920 * 9 / 10);
    const Ret status = bridge.c().control(kFromIfc, 0x10, 0, 0, 19);
    ASSERT_EQ(status.data.size(), 19u);
    EXPECT_EQ(Bytes(status.data.begin() + 12, status.data.begin() + 16), le32(0))
        << "transmit queue empty";
}

// The latch entry sequence through WRITE_LATCH starts the bootloader; it gets 8N2 bytes at 9600
// Bd, and after its baud-rate command at the chip's 115384 Bd for 115200, within a UART's
// tolerance. A latch write the logger's bridge refuses stalls.
TEST(Usbip, TheLatchStartsTheBootloaderWhichHears8N2) {
    Bridge bridge;
    bridge.open(9600, 0x0802);
    for (const unsigned word : {0x00u, 0x02u, 0x03u})
        bridge.latch(0x03, static_cast<std::uint8_t>(word));
    EXPECT_EQ(bridge.server.logger(0).mode(), Mode::Bootloader);
    EXPECT_EQ(bridge.c().control(kFromDev, 0xFF, 0x00C2, 0, 1).data, Bytes{0x03});
    EXPECT_EQ(bridge.receive(1), Bytes{0x00}) << "the ready byte";

    const Bytes reset{0x01, 0x01, 0x00, 0xFF, 0x03};
    const Bytes ack{0x02, 0x01, 0x06, 0xF9, 0x03};
    bridge.send(reset);
    EXPECT_EQ(bridge.receive(10), cat(reset, ack)) << "the echo, then the answer";
    const Bytes baudSet{0x01, 0x05, 0x9A, 0x00, 0x00, 0x0A, 0x01, 0x56, 0x03};
    bridge.send(baudSet);
    EXPECT_EQ(bridge.receive(baudSet.size()), baudSet);
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(bridge.c().control(kToIfc, 0x1E, 0, 0, 4, le32(115384)).status, 0);
    bridge.send(reset);
    EXPECT_EQ(bridge.receive(10), cat(reset, ack));

    const auto sent = bridge.server.sentToLogger(0);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].baud, 9600u);
    EXPECT_EQ(sent[0].bytes, cat(reset, baudSet));
    EXPECT_EQ(sent[1].baud, 115384u);
    EXPECT_EQ(sent[1].bytes, reset);
    for (const auto& f : sent) EXPECT_EQ(f.framing, "8N2");
    EXPECT_TRUE(logHas(bridge.server, "UART to logger 115384 Bd 8N2 "));

    BootFaults faults;
    faults.failLatchWrite = 0;
    bridge.server.logger(0).setBootFaults(faults);
    EXPECT_EQ(bridge.c().control(kToDev, 0xFF, 0x37E1, 0x0003, 0).status, kStall);
    EXPECT_EQ(bridge.server.logger(0).mode(), Mode::Bootloader);
    EXPECT_TRUE(logHas(bridge.server, "WRITE_LATCH mask 03 state 00 -> STALL"));
}

class UsbipOverflow : public ::testing::TestWithParam<PartCase> {};

// A host that stops taking bulk IN (a throttled tty) leaves the logger's answer in the receive
// FIFO: what does not fit is lost, as on the chip, and GET_COMM_STATUS reports the overrun once.
// A host that keeps URBs waiting gets every byte.
TEST_P(UsbipOverflow, AFullReceiveFifoLosesBytes) {
    const PartCase& p = GetParam();
    LoggerConfig config;
    config.recordedBytes = 4096;
    Bridge bridge(p.part, {config});
    bridge.open(500000, 0x0800);
    const Bytes download = frame(0x21, 0x00, le16(2));  // two blocks of 1031 bytes
    const std::size_t answer = 2 * 1031;

    bridge.send(download);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (bridge.deviceAnswers().size() < answer && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(bridge.deviceAnswers().size(), answer);
    std::this_thread::sleep_for(answer * 20us + 200ms);  // its wire time, and more
    const Bytes got = bridge.receive(p.rxFifo, 1000ms);
    const Bytes sent = bridge.deviceAnswers();
    EXPECT_EQ(got, Bytes(sent.begin(), sent.begin() + static_cast<long>(p.rxFifo)))
        << "the FIFO keeps the first bytes it took";
    EXPECT_EQ(bridge.server.lostBytes(0), answer - p.rxFifo);
    EXPECT_TRUE(logHas(bridge.server, "receive FIFO full"));
    EXPECT_EQ(bridge.c().control(kFromIfc, 0x10, 0, 0, 19).data[0], 0x08) << "queue overrun";
    EXPECT_EQ(bridge.c().control(kFromIfc, 0x10, 0, 0, 19).data[0], 0x00) << "read clears it";

    bridge.server.logger(0).clearTranscript();
    bridge.c().submit(kBulkOut, false, static_cast<std::uint32_t>(download.size()), {}, download);
    const Bytes whole = bridge.receive(answer, 5000ms, 10);  // 10 URBs of 256 take it all
    EXPECT_EQ(whole.size(), answer);
    EXPECT_EQ(whole, bridge.deviceAnswers());
    EXPECT_EQ(bridge.server.lostBytes(0), answer - p.rxFifo) << "nothing lost this time";
}

// With embedded events on (the driver's choice when the tty checks parity), a data byte equal to
// the escape character arrives as the character and 00, and an overrun as a line-status event
// after the bytes the FIFO held.
TEST(Usbip, EmbeddedEventsEscapeDataAndMarkTheOverrun) {
    LoggerConfig config;
    config.deviceId = 0x00C0FFEC;  // its identity answer holds the escape character EC
    Bridge bridge(BridgePart::Cp2104, {config});
    bridge.open(500000, 0x0800);
    ASSERT_EQ(bridge.c().control(kToIfc, 0x15, 0xEC, 0, 0).status, 0);
    const auto escaped = [](const Bytes& raw) {
        Bytes out;
        for (const std::uint8_t b : raw) {
            out.push_back(b);
            if (b == 0xEC) out.push_back(0x00);
        }
        return out;
    };
    bridge.send({0x01, 0x35, 0x00, 0x00, 0x00, 0x36, 0x00});
    const Bytes answer = bridge.receive(24);
    ASSERT_EQ(bridge.deviceAnswers().size(), 23u);
    EXPECT_EQ(answer, escaped(bridge.deviceAnswers()));

    bridge.server.logger(0).clearTranscript();
    bridge.send(frame(0x21, 0x00, le16(1)));  // 1031 bytes
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (bridge.deviceAnswers().size() < 1031 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(1031 * 20us + 200ms);
    const Bytes sent = bridge.deviceAnswers();
    ASSERT_EQ(sent.size(), 1031u);
    const Bytes kept = escaped(Bytes(sent.begin(), sent.begin() + 576));
    EXPECT_EQ(bridge.receive(kept.size() + 3, 1000ms), cat(kept, {0xEC, 0x02, 0x02}));
}

INSTANTIATE_TEST_SUITE_P(
    Parts, UsbipOverflow,
    ::testing::Values(PartCase{"CP2104", BridgePart::Cp2104, 0x04, 0x81, 640, 576, true},
                      PartCase{"CP2102N", BridgePart::Cp2102n, 0x21, 0x82, 512, 512, false}),
    CaseName{});

// An unlinked bulk IN URB gets RET_UNLINK -ECONNRESET and never a RET_SUBMIT; the next URB takes
// the data. Unlinking an URB that has finished answers 0.
TEST(Usbip, UnlinkOfAWaitingBulkIn) {
    Bridge bridge;
    bridge.open(500000, 0x0800);
    auto& c = bridge.c();
    const std::uint32_t waiting = c.submit(1, true, 256);
    const auto unlinked = c.wait(c.unlink(waiting));
    ASSERT_TRUE(unlinked);
    EXPECT_EQ(unlinked->status, -104);

    const std::uint32_t next = c.submit(1, true, 256);
    bridge.send({0x01, 0x35, 0x00, 0x00, 0x00, 0x36, 0x00});
    const auto answers = c.collect(500ms);
    EXPECT_EQ(answers.count(waiting), 0u) << "no RET_SUBMIT for the unlinked URB";
    ASSERT_EQ(answers.count(next), 1u);
    // The next URB takes the answer, or as much of it as the UART had delivered (a slow host
    // sees the 23 bytes split over transfers).
    const Bytes first = answers.at(next).data;
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0], 0x01);
    EXPECT_EQ(first.size() + bridge.receive(23 - first.size()).size(), 23u);

    const auto finished = c.wait(c.unlink(next));
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->status, 0);
    EXPECT_TRUE(logHas(bridge.server, "UNLINK"));
}

// A connection closed in the middle of transfers is an unplug: the logger comes back with its
// flash as it was (here erased by its bootloader, so only the bootloader answers), and the device
// can be imported anew with the chip at its reset state. The idealised logger answers again.
TEST(Usbip, ADetachMidTransferLetsTheDeviceBeImportedAgain) {
    for (const bool torn : {true, false}) {
        LoggerConfig config;
        config.tornFirmware = torn;
        Bridge bridge(BridgePart::Cp2104, {config});
        bridge.open(9600, 0x0802);
        for (const unsigned word : {0x00u, 0x02u, 0x03u})
            bridge.latch(0x03, static_cast<std::uint8_t>(word));
        ASSERT_EQ(bridge.receive(1), Bytes{0x00});
        const Bytes erase{0x01, 0x01, 0x20, 0xDF, 0x03};
        bridge.send(erase);
        ASSERT_EQ(bridge.receive(10), cat(erase, {0x02, 0x01, 0x06, 0xF9, 0x03}));
        const auto erased = bridge.server.logger(0).flash();
        bridge.c().submit(1, true, 256);
        bridge.c().submit(kBulkOut, false, 600, {}, Bytes(600, 0x55));
        std::this_thread::sleep_for(50ms);
        bridge.client->close();
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (bridge.server.attached(0) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(bridge.server.attached(0));
        EXPECT_TRUE(logHas(bridge.server, "detached"));
        Logger& logger = bridge.server.logger(0);
        EXPECT_TRUE(logger.transcript().empty()) << "plugged in afresh";
        EXPECT_EQ(logger.mode(), Mode::Application);
        EXPECT_EQ(logger.flash(), erased);
        EXPECT_FALSE(logger.firmwareIntact());

        bridge.client = std::make_unique<UsbipClient>(bridge.server.port());
        ASSERT_EQ(bridge.c().import("1-1"), 0u);
        EXPECT_EQ(bridge.c().control(kFromIfc, 0x04, 0, 0, 2).data, (Bytes{0x00, 0x08}))
            << "8N1 after the reset";
        EXPECT_TRUE(bridge.server.sentToLogger(0).empty());
        bridge.open(500000, 0x0800);
        bridge.send({0x01, 0x35, 0x00, 0x00, 0x00, 0x36, 0x00});
        EXPECT_EQ(bridge.receive(23, torn ? 300ms : kUrbLimit).size(), torn ? 0u : 23u)
            << (torn ? "a torn firmware does not answer" : "the idealised logger answers");
    }
}

}  // namespace
}  // namespace kelvra::sim::testing
