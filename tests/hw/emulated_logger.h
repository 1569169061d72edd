// Loggers on emulated USB hardware: a umockdev test bed holds the bridge as a USB device (sysfs
// attributes, /dev/bus/usb node answering control transfers) with a ttyUSB child whose /dev node
// is the test bed's pseudo-terminal, and a simulated logger serves the other end of that terminal.
// The libraries under test see only /sys, /dev and usbfs; no virtual bus is set.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "sim/sim.h"

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace kelvra::hw::test {

class UsbNode;
class TtyPassThrough;

// One CP210x-style bridge: its USB identity and where it sits.
struct Bridge {
    int tty = 0;  // ttyUSB<tty>, that is COM tty+1
    std::uint16_t vid = 0x0ccf;
    std::uint16_t pid = 0xde10;
    std::optional<std::string> product = std::string("Vantrel USB-UART Controller");
    std::optional<std::string> serial = std::string("0001");
    int bus = 1;
    int address = 0;  // 0: tty + 2
};

class EmulatedBus {
public:
    EmulatedBus();
    ~EmulatedBus();
    EmulatedBus(const EmulatedBus&) = delete;
    EmulatedBus& operator=(const EmulatedBus&) = delete;

    // A bridge with a simulated logger behind its tty; the USB node answers the latch request.
    sim::Logger& addLogger(const Bridge& bridge, sim::LoggerConfig config = {});
    // A bridge whose tty exists but where nothing answers and whose USB node knows no request.
    void addForeignPort(const Bridge& bridge);
    // A bridge whose interface no driver took: its USB device and interface are in /sys, with no
    // usb-serial port, no tty and no node. Returns the interface's DEVPATH (/sys not included).
    std::string addUnboundBridge(const Bridge& bridge);
    // The test bed's folder: /sys and /dev of the emulated system lie under it.
    const std::string& root() const { return root_; }

    // The USB node stalls every request from now on (a bridge refusing the latch write).
    void refuseLatch(int tty, bool refuse);
    // Control requests the USB node received that it did not take for the latch write.
    int strayRequests(int tty) const;

    // The /dev/ttyUSB<tty> node disappears (a bridge whose driver did not bind).
    void removeTtyNode(int tty);
    // The terminal behind /dev/ttyUSB<tty> is not accessible to the caller (mode 0).
    void denyTtyNode(int tty);
    // The bridge's /dev/bus/usb node is not accessible to the caller (no udev rule for it).
    void denyUsbNode(int tty);
    // The bridge leaves the bus: the line hangs up, its sysfs folders and nodes go away.
    void unplug(int tty);

    std::string ttyNode(int tty) const { return "/dev/ttyUSB" + std::to_string(tty); }

private:
    struct Port {
        std::string usbPath;  // sysfs folder of the USB device
        std::string ttyPath;  // sysfs folder of the tty
        std::string ptsPath;  // the terminal the /dev node points at
        std::string usbNode;  // /dev/bus/usb/BBB/DDD
        int master = -1;      // test bed's master descriptor (owned by the test bed)
        std::unique_ptr<UsbNode> node;
        std::unique_ptr<TtyPassThrough> ttyNode, ptsNode;
    };
    Port& addBridge(const Bridge& bridge);
    Port& port(int tty);
    const Port& port(int tty) const;

    UMockdevTestbed* testbed_ = nullptr;
    std::string root_;
    sim::VirtualBus sims_;  // owns the simulated loggers; its folder is never exported
    std::map<int, Port> ports_;
};

// The processes' environment is the test bed's only while the umockdev preload library is
// loaded; tests call this first and re-run themselves under umockdev-wrapper when it is not.
bool inEmulation();

}  // namespace kelvra::hw::test
