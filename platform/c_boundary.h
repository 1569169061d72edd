// The one rule for every exported C function of every library: no exception crosses the library
// boundary. An export hands its work to guardedExport with the failure code its header documents
// for an internal failure (in practice memory running out); whatever the work throws becomes
// that code. Exports that return nothing just end. A guarded call also starts the calling
// thread's last error text afresh when a program (not another library) made it.
#pragma once

#include <type_traits>
#include <utility>

#include "platform/last_error.h"

namespace kelvra {

template <typename Work>
int guardedExport(int failureCode, Work&& work) noexcept {
    static_assert(std::is_same_v<decltype(std::forward<Work>(work)()), int>);
    const platform::ExportCall call;
    try {
        return std::forward<Work>(work)();
    } catch (...) {
        return failureCode;
    }
}

template <typename Work>
void guardedExport(Work&& work) noexcept {
    try {
        std::forward<Work>(work)();
    } catch (...) {}
}

}  // namespace kelvra
