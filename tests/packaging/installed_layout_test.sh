#!/usr/bin/env bash
# Installs the build into a staging folder as a package would, then uses it as a user and a
# developer would: the installed kelvra updates a simulated logger with the firmware installed
# beside the updater, its man page and the udev rule are in place, and a small program builds
# against the installed headers and libraries through pkg-config and through the CMake package.
# Usage: installed_layout_test.sh <build dir> <work dir>
set -euo pipefail
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
stage=$work/stage
cmake --install "$build" --prefix "$stage" >"$work/install.log"

fail() { echo "FAILED: $*" >&2; exit 1; }
libdir=$(cd "$stage" && dirname "$(find . -name 'libVxBrenloUpdate.so.*.*' | head -1)")
[ -n "$libdir" ] && [ "$libdir" != . ] || fail "libVxBrenloUpdate.so.<version> not installed"
for lib in KelvraPlatform VxBrenloUsbSerialEx VxKelvraCom KelvraUpdate VxBrenloUpdate; do
    soname=$(objdump -p "$stage/$libdir/lib$lib.so" | awk '/SONAME/ {print $2}')
    [ "$soname" = "lib$lib.so.0" ] || fail "lib$lib.so has soname '$soname'"
    [ -f "$stage/$libdir/pkgconfig/$lib.pc" ] || fail "no $lib.pc"
done
for f in bin/kelvra bin/kelvra-sim bin/kelvra-trace include/kelvra/VxKelvraCom.h \
         share/man/man1/kelvra.1.gz lib/udev/rules.d/70-kelvra.rules \
         share/kelvra/examples/Tessiv.hex share/kelvra/examples/UpDateMng.txt \
         "$libdir/cmake/Kelvra/KelvraConfig.cmake"; do
    [ -e "$stage/$f" ] || fail "$f not installed"
done
grep -q 'TAG+="uaccess"' "$stage/lib/udev/rules.d/70-kelvra.rules" || fail "udev rule without uaccess"
zcat "$stage/share/man/man1/kelvra.1.gz" | grep -q '^\.SH EXIT STATUS' || fail "man page"
# The made-up sample firmware never lies where the updater would flash it into a real logger.
[ ! -e "$stage/lib/kelvra/flashmere/Tessiv.hex" ] || fail "sample firmware beside the updater"
if [ -e "$stage/bin/flashmere" ]; then
    [ -x "$stage/lib/kelvra/flashmere/flashmere" ] || fail "bin/flashmere points nowhere"
fi

# The installed kelvra: its own libraries (no build folder on the path), the installed firmware.
unset KELVRA_VBUS
(cd "$work" && env -u LD_LIBRARY_PATH XDG_STATE_HOME="$work/state" "$stage/bin/kelvra" --simulate --json \
    update --no-set-clock name) >"$work/update.json" || fail "installed kelvra --simulate update: $(cat "$work/update.json")"
grep -q '"command":"update".*"ok":true.*"simulated_flash_matches":true' "$work/update.json" || fail "update result: $(cat "$work/update.json")"
grep -q '"name":"TESSIV01"' "$work/update.json" || fail "name"
libs=$(ldd "$stage/bin/kelvra"); [[ $libs == *"$stage"* ]] || fail "kelvra does not use the installed libraries"

# A program of a library user.
mkdir -p "$work/user"
cat >"$work/user/main.c" <<'SRC'
#include <stdio.h>
#include <VxBrenloUpdate.h>
#include <VxKelvraCom.h>
int main(void) {
    unsigned short table[256] = {0};
    unsigned char flags[256] = {0};
    int engine = VxBrenloUpdate_ComTable(table);
    int commands = VxKelvraCom_IsConnect(flags, 256);
    printf("engine=%d commands=%d\n", engine, commands);
    return engine == -1 && commands == 0 ? 0 : 1;
}
SRC
mkdir -p "$work/empty-bus"
export KELVRA_VBUS=$work/empty-bus  # nothing attached, and no real hardware touched
PKG_CONFIG_PATH=$stage/$libdir/pkgconfig
export PKG_CONFIG_PATH
cc "$work/user/main.c" -o "$work/user/with-pkgconfig" $(pkg-config --cflags --libs VxBrenloUpdate VxKelvraCom) \
    || fail "build with pkg-config"
LD_LIBRARY_PATH=$stage/$libdir "$work/user/with-pkgconfig" || fail "program built with pkg-config"

cat >"$work/user/CMakeLists.txt" <<'SRC'
cmake_minimum_required(VERSION 3.25)
project(KelvraUser C)
find_package(Kelvra 0.1 REQUIRED)
add_executable(with-cmake main.c)
target_link_libraries(with-cmake PRIVATE Kelvra::VxBrenloUpdate Kelvra::VxKelvraCom)
SRC
cmake -S "$work/user" -B "$work/user/build" -DCMAKE_PREFIX_PATH="$stage" >"$work/user.log" 2>&1 || fail "configure with the CMake package: $(cat "$work/user.log")"
cmake --build "$work/user/build" >>"$work/user.log" 2>&1 || fail "build with the CMake package: $(cat "$work/user.log")"
"$work/user/build/with-cmake" || fail "program built with the CMake package"
echo "installed layout: OK"
