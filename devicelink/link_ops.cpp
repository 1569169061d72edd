// The real link library behind the transport's seam, and the plain calls over whichever is in
// place.
#include "devicelink/link_ops.h"

#include <algorithm>
#include <atomic>

#include "VxBrenloUsbSerialEx.h"
#include "platform/serial.h"

namespace kelvra::link {

namespace {

constexpr LinkOps kRealLinkOps{
    VxBrenloUsbSerialEx_OpenComm,     VxBrenloUsbSerialEx_FlushComm, VxBrenloUsbSerialEx_WriteComm,
    VxBrenloUsbSerialEx_ReadCommWait, VxBrenloUsbSerialEx_CloseComm,
};

constinit std::atomic<const LinkOps*> g_link{&kRealLinkOps};

}  // namespace

const LinkOps& RealLinkOps() { return kRealLinkOps; }
const LinkOps& Link() { return *g_link.load(); }
void SetLinkOpsForTest(const LinkOps* ops) { g_link.store(ops != nullptr ? ops : &kRealLinkOps); }

int WriteBytes(std::uint32_t handle, const std::uint8_t* data, std::size_t count) {
    return Link().write(handle, data, static_cast<unsigned int>(count));
}

std::size_t ReadBytes(std::uint32_t handle, std::uint32_t limitMs, std::uint8_t* buffer,
                      std::size_t count, std::uint32_t stepMs) {
    const int got = Link().read(handle, limitMs, buffer, static_cast<unsigned int>(count), stepMs);
    if (got <= 0) {
        return 0;
    }
    return std::min(static_cast<std::size_t>(got), count);
}

void ClosePort(std::uint32_t handle) { Link().close(handle); }

void PauseOpen(std::uint32_t ms) { platform::serialPause(ms); }

}  // namespace kelvra::link
