// The core's one answer to "what is behind COM n" against simulated loggers on real
// pseudo-terminals: a free line with what its bridge reports, a line another program holds, a
// number with no device, a line this user may not open, and bridges whose strings cannot be read.
// Each case runs in a child process that is an ordinary user (`nobody` when the test runs as
// root, since root opens any node whatever its mode) with a bus of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/port_report.h"
#include "sim/sim.h"
#include "tests/common/process.h"

namespace kelvra::app {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr int kCom = 3;

// What a case does to the bus before the question: nothing, or hold the line as another program
// does, or close the line's node to its user.
enum class Setup { None, HoldLine, CloseNode };

struct PortCase {
    const char* name;
    int asked;  // the COM number asked about (the logger sits on kCom)
    sim::UsbIdentity usb;
    Setup setup;
    PortQuestions what;
    const char* expected;  // the report as describe() writes it
};

const char* lineName(PortReport::Line line) {
    switch (line) {
        case PortReport::Line::NotAsked:
            return "not-asked";
        case PortReport::Line::Free:
            return "free";
        case PortReport::Line::Held:
            return "held";
        case PortReport::Line::Absent:
            return "absent";
        case PortReport::Line::NoAccess:
            return "no-access";
        case PortReport::Line::Failed:
            break;
    }
    return "failed";
}

const char* latchName(PortReport::Latch latch) {
    switch (latch) {
        case PortReport::Latch::NotAsked:
            return "not-asked";
        case PortReport::Latch::Writable:
            return "writable";
        case PortReport::Latch::NoAccess:
            return "no-access";
        case PortReport::Latch::Unknown:
            break;
    }
    return "unknown";
}

// The report in one line, the device node relative to the bus.
std::string describe(const PortReport& r, const std::string& bus) {
    const std::string device = r.device.rfind(bus + "/", 0) == 0 ? r.device.substr(bus.size() + 1)
                                                                 : "elsewhere:" + r.device;
    return "COM" + std::to_string(r.port) + " " + device + " line=" + lineName(r.line) +
           (r.lineError.empty() ? "" : " (with words)") + " product=" + r.product.value_or("-") +
           " serial=" + r.serial.value_or("-") + " latch=" + latchName(r.latch) +
           " attachment=" + (r.attachment.empty() ? "-" : "yes");
}

sim::UsbIdentity bridge(std::optional<std::string> product, std::optional<std::string> serial) {
    sim::UsbIdentity usb;
    usb.product = std::move(product);
    usb.serial = std::move(serial);
    return usb;
}

const PortQuestions kAll{.line = true, .bridge = true, .latch = true, .attachment = true};

const PortCase kCases[] = {
    {"FreePortAndWhatItsBridgeSays", kCom, bridge("Vantrel USB-UART Controller", "0042"),
     Setup::None, kAll,
     "COM3 COM3/tty line=free product=Vantrel USB-UART Controller serial=0042 latch=writable "
     "attachment=yes"},
    {"OnlyTheLineWhenNothingMoreIsAsked",
     kCom,
     bridge("Vantrel USB-UART Controller", "0001"),
     Setup::None,
     {},
     "COM3 COM3/tty line=free product=- serial=- latch=not-asked attachment=-"},
    {"HeldByAnotherProgram", kCom, bridge("Vantrel USB-UART Controller", "0001"), Setup::HoldLine,
     kAll, "COM3 COM3/tty line=held (with words) product=- serial=- latch=writable attachment=yes"},
    {"AbsentPort", 7, bridge("Vantrel USB-UART Controller", "0001"), Setup::None, kAll,
     "COM7 COM7/tty line=absent (with words) product=- serial=- latch=writable attachment=-"},
    {"NoPermissionOnTheLine", kCom, bridge("Vantrel USB-UART Controller", "0001"), Setup::CloseNode,
     kAll,
     "COM3 COM3/tty line=no-access (with words) product=- serial=- latch=writable "
     "attachment=yes"},
    {"BridgeWithoutProductString", kCom, bridge(std::nullopt, "0001"), Setup::None, kAll,
     "COM3 COM3/tty line=free product=- serial=0001 latch=writable attachment=yes"},
    {"BridgeWithoutSerialNumber", kCom, bridge("Vantrel USB-UART Controller", std::nullopt),
     Setup::None, kAll,
     "COM3 COM3/tty line=free product=Vantrel USB-UART Controller serial=- latch=writable "
     "attachment=yes"},
    // Only the low 16 bits of the number count, as in every export.
    {"TheLow16BitsNameThePort", 0x10000 + kCom, bridge("Vantrel USB-UART Controller", "0001"),
     Setup::None, kAll,
     "COM3 COM3/tty line=free product=Vantrel USB-UART Controller serial=0001 latch=writable "
     "attachment=yes"},
};

// The case in a child that is an ordinary user; its report, or why it could not ask.
std::string askAsUser(const PortCase& c) {
    int pipe[2];
    if (::pipe(pipe) != 0) return "no pipe";
    const auto child = test::runInChild([&] {
        ::close(pipe[0]);
        const auto say = [&](const std::string& text) {
            const ssize_t n = ::write(pipe[1], text.data(), text.size());
            return n == static_cast<ssize_t>(text.size()) ? 0 : 64;
        };
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            return say("cannot become nobody");
        char tmpl[] = "/tmp/port-report-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) return say("no folder");
        const std::string own = tmpl;
        std::string text;
        {
            sim::VirtualBus bus(own + "/bus");
            bus.exportEnv();
            sim::LoggerConfig config;
            config.com = kCom;
            config.usb = c.usb;
            bus.addLogger(config);
            const fs::path line = fs::read_symlink(bus.dir() + "/COM3/tty");
            int holder = -1;
            if (c.setup == Setup::HoldLine) {
                // Another program holding the line the way the libraries do.
                holder = ::open(line.c_str(), O_RDWR | O_NOCTTY);
                if (holder < 0 || ::flock(holder, LOCK_EX | LOCK_NB) != 0)
                    return say("cannot hold the line");
            }
            if (c.setup == Setup::CloseNode && ::chmod(line.c_str(), 0) != 0)
                return say("cannot close the node");
            text = describe(AskPort(c.asked, c.what), bus.dir());
            if (holder >= 0) ::close(holder);
        }
        std::error_code ec;
        fs::remove_all(own, ec);
        return say(text);
    });
    ::close(pipe[1]);
    std::string got;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) got.append(buffer, n);
    ::close(pipe[0]);
    return child.exit == 0 ? got : got + " (" + child.describe() + ")";
}

class PortReportCase : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortReportCase, SaysWhatIsBehindThePort) {
    EXPECT_EQ(askAsUser(GetParam()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PortReportCase, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

// Discovery's order: the ports of each logger product id in turn (0xDE00, then 0xDE10),
// ascending within each; a bridge of another product is no logger's. The walk stops where the
// visitor says and names that port.
TEST(LoggerPorts, AreVisitedInDiscoveryOrderUntilTheVisitorStops) {
    sim::VirtualBus bus;
    bus.exportEnv();
    const auto add = [&](int com, std::uint16_t pid) {
        sim::LoggerConfig config;
        config.com = com;
        config.usb.pid = pid;
        bus.addLogger(config);
    };
    add(2, 0xDE10);
    add(9, 0xDE00);
    add(4, 0x0500);
    add(5, 0xDE00);
    std::vector<int> seen;
    EXPECT_EQ(ForEachLoggerPort([&](int port) {
                  seen.push_back(port);
                  return false;
              }),
              0);
    EXPECT_EQ(seen, (std::vector<int>{5, 9, 2}));
    seen.clear();
    EXPECT_EQ(ForEachLoggerPort([&](int port) {
                  seen.push_back(port);
                  return port == 9;
              }),
              9);
    EXPECT_EQ(seen, (std::vector<int>{5, 9}));
    ::unsetenv("KELVRA_VBUS");
}

}  // namespace
}  // namespace kelvra::app
