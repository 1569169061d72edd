// A real CP210x bridge on Linux: its USB strings from sysfs, and its latch pins through a vendor
// request on the USB device that sysfs names by bus and device number. Control transfers to the
// device need no claimed interface, so the kernel's tty driver stays bound while the latch is
// written.
#include <libusb.h>

#include <chrono>

#include "common/bytes.h"
#include "platform/detail.h"
#include "platform/posix/sysfs.h"

namespace kelvra::platform {
namespace posix {
namespace {

using detail::readFirstLine;
using detail::setLastError;

// CP210x "write latch": bmRequestType vendor/host-to-device/device, bRequest 0xFF,
// wValue 0x37E1, wIndex = latch byte << 8 | mask byte, no data stage.
constexpr std::uint8_t kRequestType = 0x40;
constexpr std::uint8_t kVendorRequest = 0xFF;
constexpr std::uint16_t kWriteLatch = 0x37E1;
constexpr std::chrono::milliseconds kTransferLimit{1000};

class UsbLatch final : public LatchControl {
public:
    UsbLatch(libusb_context* ctx, libusb_device_handle* dev) : ctx_(ctx), dev_(dev) {}
    ~UsbLatch() override {
        libusb_close(dev_);
        libusb_exit(ctx_);
    }
    UsbLatch(const UsbLatch&) = delete;
    UsbLatch& operator=(const UsbLatch&) = delete;

    int write(std::uint16_t mask, std::uint16_t word) override {
        const auto index = static_cast<std::uint16_t>(((word & 0xFF) << 8) | (mask & 0xFF));
        const int r = libusb_control_transfer(dev_, kRequestType, kVendorRequest, kWriteLatch,
                                              index, nullptr, 0, ms(kTransferLimit));
        if (r < 0) {
            setLastError(std::string("latch write: ") + libusb_strerror(r));
            return -1;
        }
        return 0;
    }

private:
    libusb_context* ctx_;
    libusb_device_handle* dev_;
};

std::optional<int> readNumber(const std::string& path) {
    const auto line = readFirstLine(path);
    if (!line || line->empty()) return std::nullopt;
    try {
        return std::stoi(*line);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

std::unique_ptr<LatchControl> openUsbLatch(const std::string& usbDeviceDir) {
    const auto bus = readNumber(usbDeviceDir + "/busnum");
    const auto address = readNumber(usbDeviceDir + "/devnum");
    if (!bus || !address) return nullptr;

    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) != 0) {
        setLastError("latch: USB access is not available");
        return nullptr;
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(ctx, &list);
    libusb_device_handle* handle = nullptr;
    int openResult = LIBUSB_ERROR_NOT_FOUND;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* d = list[i];
        if (libusb_get_bus_number(d) == *bus && libusb_get_device_address(d) == *address) {
            openResult = libusb_open(d, &handle);
            break;
        }
    }
    if (list) libusb_free_device_list(list, 1);
    if (openResult != 0 || handle == nullptr) {
        setLastError(std::string("latch: cannot open the USB device (") +
                     libusb_strerror(openResult) + ")");
        libusb_exit(ctx);
        return nullptr;
    }
    return std::make_unique<UsbLatch>(ctx, handle);
}

}  // namespace posix

namespace detail {

int systemBridgeString(SerialHandle handle, BridgeString which, std::string& out) {
    const std::string usb = posix::usbDeviceDirOfHandle(handle);
    if (usb.empty()) return -1;
    const auto value =
        readFirstLine(usb + (which == BridgeString::Product ? "/product" : "/serial"));
    if (!value) return -1;
    out = *value;
    return 0;
}

std::unique_ptr<LatchControl> openSystemLatch(SerialHandle handle) {
    const std::string usb = posix::usbDeviceDirOfHandle(handle);
    if (usb.empty()) return nullptr;
    return withFreshConnectionRetry(posix::openUsbLatch(usb),
                                    [usb] { return posix::openUsbLatch(usb); });
}

}  // namespace detail
}  // namespace kelvra::platform
