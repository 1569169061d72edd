// A link whose reads hand out the fuzzer's bytes, in the pieces the reader asks for; opens,
// flushes, writes and closes succeed. Installed for one input at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "devicelink/link_ops.h"

namespace kelvra::fuzz {

struct FedLink {
    static inline std::vector<std::uint8_t> feed;  // what the logger "sends"
    static inline std::size_t at = 0;

    static int Open(int, unsigned, unsigned, unsigned, unsigned* handle) {
        *handle = 1;
        return 0;
    }
    static int Flush(unsigned, int) { return 1; }
    static int Write(unsigned, const unsigned char*, unsigned count) {
        return static_cast<int>(count);
    }
    static int Read(unsigned, unsigned, unsigned char* buffer, unsigned count, unsigned) {
        const std::size_t n = std::min<std::size_t>(count, feed.size() - at);
        if (n > 0) std::memcpy(buffer, feed.data() + at, n);
        at += n;
        return static_cast<int>(n);
    }
    static int Close(unsigned) { return 0; }

    static void Install(const std::uint8_t* data, std::size_t size) {
        static const link::LinkOps ops{Open, Flush, Write, Read, Close};
        feed.assign(data, data + size);
        at = 0;
        link::SetLinkOpsForTest(&ops);
    }
};

}  // namespace kelvra::fuzz
