#!/usr/bin/env bash
# Packaging check: installs into a temporary prefix, builds and runs a
# separate project against the installed CMake package, builds the Debian
# package, unpacks it and runs the unpacked command, and lints the package
# and the manual page. Everything happens in a temporary folder, removed at
# the end; nothing is installed into the machine's /usr except lintian.
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sample=samples/en-female-hello.g729a.wav
fail() { echo "package.sh: $*" >&2; exit 1; }

echo "== manual pages"
for page in doc/g729a2pcm.1 doc/g729a2pcm-tree.1 doc/g729a-decode.1; do
  warnings=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "groff warns about $page: $warnings"
done

echo "== build and install into a temporary prefix"
cmake -S . -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DG729A_BUILD_TESTS=OFF
cmake --build "$work/build" -j"$(nproc)"
prefix=$work/prefix
cmake --install "$work/build" --prefix "$prefix"
for f in bin/g729a2pcm bin/g729a2pcm-tree bin/g729a-decode lib/libg729a_decoder.a include/g729a/decoder.h \
         lib/cmake/g729a/g729aConfig.cmake lib/cmake/g729a/g729aConfigVersion.cmake \
         lib/cmake/g729a/g729aTargets.cmake share/man/man1/g729a2pcm.1.gz \
         share/man/man1/g729a2pcm-tree.1.gz share/man/man1/g729a-decode.1.gz \
         share/doc/g729a2pcm/copyright share/doc/g729a2pcm/changelog.gz; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
headers=$(cd "$prefix/include" && find . -type f | sort | tr '\n' ' ')
[ "$headers" = "./g729a/decoder.h ./g729a/decoder.hpp ./g729a/g729a.h " ] ||
  fail "installed headers other than the three public ones: $headers"

# The reference: what the installed command makes of the sample.
"$prefix/bin/g729a2pcm" "$sample" "$work/reference.wav" >"$work/reference.log"
tail -n 1 "$work/reference.log" | grep -qx 'Proceso terminado' || fail "installed command failed"

# The sample's frames are its "data" chunk, which starts at offset 36.
[ "$(dd if="$sample" bs=1 skip=36 count=4 status=none)" = data ] || fail "$sample: no data chunk at 36"
frames=$(( $(od -An -tu4 -j40 -N4 "$sample") / 10 ))
[ "$frames" -gt 0 ] || fail "$sample: no frames"
[ "$(stat -c %s "$work/reference.wav")" -eq $((44 + 160 * frames)) ] ||
  fail "installed command wrote other than $frames frames"

echo "== consumer project against the installed package"
cmake -S tests/consumer -B "$work/consumer" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix"
cmake --build "$work/consumer" -j"$(nproc)"
# The library decodes the sample's frames to the very samples the command
# writes after its 44-byte header.
expected=$(printf 'frames %s\ncksum %s' "$frames" "$(tail -c +45 "$work/reference.wav" | cksum)")
output=$("$work/consumer/g729a_consumer" "$sample") || fail "consumer failed"
# The decoder may also print its LSP warnings on the same output.
actual=$(grep -E '^(frames|cksum) ' <<<"$output" || true)
echo "$actual"
[ "$actual" = "$expected" ] || fail "consumer printed
$actual
expected
$expected"

echo "== Debian package"
(cd "$work/build" && cpack -G DEB)
debs=("$work"/build/g729a2pcm_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb"
deb=${debs[0]}
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"
depends=$(dpkg-deb --field "$deb" Depends)
[[ "$depends" == *libc6* ]] || fail "Depends lacks libc6: $depends"

dpkg-deb -x "$deb" "$work/unpacked"
"$work/unpacked/usr/bin/g729a2pcm" "$sample" "$work/unpacked.wav" >"$work/unpacked.log"
tail -n 1 "$work/unpacked.log" | grep -qx 'Proceso terminado' || fail "unpacked command failed"
cmp "$work/unpacked.wav" "$work/reference.wav" || fail "unpacked command wrote other bytes"
# g729a-decode, unpacked, writes g729a2pcm's bytes, and the package pulls in
# the libsoxr it links.
"$work/unpacked/usr/bin/g729a-decode" "$sample" "$work/unpacked-decode.wav" ||
  fail "unpacked g729a-decode failed"
cmp "$work/unpacked-decode.wav" "$work/reference.wav" || fail "unpacked g729a-decode wrote other bytes"
[[ "$depends" == *libsoxr* ]] || fail "Depends lacks libsoxr: $depends"
for page in g729a2pcm g729a2pcm-tree g729a-decode; do
  warnings=$(man --warnings -l "$work/unpacked/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man warns about the packaged manual page $page.1: $warnings"
done

# The packaged g729a2pcm-tree finds the g729a2pcm beside it when none is on
# PATH, and converts a folder to the command's bytes.
mkdir -p "$work/tree/in/sub"
cp "$sample" "$work/tree/in/sub/a.wav"
env -u G729A2PCM PATH=/usr/bin:/bin "$work/unpacked/usr/bin/g729a2pcm-tree" \
  "$work/tree/in" "$work/tree/out" >"$work/tree.log" || fail "unpacked g729a2pcm-tree failed: $(cat "$work/tree.log")"
cmp "$work/tree/out/sub/a.wav" "$work/reference.wav" || fail "unpacked g729a2pcm-tree wrote other bytes"

echo "== lintian"
if ! command -v lintian >/dev/null; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq lintian >/dev/null
fi
lintian --fail-on error --display-info "$deb"

echo "package.sh: all packaging checks passed"
