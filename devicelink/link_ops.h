// The link library (libVxBrenloUsbSerialEx) as the transport calls it, and the seam where tests
// put their own functions in place (to count opens or make a flush fail); everything else uses
// the real exports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "KelvraExport.h"

namespace kelvra::link {

// The calling convention is the link library's (__stdcall on 32-bit Windows), so the real
// exports fit and a test's replacements are declared the same way.
struct LinkOps {
    int(KELVRA_CALL* open)(int port, unsigned int rxQueue, unsigned int txQueue, unsigned int baud,
                           unsigned int* handle);
    int(KELVRA_CALL* flush)(unsigned int handle, int selector);
    int(KELVRA_CALL* write)(unsigned int handle, const unsigned char* data, unsigned int count);
    int(KELVRA_CALL* read)(unsigned int handle, unsigned int limitMs, unsigned char* buffer,
                           unsigned int count, unsigned int stepMs);
    int(KELVRA_CALL* close)(unsigned int handle);
};
const LinkOps& RealLinkOps();
const LinkOps& Link();
void SetLinkOpsForTest(const LinkOps* ops);  // nullptr: back to the real link library

// Plain helpers over Link(): the write result as is; the read gives 0..count (a failed read
// counts as nothing received); close ignores its result.
int WriteBytes(std::uint32_t handle, const std::uint8_t* data, std::size_t count);
std::size_t ReadBytes(std::uint32_t handle, std::uint32_t limitMs, std::uint8_t* buffer,
                      std::size_t count, std::uint32_t stepMs);
void ClosePort(std::uint32_t handle);
// A fixed pause while a port is open (between a request and its answer): the answer's bytes are
// read into the link's receive queue meanwhile, so a logger that streams a download batch never
// overflows the bridge while the pause lasts (platform::serialPause).
void PauseOpen(std::uint32_t ms);

}  // namespace kelvra::link
