// What a COM number has behind it now, asked in one place for every face and tool: whether its
// line opens or is held by another program, what its bridge reports, whether this user may reach
// the bridge's latch, and which attachment of the device it is. kelvra's ports, doctor, update
// and station and the updater's own connection check all ask here.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kelvra::app {

// What to find out. Each answer costs something (an exclusive open of the line, a look through
// the USB device tree), so a caller asks only for what it uses; `bridge` opens the line too.
struct PortQuestions {
    bool line = true;         // open the line exclusively and close it again
    bool bridge = false;      // read the bridge's product string and serial number in that open
    bool latch = false;       // whether this user may write the bridge's latch pins
    bool attachment = false;  // the mark of this attachment of the device
};

struct PortReport {
    int port = 0;
    std::string device;  // the line's device node (/dev/ttyUSB0, \\.\COM1, a virtual bus's tty)

    // What an exclusive open of the line gave (with `line` asked; else NotAsked).
    enum class Line {
        NotAsked,
        Free,      // it opened (and was closed again)
        Held,      // another program holds it (flashmere, another kelvra, a terminal program)
        Absent,    // no device answers to the number
        NoAccess,  // this user may not open the device node (its permissions)
        Failed,    // there, but it cannot be set up
    };
    Line line = Line::NotAsked;
    int lineCode = 0;       // the serial layer's result of the open
    std::string lineError;  // why it did not open, in the platform layer's words

    // The bridge's USB strings, read while the line was open; empty where a string cannot be
    // read (or the line did not open).
    std::optional<std::string> product, serial;

    // Whether this user may write the bridge's latch pins (with `latch` asked).
    enum class Latch { NotAsked, Writable, NoAccess, Unknown };
    Latch latch = Latch::NotAsked;
    std::string latchNode;  // with NoAccess: the USB device node this user may not open

    // What tells this attachment from the next one on the same port (with `attachment` asked);
    // empty when the port has no device now or the system keeps no such mark.
    std::string attachment;

    bool Held() const { return line == Line::Held; }
};

// The answers to `what` for COM `port` (only its low 16 bits count).
PortReport AskPort(int port, const PortQuestions& what = {});

// Calls `visit` with each COM number that discovery lists for a logger's bridge now, without
// opening any line: the ports of each of the loggers' product ids in turn (each discovery asked
// just before its ports are visited), ascending within each, until `visit` returns true. The port
// it stopped at, or 0.
int ForEachLoggerPort(const std::function<bool(int port)>& visit);

}  // namespace kelvra::app
