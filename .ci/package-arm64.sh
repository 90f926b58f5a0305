#!/usr/bin/env bash
# The arm64 Debian packages: builds them with the package-arm64 preset (a
# cross build, tools/install-deps arm64 having unpacked the arm64 libraries),
# checks their architecture, contents and dependencies, runs the packaged
# commands under qemu-aarch64 on the sample and builds a C program against
# the unpacked library packages (through CMake and through pkg-config, with
# the cross compiler), all of which must give the bytes of REFERENCE, a
# g729a2pcm of this machine's own build; lints the packages. Everything
# happens in a temporary folder, removed at the end.
#
#   .ci/package-arm64.sh [REFERENCE]   (default build/release/g729a2pcm)
set -euo pipefail
cd "$(dirname "$0")/.."

reference_command=${1:-build/release/g729a2pcm}
fail() { echo "package-arm64.sh: $*" >&2; exit 1; }
[ -x "$reference_command" ] || fail "$reference_command not found: build the release preset first"

root=${ARM64_ROOT:-/opt/g729a2pcm/arm64}  # as tools/install-deps arm64 unpacks it
libc=/usr/aarch64-linux-gnu
library_path=$root/usr/lib/aarch64-linux-gnu:$root/lib/aarch64-linux-gnu
emulate() { qemu-aarch64 -L "$libc" -E "LD_LIBRARY_PATH=$library_path${EXTRA_LIBRARY_PATH:+:$EXTRA_LIBRARY_PATH}" "$@"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sample=samples/en-female-hello.g729a.wav
version=$(sed -n 's/^project(g729a2pcm VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no project version in CMakeLists.txt"

echo "== cross build and packages for arm64"
cmake --preset package-arm64 -B "$work/build" -DG729A_ARM64_ROOT="$root" >/dev/null
cmake --build "$work/build" -j8 >/dev/null
(cd "$work/build" && cpack >/dev/null)
deb() { echo "$work/build/$1_${version}_arm64.deb"; }
field() { dpkg-deb --field "$(deb "$1")" "$2"; }
for p in g729a2pcm libg729a1 libg729a-dev; do
  [ -f "$(deb "$p")" ] || fail "cpack made no $(deb "$p")"
  [ "$(field "$p" Architecture)" = arm64 ] || fail "$p is for $(field "$p" Architecture)"
  echo "-- $p: $(field "$p" Depends)"
done
[ -z "$(ls "$work"/build/*_amd64.deb 2>/dev/null)" ] || fail "cpack made amd64 packages in the arm64 build"
depends=$(field g729a2pcm Depends)
for needed in libc6 libsoxr0 libpcap0.8; do
  [[ "$depends" == *"$needed "* ]] || fail "g729a2pcm depends on $depends, without $needed"
done
[[ "$depends" != *libg729a* && "$depends" != *llvm* && "$depends" != *cross* ]] ||
  fail "g729a2pcm depends on $depends"
[[ "$(field libg729a1 Depends)" == *"libc6 ("* ]] || fail "libg729a1 depends on $(field libg729a1 Depends)"
[ "$(field libg729a-dev Depends)" = "libg729a1 (= $version)" ] ||
  fail "libg729a-dev depends on $(field libg729a-dev Depends)"

# The programs and the library are arm64 code, the library in the multiarch folder.
dpkg-deb -x "$(deb g729a2pcm)" "$work/command"
sdk=$work/sdk
dpkg-deb -x "$(deb libg729a1)" "$sdk"
dpkg-deb -x "$(deb libg729a-dev)" "$sdk"
sdk_lib=$sdk/usr/lib/aarch64-linux-gnu
for f in "$work/command/usr/bin/g729a2pcm" "$work/command/usr/bin/g729a-decode" "$sdk_lib/libg729a.so.$version"; do
  file -b "$f" | grep -q 'ARM aarch64' || fail "$f is not arm64 code: $(file -b "$f")"
done

echo "== the packaged commands under qemu-aarch64"
"$reference_command" "$sample" "$work/reference.wav" >/dev/null
tail -c +45 "$work/reference.wav" >"$work/reference.pcm"
frames=$(( $(od -An -tu4 -j40 -N4 "$sample") / 10 ))
tail -c +45 "$sample" | head -c $((10 * frames)) >"$work/frames.g729a"
emulate "$work/command/usr/bin/g729a2pcm" "$sample" "$work/arm64.wav" >"$work/arm64.log"
tail -n 1 "$work/arm64.log" | grep -qx 'Proceso terminado' || fail "packaged g729a2pcm failed: $(cat "$work/arm64.log")"
cmp "$work/arm64.wav" "$work/reference.wav" || fail "packaged g729a2pcm wrote other bytes than $reference_command"
emulate "$work/command/usr/bin/g729a-decode" --format f64 "$work/frames.g729a" "$work/arm64-f64.wav"
"${reference_command%/*}/g729a-decode" --format f64 "$work/frames.g729a" "$work/reference-f64.wav"
cmp "$work/arm64-f64.wav" "$work/reference-f64.wav" || fail "packaged g729a-decode gave other doubles"
echo "g729a2pcm and g729a-decode: the reference's $frames frames, samples and doubles"

echo "== a C program built against the unpacked library packages"
check_decodes() {
  EXTRA_LIBRARY_PATH=$sdk_lib emulate "$1" <"$work/frames.g729a" >"$work/out.pcm" 2>"$work/out.log" ||
    fail "$1 failed: $(cat "$work/out.log")"
  cmp "$work/out.pcm" "$work/reference.pcm" || fail "$1 decoded other samples than the reference"
  echo "$(basename "$1"): the reference's samples"
}
cmake -S tests/consumer -B "$work/consumer" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" -DG729A_ARM64_ROOT="$root" \
  -DCMAKE_FIND_ROOT_PATH="$sdk" -DCMAKE_PREFIX_PATH=/usr >/dev/null
cmake --build "$work/consumer" -j8 >/dev/null
for kind in static shared; do
  check_decodes "$work/consumer/decode_c_$kind"
  check_decodes "$work/consumer/decode_cxx_$kind"
done
PKG_CONFIG_LIBDIR=$sdk_lib/pkgconfig PKG_CONFIG_SYSROOT_DIR=$sdk \
  pkg-config --cflags --libs g729a >"$work/pc.flags" || fail "pkg-config finds no arm64 g729a"
# shellcheck disable=SC2046
aarch64-linux-gnu-gcc -std=c99 -Wall -Wextra -Werror -o "$work/pc_c_shared" tests/consumer/decode.c \
  $(cat "$work/pc.flags")
check_decodes "$work/pc_c_shared"

echo "== lintian"
lintian --fail-on error,warning "$(deb g729a2pcm)" "$(deb libg729a1)" "$(deb libg729a-dev)"

echo "package-arm64.sh: all arm64 packaging checks passed"
