// udev's device events through libudev's monitor (the "udev" source, after udev has made the
// nodes and applied the rules), waited for with poll. Built without libudev, or where the monitor
// cannot be had, the watch only waits.
#include "platform/hostos/hotplug.h"

#include <poll.h>
#include <unistd.h>

#include <thread>

#if KELVRA_HAVE_LIBUDEV
#include <libudev.h>
#endif

namespace kelvra::hostos {

struct HotplugWatch::Impl {
#if KELVRA_HAVE_LIBUDEV
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
#endif
    int fd = -1;
};

HotplugWatch::HotplugWatch() : impl_(std::make_unique<Impl>()) {
#if KELVRA_HAVE_LIBUDEV
    // Without the udev daemon (a container, a chroot) no event ever comes.
    if (::access("/run/udev/control", F_OK) != 0) return;
    impl_->context = udev_new();
    if (impl_->context == nullptr) return;
    impl_->monitor = udev_monitor_new_from_netlink(impl_->context, "udev");
    if (impl_->monitor == nullptr ||
        udev_monitor_filter_add_match_subsystem_devtype(impl_->monitor, "usb", nullptr) < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(impl_->monitor, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(impl_->monitor) < 0) {
        if (impl_->monitor != nullptr) udev_monitor_unref(impl_->monitor);
        impl_->monitor = nullptr;
        return;
    }
    impl_->fd = udev_monitor_get_fd(impl_->monitor);
#endif
}

HotplugWatch::~HotplugWatch() {
#if KELVRA_HAVE_LIBUDEV
    if (impl_->monitor != nullptr) udev_monitor_unref(impl_->monitor);
    if (impl_->context != nullptr) udev_unref(impl_->context);
#endif
}

bool HotplugWatch::listening() const { return impl_->fd >= 0; }

bool HotplugWatch::wait(std::chrono::milliseconds limit) {
    if (impl_->fd < 0) {
        std::this_thread::sleep_for(limit);
        return false;
    }
    pollfd p{impl_->fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(limit.count()));
    if (ready <= 0) return false;
#if KELVRA_HAVE_LIBUDEV
    // Take every event now waiting: the caller scans once for all of them.
    for (;;) {
        udev_device* device = udev_monitor_receive_device(impl_->monitor);
        if (device == nullptr) break;
        udev_device_unref(device);
        pollfd more{impl_->fd, POLLIN, 0};
        if (::poll(&more, 1, 0) <= 0) break;
    }
#endif
    return true;
}

}  // namespace kelvra::hostos
