# Cross build for 32-bit x86 Windows with Debian's MinGW-w64.
# Use: cmake -S . -B build-win32 --toolchain cmake/toolchains/mingw-w64-i686.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KELVRA_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# Test programs run under Wine's WoW64 mode (cmake/wine-run) once cmake/wine-i386-setup has
# unpacked the 32-bit Windows DLLs into the build folder's wine-i386/ (scripts/test does it).
if(EXISTS ${CMAKE_BINARY_DIR}/wine-i386/ready)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../wine-run)
endif()
