// usbfs as libusb drives it on Linux: GET_CAPABILITIES when the device is opened, then per
// control transfer one SUBMITURB (setup packet first in the URB's buffer) and REAPURBNDELAY
// calls until the URB comes back with its status. The URB completes at once; the latch write
// takes the round trip to the simulated bridge first.
#include "tests/hw/usb_node.h"

#include <arpa/inet.h>
#include <linux/usbdevice_fs.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <umockdev.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <stdexcept>

namespace kelvra::hw::test {
namespace {

// Together with a zero-length data stage, these three values identify the only control request
// control() accepts. The request type, the request byte and the 16-bit value must all match, and
// the latch bits travel in the index field.
constexpr std::uint8_t kVendorOut = 0x40;
constexpr std::uint8_t kVendorRequest = 0xFF;
constexpr std::uint16_t kWriteLatch = 0x37E1;
constexpr std::size_t kSetupSize = 8;

// Setup packets carry their 16-bit fields low byte first whatever the host's order, so bytes E1 37
// give 0x37E1.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// The pointer-sized argument resolved to the memory it points at.
UMockdevIoctlData* resolve(UMockdevIoctlData* data, std::size_t offset, std::size_t length) {
    GError* error = nullptr;
    UMockdevIoctlData* out = umockdev_ioctl_data_resolve(data, offset, length, &error);
    if (error) g_error_free(error);
    return out;
}

// A handler object on `devNode` whose ioctls go to `callback`.
UMockdevIoctlBase* attach(UMockdevTestbed* testbed, const std::string& devNode, GCallback callback,
                          void* self) {
    UMockdevIoctlBase* base = umockdev_ioctl_base_new();
    g_signal_connect(base, "handle-ioctl", callback, self);
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed, devNode.c_str(), base, &error)) {
        const std::string why = error ? error->message : "unknown";
        if (error) g_error_free(error);
        g_object_unref(base);
        throw std::runtime_error("cannot attach an ioctl handler to " + devNode + ": " + why);
    }
    return base;
}

}  // namespace

UsbNode::UsbNode(UMockdevTestbed* testbed, std::string devNode, std::uint16_t controlPort)
    : testbed_(testbed), devNode_(std::move(devNode)), controlPort_(controlPort) {
    base_ = attach(testbed_, devNode_, G_CALLBACK(&UsbNode::onIoctl), this);
}

UsbNode::~UsbNode() {
    // Detach first, so that the node no longer leads to this object when its state goes. URBs
    // submitted but never reaped still hold their reference and are released here.
    umockdev_testbed_detach_ioctl(testbed_, devNode_.c_str(), nullptr);
    g_object_unref(base_);
    std::lock_guard lock(mutex_);
    for (auto* urb : reapable_) g_object_unref(urb);
}

int UsbNode::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    return static_cast<UsbNode*>(self)->handle(client) ? TRUE : FALSE;
}

// Returns true once the request has been completed, even with an errno for the client, and false
// when the client's memory could not be resolved and nothing was completed.
bool UsbNode::handle(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);

    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            UMockdevIoctlData* caps = resolve(arg, 0, sizeof(std::uint32_t));
            if (!caps) return false;
            *reinterpret_cast<std::uint32_t*>(caps->data) = 0;
            g_object_unref(caps);
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        }
        case USBDEVFS_SUBMITURB: {
            UMockdevIoctlData* urbData = resolve(arg, 0, sizeof(usbdevfs_urb));
            if (!urbData) return false;
            auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
            // control() reads all eight setup bytes unchecked, so a shorter buffer must be turned
            // away here.
            if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->buffer_length < int{kSetupSize}) {
                // A bridge with its tty driver bound: bulk and interrupt endpoints are not ours.
                g_object_unref(urbData);
                umockdev_ioctl_client_complete(client, -1, EBUSY);
                return true;
            }
            UMockdevIoctlData* buffer = resolve(urbData, offsetof(usbdevfs_urb, buffer),
                                                static_cast<std::size_t>(urb->buffer_length));
            if (!buffer) {
                g_object_unref(urbData);
                return false;
            }
            // A stall is reported only in the URB's status: the submit ioctl itself still
            // succeeds, and the client learns of -EPIPE when it reaps.
            urb->status = control(buffer->data);
            urb->actual_length = 0;
            g_object_unref(buffer);
            {
                std::lock_guard lock(mutex_);
                reapable_.push_back(urbData);  // keeps the reference
            }
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        }
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY: {
            UMockdevIoctlData* done = nullptr;
            {
                // The lock covers only the queue. Taking the front entry moves its reference to
                // `done`, and URBs come back in the order they were submitted.
                std::lock_guard lock(mutex_);
                if (!reapable_.empty()) {
                    done = reapable_.front();
                    reapable_.pop_front();
                }
            }
            if (!done) {
                umockdev_ioctl_client_complete(client, -1, EAGAIN);
                return true;
            }
            UMockdevIoctlData* slot = resolve(arg, 0, sizeof(void*));
            // Writes the address of the client's own URB into its pointer slot, which is how the
            // client recognises the finished transfer.
            const bool ok = slot && umockdev_ioctl_data_set_ptr(slot, 0, done);
            if (slot) g_object_unref(slot);
            g_object_unref(done);
            if (!ok) return false;
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        }
        case USBDEVFS_DISCARDURB:
            // Every URB completes at submission, so there is never one left to discard.
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return true;
        default:
            umockdev_ioctl_client_complete(client, -1, ENOTTY);
            return true;
    }
}

// Index 0x0203, for example, splits into mask 0x03 and latch word 0x02 and is forwarded as "LATCH
// 3 2". A latch write turned down by refuse_ or by the bridge channel stalls too but does not
// count as stray.
int UsbNode::control(const std::uint8_t* setup) {
    const std::uint8_t type = setup[0];
    const std::uint8_t request = setup[1];
    const std::uint16_t value = le16(setup + 2);
    const std::uint16_t index = le16(setup + 4);
    const std::uint16_t length = le16(setup + 6);
    const bool latch =
        type == kVendorOut && request == kVendorRequest && value == kWriteLatch && length == 0;
    if (!latch) {
        ++stray_;
        return -EPIPE;
    }
    if (refuse_) return -EPIPE;
    const auto mask = static_cast<std::uint16_t>(index & 0xFF);
    const auto word = static_cast<std::uint16_t>(index >> 8);
    return forwardLatch(mask, word) ? 0 : -EPIPE;
}

// Opens a fresh connection for each latch write and waits for the one-line answer, so the latch
// has been acknowledged before the URB is queued as complete. True only if that answer starts with
// "OK"; a missing port, a socket error or a timeout gives false.
bool UsbNode::forwardLatch(std::uint16_t mask, std::uint16_t word) const {
    if (controlPort_ == 0) return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Two seconds per socket call, so that a silent bridge channel cannot hang the ioctl.
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(controlPort_);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        char line[32];
        const int n =
            std::snprintf(line, sizeof line, "LATCH %x %x\n", unsigned{mask}, unsigned{word});
        // MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE that would end
        // the test program.
        if (::send(fd, line, static_cast<std::size_t>(n), MSG_NOSIGNAL) == n) {
            std::string answer;
            char c = 0;
            while (answer.size() < 128 && ::recv(fd, &c, 1, 0) == 1 && c != '\n') answer += c;
            ok = answer.rfind("OK", 0) == 0;
        }
    }
    ::close(fd);
    return ok;
}

TtyPassThrough::TtyPassThrough(UMockdevTestbed* testbed, std::string devNode)
    : testbed_(testbed), devNode_(std::move(devNode)) {
    base_ = attach(testbed_, devNode_, G_CALLBACK(&TtyPassThrough::onIoctl), this);
}

TtyPassThrough::~TtyPassThrough() {
    umockdev_testbed_detach_ioctl(testbed_, devNode_.c_str(), nullptr);
    g_object_unref(base_);
}

int TtyPassThrough::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void*) {
    int err = 0;
    GError* error = nullptr;
    // Runs the ioctl for real in the client's process. A failing ioctl is still a result, passed
    // on with its errno; `error` is set only when it could not be run at all, and then the request
    // is reported as unhandled.
    const int result = umockdev_ioctl_client_execute(client, &err, &error);
    if (error) {
        g_error_free(error);
        return FALSE;
    }
    umockdev_ioctl_client_complete(client, result, err);
    return TRUE;
}

}  // namespace kelvra::hw::test
