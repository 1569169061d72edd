// The virtual bus folder: COM<n>/ per logger with the `tty` link, the `usb` identity and the
// `bridge` control-channel address that the platform layer reads under $KELVRA_VBUS, and the
// `attach` line that, like a USB device number, is new on every attachment, so a watcher that
// looks only now and then tells a logger swapped between two looks from the one it saw. A port's
// folder is filled under a temporary name and renamed into place, so a reader never sees half.
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "sim/logger.h"
#include "sim/sim.h"

namespace kelvra::sim {

namespace fs = std::filesystem;

struct VirtualBus::Impl {
    std::string dir;
    bool ownsDir = false;
    std::map<int, std::unique_ptr<detail::SimLogger>> ports;
    // Unplugged loggers stay alive so that references to them (transcript, flash) stay valid.
    std::vector<std::unique_ptr<detail::SimLogger>> unplugged;
    unsigned attachments = 0;

    fs::path portDir(int com) const { return fs::path(dir) / ("COM" + std::to_string(com)); }
    detail::SimLogger& add(const LoggerConfig& config, bool silent);
};

namespace {

// Pads to four digits, so 0xccf becomes "0ccf"; a 16-bit value needs at most four digits and the
// terminator, which fit in the buffer.
std::string hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

// A failed open leaves the stream in a failed state, so the one check after the write covers both.
void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

detail::SimLogger& VirtualBus::Impl::add(const LoggerConfig& config, bool silent) {
    if (config.com < 1 || config.com > kHighestCom) {
        throw std::invalid_argument("COM number out of range 1.." + std::to_string(kHighestCom) +
                                    ": " + std::to_string(config.com));
    }
    if (ports.count(config.com) != 0) {
        throw std::invalid_argument("COM" + std::to_string(config.com) + " is already on the bus");
    }
    auto logger = std::make_unique<detail::SimLogger>(config, silent);

    std::string usb = "vid=" + hex4(config.usb.vid) + "\npid=" + hex4(config.usb.pid) + "\n";
    if (config.usb.product) usb += "product=" + *config.usb.product + "\n";
    if (config.usb.serial) usb += "serial=" + *config.usb.serial + "\n";

    const fs::path final = portDir(config.com);
    const fs::path staging = fs::path(dir) / (".COM" + std::to_string(config.com) + ".new");
    fs::remove_all(staging);
    fs::create_directories(staging);
    fs::create_symlink(logger->slavePath(), staging / "tty");
    writeFile(staging / "usb", usb);
    writeFile(staging / "bridge", "tcp 127.0.0.1 " + std::to_string(logger->controlPort()) + "\n");
    // Unique beyond this bus too: a simulator started anew on the same folder numbers afresh.
    writeFile(staging / "attach",
              std::to_string(::getpid()) + "." + std::to_string(++attachments) + "\n");
    fs::remove_all(final);  // a stale folder of an earlier run
    fs::rename(staging, final);

    auto& ref = *logger;
    ports.emplace(config.com, std::move(logger));
    return ref;
}

namespace {

// A new private folder in $TMPDIR, or in /tmp when $TMPDIR is unset, missing or not writable.
std::string makeBusFolder() {
    std::vector<std::string> bases;
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && *tmp == '/') bases.emplace_back(tmp);
    bases.emplace_back("/tmp");
    std::string error;
    for (const std::string& base : bases) {
        std::string pattern = base + "/kelvra-vbus-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) return pattern;
        error = "cannot make a bus folder in " + base + ": " + std::strerror(errno);
    }
    throw std::runtime_error(error);
}

}  // namespace

VirtualBus::VirtualBus(std::string dir) : impl_(std::make_unique<Impl>()) {
    if (dir.empty()) {
        impl_->dir = makeBusFolder();
        impl_->ownsDir = true;
    } else {
        fs::create_directories(dir);
        impl_->dir = fs::absolute(dir).string();
    }
}

// The removals use the error_code overloads, as a destructor must not throw. A folder given by the
// caller stays, minus the port folders; only one made by mkdtemp is deleted whole.
VirtualBus::~VirtualBus() {
    std::error_code ec;
    for (auto& [com, logger] : impl_->ports) {
        logger->shutdown();
        fs::remove_all(impl_->portDir(com), ec);
    }
    impl_->ports.clear();
    impl_->unplugged.clear();
    if (impl_->ownsDir) fs::remove_all(impl_->dir, ec);
}

const std::string& VirtualBus::dir() const { return impl_->dir; }

void VirtualBus::exportEnv() const { ::setenv("KELVRA_VBUS", impl_->dir.c_str(), 1); }

Logger& VirtualBus::addLogger(const LoggerConfig& config) { return impl_->add(config, false); }

void VirtualBus::addSilentPort(int com, const UsbIdentity& usb) {
    LoggerConfig config;
    config.com = com;
    config.usb = usb;
    config.flashSize = 0;
    impl_->add(config, true);
}

// Does nothing for a port that is not on the bus. The folder disappears before the terminal
// closes, so a reader does not find an entry whose tty is already dead.
void VirtualBus::unplug(int com) {
    const auto it = impl_->ports.find(com);
    if (it == impl_->ports.end()) return;
    std::error_code ec;
    fs::remove_all(impl_->portDir(com), ec);
    it->second->shutdown();
    impl_->unplugged.push_back(std::move(it->second));
    impl_->ports.erase(it);
}

// Searches from the back, so the latest logger unplugged from this port supplies the flash. The
// old object stays in the list, and references to it go on showing the old transcript. Throws
// through add() when the port is taken again.
Logger& VirtualBus::replug(int com) {
    auto& gone = impl_->unplugged;
    for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
        if ((*it)->com() != com) continue;
        auto& logger = impl_->add((*it)->config(), false);
        logger.restoreFlash((*it)->flash(), (*it)->firmwareIntact());
        return logger;
    }
    throw std::invalid_argument("no logger was unplugged from COM" + std::to_string(com));
}

Logger* VirtualBus::logger(int com) {
    const auto it = impl_->ports.find(com);
    return it == impl_->ports.end() ? nullptr : it->second.get();
}

}  // namespace kelvra::sim
