// libFuzzer target: a whole exchange on an open port, the answer read from a link that hands out
// the fuzzer's bytes. The answer buffer is exactly the expected length, so any read or check past
// it is a sanitizer report; a success must carry a well-formed frame of that length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "devicelink/exchange.h"
#include "devicelink/link_ops.h"
#include "fuzz/fuzz_link.h"

using namespace kelvra::link;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    Exchange exchange;
    exchange.command = data[0];
    exchange.answerLength = 7 + data[1] % 64;
    exchange.pauseMs = 0;
    kelvra::fuzz::FedLink::Install(data + 2, size - 2);
    std::vector<std::uint8_t> answer(exchange.answerLength);
    std::size_t received = 0;
    const int r = ExchangeOnOpenPort(1, exchange, answer, received);
    if (received > answer.size()) std::abort();
    if (r == 0 && (received != exchange.answerLength ||
                   CheckResponse(std::span(answer).first(received), exchange.command) != 0)) {
        std::abort();
    }
    if (r > 0) std::abort();
    SetLinkOpsForTest(nullptr);
    return 0;
}
