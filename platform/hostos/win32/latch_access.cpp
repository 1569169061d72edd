// The latch check on Windows: the CP210x runtime writes the latch through the open port, so
// whoever opens the port may.
#include "platform/hostos/latch_access.h"

namespace kelvra::hostos {

int latchAccess(int, std::uint16_t, std::string& node) {
    node.clear();
    return kLatchWritable;
}

}  // namespace kelvra::hostos
