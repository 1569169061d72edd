// A host program for the trace tests: loads libKelvraUpdate, runs one mode command and prints
// its result. The tests copy it into folders with and without the trace switch file.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "KelvraUpdate.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: trace_host PORT in|out\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int result = std::string_view(argv[2]) == "in" ? KelvraUpdate_CheckModeIn(port)
                                                         : KelvraUpdate_CheckModeOut(port);
    std::printf("%d\n", result);
    return 0;
}
