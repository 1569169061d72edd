// The exported C functions of libVxBrenloUpdate: each hands its arguments to the driver,
// discovery or the calling thread's run state, and whatever fails inside comes back as the code
// its header documents for that export.
#include <cstdint>

#include "VxBrenloUpdate.h"
#include "engine/discovery.h"
#include "engine/driver.h"
#include "engine/run_state.h"
#include "platform/c_boundary.h"

namespace {

// What the update and the reset give when their work fails inside (memory ran out).
constexpr int kRunInternalFailure = VXBRENLOUPDATE_BAD_ARGUMENT;
// What discovery gives then: the same as when no device is present.
constexpr int kDiscoveryInternalFailure = VXBRENLOUPDATE_NO_DEVICE;

}  // namespace

namespace engine = kelvra::engine;
using kelvra::guardedExport;

extern "C" {

KELVRA_EXPORT int KELVRA_CALL VxBrenloUpdate(const char* firmwarePath, int port,
                                             const char* productString, const char* serialNumber,
                                             int capacityKiB, int verify) {
    return guardedExport(kRunInternalFailure, [&] {
        return engine::Update(firmwarePath, port, productString, serialNumber, capacityKiB, verify);
    });
}

KELVRA_EXPORT int KELVRA_CALL VxBrenloUpdate_Reset(int port, unsigned char pinMask,
                                                   unsigned char level) {
    return guardedExport(kRunInternalFailure, [&] { return engine::Reset(port, pinMask, level); });
}

KELVRA_EXPORT int KELVRA_CALL VxBrenloUpdate_ComTable(unsigned short* table) {
    return guardedExport(kDiscoveryInternalFailure,
                         [&] { return engine::ComTable(engine::kDefaultProductId, table); });
}

KELVRA_EXPORT int KELVRA_CALL VxBrenloUpdate_ComTable_PID(unsigned int productId,
                                                          unsigned short* table) {
    return guardedExport(kDiscoveryInternalFailure, [&] {
        return engine::ComTable(static_cast<std::uint16_t>(productId & 0xFFFF), table);
    });
}

KELVRA_EXPORT void KELVRA_CALL VxBrenloUpdate_GetStatus(int* stage, int* progress) {
    guardedExport([&] {
        const engine::RunState* s = engine::CurrentRunState();
        if (!s) return;
        if (stage) *stage = s->stage;
        if (progress) *progress = s->progress;
    });
}

KELVRA_EXPORT void KELVRA_CALL VxBrenloUpdate_Cancel(void) {
    guardedExport([] {
        if (engine::RunState* s = engine::CurrentRunState()) s->cancelRequested = 1;
    });
}

}  // extern "C"
