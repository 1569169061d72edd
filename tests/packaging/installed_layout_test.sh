#!/usr/bin/env bash
# Installs the build into a staging prefix as a package would, writable by its owner alone, then
# uses it as another, ordinary user would (root runs the programs as nobody; anyone else runs them
# with the prefix made read-only): the installed kelvra updates a simulated logger with the
# installed sample firmware, the installed flashmere --simulate goes through a whole update in its
# real window on a virtual display, driven by mouse and keys, and a small program builds against
# the installed headers and libraries through pkg-config and through the CMake package. The man
# pages, the udev rule, the desktop entry and the AppStream metainfo are checked in place.
# Usage: installed_layout_test.sh <build dir> <work dir>
set -euo pipefail
build=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
# Outside the build tree: another user may not be allowed through the folders above it.
stage=$(mktemp -d /tmp/kelvra-stage.XXXXXX)
home=$(mktemp -d /tmp/kelvra-user.XXXXXX)
trap 'chmod -R u+w "$stage" 2>/dev/null || true; rm -rf "$stage" "$home"' EXIT
chmod 755 "$stage" "$home"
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
         share/kelvra/station/kelvra-station.service share/kelvra/station/71-kelvra-station.rules \
         "$libdir/cmake/Kelvra/KelvraConfig.cmake"; do
    [ -e "$stage/$f" ] || fail "$f not installed"
done
grep -q 'TAG+="uaccess"' "$stage/lib/udev/rules.d/70-kelvra.rules" || fail "udev rule without uaccess"
zcat "$stage/share/man/man1/kelvra.1.gz" | grep -q '^\.SH EXIT STATUS' || fail "man page"
for page in kelvra-sim kelvra-trace; do
    [ -f "$stage/share/man/man1/$page.1" ] || fail "no man page for $page"
done
# The made-up sample firmware never lies where the updater would flash it into a real logger.
[ ! -e "$stage/lib/kelvra/flashmere/Tessiv.hex" ] || fail "sample firmware beside the updater"
if [ -e "$stage/bin/flashmere" ]; then
    [ -x "$stage/lib/kelvra/flashmere/flashmere" ] || fail "bin/flashmere points nowhere"
    for f in share/man/man1/flashmere.1 share/applications/flashmere.desktop \
             share/metainfo/org.example.kelvra.flashmere.metainfo.xml \
             share/icons/hicolor/48x48/apps/flashmere.png; do
        [ -f "$stage/$f" ] || fail "$f not installed"
    done
    grep -q '^Name\[ja\]=' "$stage/share/applications/flashmere.desktop" &&
        grep -q '^Name\[en\]=' "$stage/share/applications/flashmere.desktop" ||
        fail "the desktop entry does not name both languages"
    grep -q '<lang>en</lang>' "$stage/share/metainfo/org.example.kelvra.flashmere.metainfo.xml" &&
        grep -q '<lang>ja</lang>' "$stage/share/metainfo/org.example.kelvra.flashmere.metainfo.xml" ||
        fail "the AppStream metainfo does not name both languages"
fi

# From here on an ordinary user, who may not write anywhere in the installed tree.
mkdir -p "$home/run" "$home/user" "$home/empty-bus"
chmod 700 "$home/run"
cp "$here/drive-flashmere" "$home/"
if [ "$(id -u)" -eq 0 ]; then
    user=nobody
    chown -R nobody: "$home"
    as_user() { (cd "$home" && setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$home" "$@"); }
else
    user=$(id -un)
    chmod -R a-w "$stage"
    as_user() { (cd "$home" && env HOME="$home" "$@"); }
fi
export XDG_STATE_HOME=$home/state XDG_RUNTIME_DIR=$home/run
unset KELVRA_VBUS LD_LIBRARY_PATH
as_user test ! -w "$stage/lib/kelvra/flashmere" || fail "$user may write the updater's folder"

# The installed kelvra: its own libraries (no build folder on the path), the installed firmware.
as_user "$stage/bin/kelvra" --simulate --json update --no-set-clock name >"$work/update.json" \
    || fail "installed kelvra --simulate update as $user: $(cat "$work/update.json")"
grep -q '"command":"update".*"ok":true.*"simulated_flash_matches":true' "$work/update.json" || fail "update result: $(cat "$work/update.json")"
grep -q '"name":"TESSIV01"' "$work/update.json" || fail "name"
libs=$(ldd "$stage/bin/kelvra"); [[ $libs == *"$stage"* ]] || fail "kelvra does not use the installed libraries"

# The installed updater, in its window, as a person uses it.
if [ -e "$stage/bin/flashmere" ]; then
    as_user "$home/drive-flashmere" "$stage/bin/flashmere" "$home/flashmere" >"$work/flashmere.log" 2>&1 \
        || fail "installed flashmere --simulate as $user: $(cat "$work/flashmere.log")"
    [ -z "$(find "$stage" -newer "$work/install.log" -print -quit)" ] || fail "the run wrote into the installed tree"
    # The user's locale chooses the language: the installed English bundle for an English one,
    # the program's own Japanese texts for a Japanese one.
    for look in "en_US.UTF-8|Tessiv Firmware Update(" "ja_JP.UTF-8|Tessiv ファームウェア アップデート("; do
        as_user env LANG="${look%%|*}" DRIVE_FLASHMERE_TITLE="${look#*|}" DRIVE_FLASHMERE_LOOK_ONLY=1 \
            "$home/drive-flashmere" "$stage/bin/flashmere" "$home/look" >"$work/look.log" 2>&1 ||
            fail "installed flashmere as $user with LANG=${look%%|*}: $(cat "$work/look.log")"
    done
fi

# A program of a library user.
cat >"$home/user/main.c" <<'SRC'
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
export KELVRA_VBUS=$home/empty-bus  # nothing attached, and no real hardware touched
chown --reference="$home" "$home/user/main.c"
PKG_CONFIG_PATH=$stage/$libdir/pkgconfig
export PKG_CONFIG_PATH
as_user sh -c 'cc user/main.c -o user/with-pkgconfig $(pkg-config --cflags --libs VxBrenloUpdate VxKelvraCom)' \
    || fail "build with pkg-config"
as_user env LD_LIBRARY_PATH="$stage/$libdir" "$home/user/with-pkgconfig" || fail "program built with pkg-config"

cat >"$home/user/CMakeLists.txt" <<'SRC'
cmake_minimum_required(VERSION 3.25)
project(KelvraUser C)
find_package(Kelvra 0.1 REQUIRED)
add_executable(with-cmake main.c)
target_link_libraries(with-cmake PRIVATE Kelvra::VxBrenloUpdate Kelvra::VxKelvraCom)
SRC
chown --reference="$home" "$home/user/CMakeLists.txt"
as_user cmake -S user -B user/build -DCMAKE_PREFIX_PATH="$stage" >"$work/user.log" 2>&1 || fail "configure with the CMake package: $(cat "$work/user.log")"
as_user cmake --build user/build >>"$work/user.log" 2>&1 || fail "build with the CMake package: $(cat "$work/user.log")"
as_user "$home/user/build/with-cmake" || fail "program built with the CMake package"
echo "installed layout, used as $user: OK"
