// The bridge's /dev/bus/usb node as the kernel's usbfs shows it to libusb: control URBs are
// submitted and reaped through ioctls. It takes the CP210x latch write (vendor request 0xFF,
// value 0x37E1, index = latch byte << 8 | mask byte) and hands it to the simulated logger's bridge
// channel; every other request stalls, as on a real bridge.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace kelvra::hw::test {

class UsbNode {
public:
    // controlPort: the logger's bridge channel on loopback; 0 for a bridge with no logger.
    UsbNode(UMockdevTestbed* testbed, std::string devNode, std::uint16_t controlPort);
    ~UsbNode();
    UsbNode(const UsbNode&) = delete;
    UsbNode& operator=(const UsbNode&) = delete;

    void refuse(bool on) { refuse_ = on; }
    int strayRequests() const { return stray_; }

private:
    static int onIoctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client, void* self);
    bool handle(UMockdevIoctlClient* client);
    // URB status of one control request: 0 done, -EPIPE stalled.
    int control(const std::uint8_t* setup);
    bool forwardLatch(std::uint16_t mask, std::uint16_t word) const;

    UMockdevTestbed* testbed_;
    std::string devNode_;
    std::uint16_t controlPort_;
    UMockdevIoctlBase* base_ = nullptr;
    std::atomic<bool> refuse_{false};
    std::atomic<int> stray_{0};
    std::mutex mutex_;
    std::deque<UMockdevIoctlData*> reapable_;  // completed URBs, one reference each
};

// A tty node of the test bed whose ioctls reach the pseudo-terminal behind it: line settings,
// TIOCEXCL, queue sizes behave as on the kernel's tty (the test bed's default answers none).
class TtyPassThrough {
public:
    TtyPassThrough(UMockdevTestbed* testbed, std::string devNode);
    ~TtyPassThrough();
    TtyPassThrough(const TtyPassThrough&) = delete;
    TtyPassThrough& operator=(const TtyPassThrough&) = delete;

private:
    static int onIoctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client, void* self);

    UMockdevTestbed* testbed_;
    std::string devNode_;
    UMockdevIoctlBase* base_ = nullptr;
};

}  // namespace kelvra::hw::test
