// Runs the emulated-hardware tests inside umockdev's preload library, re-starting the program
// under umockdev-wrapper when it was started without it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "tests/hw/emulated_logger.h"

int main(int argc, char** argv) {
    if (!kelvra::hw::test::inEmulation()) {
        std::vector<char*> args;
        args.push_back(const_cast<char*>(KELVRA_UMOCKDEV_WRAPPER));
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execv(KELVRA_UMOCKDEV_WRAPPER, args.data());
        std::perror("umockdev-wrapper");
        return 2;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
