# Cross build for 32-bit x86 Windows with Debian's MinGW-w64.
# Use: cmake -S . -B build-win32 --toolchain cmake/toolchains/mingw-w64-i686.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KELVRA_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# No emulator: these machines cannot run 32-bit code; the 32-bit build is checked statically.
