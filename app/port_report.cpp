// The one answer to "what is behind COM n" (port_report.h), on the platform layer and the
// programs' layer (the latch check).
#include "app/port_report.h"

#include "KelvraPlatform.h"
#include "common/ports.h"
#include "platform/hostos/latch_access.h"
#include "platform/bridge.h"
#include "platform/discovery.h"
#include "platform/serial.h"

namespace kelvra::app {
namespace {

// Codes without a case of their own end as Failed; the raw number stays in `lineCode`.
PortReport::Line lineOf(int opened) {
    switch (opened) {
        case platform::kSerialOk:
            return PortReport::Line::Free;
        case platform::kSerialBusy:
            return PortReport::Line::Held;
        case platform::kSerialNoSuchPort:
            return PortReport::Line::Absent;
        case platform::kSerialNoAccess:
            return PortReport::Line::NoAccess;
        default:
            return PortReport::Line::Failed;
    }
}

// An unlisted result becomes Unknown, never NotAsked, which is left to mean that the caller did
// not ask.
PortReport::Latch latchOf(int access) {
    switch (access) {
        case hostos::kLatchWritable:
            return PortReport::Latch::Writable;
        case hostos::kLatchNoAccess:
            return PortReport::Latch::NoAccess;
        default:
            return PortReport::Latch::Unknown;
    }
}

// A nonzero result from `read` gives nullopt, so a string that reads as empty stays distinct from
// one that could not be read.
std::optional<std::string> bridgeString(int (*read)(platform::SerialHandle, std::string&),
                                        platform::SerialHandle handle) {
    std::string text;
    if (read(handle, text) != 0) return std::nullopt;
    return text;
}

}  // namespace

PortReport AskPort(int port, const PortQuestions& what) {
    PortReport report;
    report.port = ComNumber(port);
    report.device = platform::serialDevicePath(port);
    // Asking for `bridge` alone fills `line` and `lineCode` too, since the strings need an open
    // handle.
    if (what.line || what.bridge) {
        platform::SerialHandle handle = platform::kInvalidHandle;
        report.lineCode = platform::serialOpen(port, platform::LineSettings{}, handle);
        report.line = lineOf(report.lineCode);
        // The strings must be read before the close ends the handle; if either read fails, the
        // line still counts as Free.
        if (report.lineCode == platform::kSerialOk) {
            if (what.bridge) {
                report.product = bridgeString(platform::bridgeProductString, handle);
                report.serial = bridgeString(platform::bridgeSerialNumber, handle);
            }
            platform::serialClose(handle);
        } else {
            // The process's last error, read at once: the open's own words.
            report.lineError = KelvraPlatform_LastErrorText();
        }
    }
    // Asked after the line is closed again, and whether or not it opened.
    if (what.latch)
        report.latch = latchOf(hostos::latchAccess(port, kLoggerVendorId, report.latchNode));
    if (what.attachment) report.attachment = platform::portAttachment(ComNumber(port));
    return report;
}

int ForEachLoggerPort(const std::function<bool(int port)>& visit) {
    for (const std::uint16_t pid : kLoggerProductIds) {
        // A fresh list for each product id; a failed discovery skips that id alone, so a result of
        // 0 can also mean that discovery failed.
        platform::PortFlags listed{};
        if (platform::listUsbPorts(kLoggerVendorId, pid, listed) != platform::kDiscoveryOk)
            continue;
        // Flags count from 0 and ports from 1: COM3 is `listed[2]`. No port is numbered 0, which
        // leaves 0 free for "none accepted".
        for (int port = 1; port <= kHighestCom; ++port)
            if (listed[static_cast<std::size_t>(port - 1)] && visit(port)) return port;
    }
    return 0;
}

}  // namespace kelvra::app
