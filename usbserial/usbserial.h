// The link library's operations over the platform's serial layer, with the opaque handle table
// in between, as the exports hand them over: C arguments in, the public result codes
// (VXBRENLOUSBSERIALEX_*) or counts out. Line: 8 data bits, no parity, one stop bit at the given
// speed. The exports in exports.cpp only guard them.
#pragma once

#include <cstdint>

namespace kelvra::usbserial {

int OpenComm(int port, std::uint32_t rxQueue, std::uint32_t txQueue, std::uint32_t baud,
             unsigned int* handle);
// selector 0 or 1: which queue is purged.
int FlushComm(std::uint32_t handle, int selector);
// The bytes written, or VXBRENLOUSBSERIALEX_WRITE_FAILED.
int WriteComm(std::uint32_t handle, const std::uint8_t* data, unsigned int count);
// The bytes received; a line that failed (device gone) brought nothing.
int ReadCommWait(std::uint32_t handle, std::uint32_t limitMs, std::uint8_t* buffer,
                 unsigned int count, std::uint32_t stepMs);
// The port closes when the last operation still using it has finished.
int CloseComm(std::uint32_t handle);
// `identifier` is "vvvv-pppp" (hex); `table` gets one flag per COM port 1 to 255.
int CheckPort(const char* identifier, std::uint8_t* table);

}  // namespace kelvra::usbserial
