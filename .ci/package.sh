#!/usr/bin/env bash
# Packaging check: builds with the package preset, installs into a temporary
# prefix, makes the Debian packages and checks their contents and
# dependencies, runs the packaged command and the packaged Python module,
# builds C and C++ programs against the unpacked library packages through
# CMake and pkg-config, with the static and the shared library, and has them
# decode the sample to the command's bytes; lints the packages and the
# manual pages. Everything happens
# in a temporary folder, removed at the end; nothing is installed into the
# machine's /usr except lintian.
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sample=samples/en-female-hello.g729a.wav
version=$(sed -n 's/^project(g729a2pcm VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
fail() { echo "package.sh: $*" >&2; exit 1; }
[ -n "$version" ] || fail "no project version in CMakeLists.txt"

echo "== manual pages"
for page in doc/g729a2pcm.1 doc/g729a2pcm-tree.1 doc/g729a-decode.1 doc/g729a.3; do
  warnings=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "groff warns about $page: $warnings"
done

echo "== build and install into a temporary prefix"
cmake --preset package -B "$work/build" >/dev/null
cmake --build "$work/build" -j8 >/dev/null
prefix=$work/prefix
cmake --install "$work/build" --prefix "$prefix" >/dev/null
libdir=$(cd "$prefix" && echo lib/*-linux-gnu)
# The Python module goes where the interpreter imports from for that prefix
# (posix_prefix here; /usr, as in the package, is deb_system's).
pysite=$(/usr/bin/python3 python/site_dir.py "$prefix" | sed -n 1p)
[ -d "$prefix/$libdir" ] || fail "no multiarch library folder under $prefix/lib"
for f in bin/g729a2pcm bin/g729a2pcm-tree bin/g729a-decode \
         share/man/man1/g729a2pcm.1.gz share/man/man1/g729a2pcm-tree.1.gz \
         share/man/man1/g729a-decode.1.gz share/man/man3/g729a.3.gz \
         share/doc/g729a2pcm/copyright share/doc/g729a2pcm/changelog.gz \
         "$libdir/libg729a.so.$version" "$libdir/libg729a.a" \
         "$libdir/pkgconfig/g729a.pc" "$libdir/cmake/g729a/g729aConfig.cmake" \
         "$libdir/cmake/g729a/g729aConfigVersion.cmake" "$libdir/cmake/g729a/g729aTargets.cmake" \
         "$pysite/g729a/__init__.py" "$pysite/g729a/_g729a.pyi" "$pysite/g729a/py.typed" \
         share/doc/python3-g729a/examples/convert_archive.py; do
  [ -f "$prefix/$f" ] && [ ! -L "$prefix/$f" ] || fail "not installed as a file: $f"
done
# The links: the run-time name, the link-time name and the old static name.
for link in "libg729a.so.1 libg729a.so.$version" "libg729a.so libg729a.so.1" \
            "libg729a_decoder.a libg729a.a"; do
  set -- $link
  [ "$(readlink "$prefix/$libdir/$1")" = "$2" ] || fail "$libdir/$1 is not a link to $2"
done
headers=$(cd "$prefix/include" && find . -type f | sort | tr '\n' ' ')
[ "$headers" = "./g729a/decoder.h ./g729a/decoder.hpp ./g729a/g729a.h " ] ||
  fail "installed headers are not exactly the three public ones: $headers"

# The reference: what the installed command makes of the sample.
"$prefix/bin/g729a2pcm" "$sample" "$work/reference.wav" >"$work/reference.log"
tail -n 1 "$work/reference.log" | grep -qx 'Proceso terminado' || fail "installed command failed"

# The sample's frames are its "data" chunk, which starts at offset 36.
[ "$(dd if="$sample" bs=1 skip=36 count=4 status=none)" = data ] || fail "$sample: no data chunk at 36"
frames=$(( $(od -An -tu4 -j40 -N4 "$sample") / 10 ))
[ "$frames" -gt 0 ] || fail "$sample: no frames"
[ "$(stat -c %s "$work/reference.wav")" -eq $((44 + 160 * frames)) ] ||
  fail "installed command wrote other than $frames frames"
tail -c +45 "$sample" | head -c $((10 * frames)) >"$work/frames.g729a"
tail -c +45 "$work/reference.wav" >"$work/reference.pcm"

echo "== Debian packages"
(cd "$work/build" && cpack >/dev/null)
debs=("$work"/build/*.deb)
for deb in "${debs[@]}"; do
  echo "-- $(dpkg-deb --field "$deb" Package): $(dpkg-deb --field "$deb" Depends)"
  dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print "   " $6 $7 $8}'
done
deb() { echo "$work/build/$1_${version}_amd64.deb"; }
field() { dpkg-deb --field "$(deb "$1")" "$2"; }
for p in g729a2pcm libg729a1 libg729a-dev python3-g729a; do
  [ -f "$(deb "$p")" ] || fail "cpack made no $(deb "$p")"
done

depends=$(field g729a2pcm Depends)
[[ "$depends" == *libc6* && "$depends" != *libg729a* ]] ||
  fail "g729a2pcm, linked with the static library, depends on $depends"
[[ "$depends" == *libsoxr0* ]] || fail "g729a2pcm, whose g729a-decode links libsoxr, depends on $depends"
[[ "$depends" == *libpcap0.8* ]] || fail "g729a2pcm, whose g729a-decode links libpcap, depends on $depends"
depends=$(field libg729a1 Depends)
[[ "$depends" == *libc6* && "$depends" == *libstdc++6* ]] || fail "libg729a1 depends on $depends"
[ "$(field libg729a-dev Depends)" = "libg729a1 (= $version)" ] ||
  fail "libg729a-dev depends on $(field libg729a-dev Depends), not on libg729a1 (= $version)"
# The libraries carry LLVM's cos, log10 and exp10 inside them.
for deb in "${debs[@]}"; do
  [[ "$(dpkg-deb --field "$deb" Depends)" != *llvm* ]] || fail "$deb depends on an LLVM package"
done
dpkg-deb --ctrl-tarfile "$(deb libg729a1)" | tar -x -C "$work" ./shlibs ./triggers ./symbols
[ "$(cat "$work/shlibs")" = "libg729a 1 libg729a1 (>= $version)" ] || fail "libg729a1's shlibs: $(cat "$work/shlibs")"
[ "$(cat "$work/triggers")" = "activate-noawait ldconfig" ] || fail "libg729a1's triggers: $(cat "$work/triggers")"
# The symbols file names each exported function with the version that
# brought it (dpkg-gensymbols checked the list against the library).
[ "$(head -n 1 "$work/symbols")" = "libg729a.so.1 libg729a1 #MINVER#" ] &&
  grep -qx ' g729a_decode@Base 1.1.0' "$work/symbols" &&
  grep -qx ' g729a_decode_many@Base 1.2.0' "$work/symbols" ||
  fail "libg729a1's symbols file: $(cat "$work/symbols")"

# Every installed file is in exactly one package, the packages hold nothing
# else, and each one has its own copyright and changelog. Under /usr the
# Python module has the folder of Debian's own Python packages.
usr_pysite=$(/usr/bin/python3 python/site_dir.py /usr | sed -n 1p)
(cd "$prefix" && find . ! -type d | sed "s|^\./$pysite/|./$usr_pysite/|; s|^\./|usr/|" |
  grep -v '^usr/share/doc/' | sort) >"$work/installed.list"
for deb in "${debs[@]}"; do
  package=$(dpkg-deb --field "$deb" Package)
  contents=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||')
  for doc in copyright changelog.gz; do
    grep -qx "usr/share/doc/$package/$doc" <<<"$contents" || fail "$package has no $doc"
  done
  grep -v '^usr/share/doc/' <<<"$contents" || true
done | sort >"$work/packaged.list"
diff "$work/installed.list" "$work/packaged.list" ||
  fail "the packages do not hold each installed file exactly once (< only installed, > packaged)"

echo "== the packaged command"
dpkg-deb -x "$(deb g729a2pcm)" "$work/command"
"$work/command/usr/bin/g729a2pcm" "$sample" "$work/unpacked.wav" >"$work/unpacked.log"
tail -n 1 "$work/unpacked.log" | grep -qx 'Proceso terminado' || fail "unpacked command failed"
cmp "$work/unpacked.wav" "$work/reference.wav" || fail "unpacked command wrote other bytes"
"$work/command/usr/bin/g729a-decode" "$sample" "$work/unpacked-decode.wav" || fail "unpacked g729a-decode failed"
cmp "$work/unpacked-decode.wav" "$work/reference.wav" || fail "unpacked g729a-decode wrote other bytes"
# The sample's frames as one RTP stream in a pcap file, two frames a packet:
# the packaged g729a-decode lists it and decodes it to the same bytes.
/usr/bin/python3 - "$work/frames.g729a" "$work/call.pcap" <<'EOF'
import struct, sys
frames = open(sys.argv[1], "rb").read()
out = open(sys.argv[2], "wb")
out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 101))  # raw IPv4 packets
for n, at in enumerate(range(0, len(frames), 20)):
    rtp = struct.pack("!BBHII", 0x80, 18, n, 160 * n, 0xC0FFEE) + frames[at:at + 20]
    udp = struct.pack("!HHHH", 4000, 5000, 8 + len(rtp), 0) + rtp
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0,
                     bytes([10, 0, 0, 1]), bytes([10, 0, 0, 2])) + udp
    out.write(struct.pack("<IIII", 1700000000, 20000 * n, len(ip), len(ip)) + ip)
EOF
listed=$("$work/command/usr/bin/g729a-decode" --list "$work/call.pcap") || fail "unpacked g729a-decode --list failed"
[[ "$listed" == "00c0ffee 10.0.0.1:4000 -> 10.0.0.2:5000 pt=18 "*" frames=$frames lost=0 "* ]] ||
  fail "unpacked g729a-decode --list says: $listed"
"$work/command/usr/bin/g729a-decode" -d "$work/calls" "$work/call.pcap" || fail "unpacked g729a-decode -d on a capture failed"
cmp "$work/calls/call-00c0ffee-10.0.0.1_4000-10.0.0.2_5000.wav" "$work/reference.wav" ||
  fail "unpacked g729a-decode decoded the capture to other bytes"
for page in g729a2pcm g729a2pcm-tree g729a-decode; do
  warnings=$(man --warnings -l "$work/command/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man warns about the packaged manual page $page.1: $warnings"
done

# The packaged g729a2pcm-tree finds the g729a2pcm beside it when none is on
# PATH, and converts a folder to the command's bytes.
mkdir -p "$work/tree/in/sub"
cp "$sample" "$work/tree/in/sub/a.wav"
env -u G729A2PCM PATH=/usr/bin:/bin "$work/command/usr/bin/g729a2pcm-tree" \
  "$work/tree/in" "$work/tree/out" >"$work/tree.log" || fail "unpacked g729a2pcm-tree failed: $(cat "$work/tree.log")"
cmp "$work/tree/out/sub/a.wav" "$work/reference.wav" || fail "unpacked g729a2pcm-tree wrote other bytes"

# The library packages alone, unpacked into one root, serve as the prefix.
sdk=$work/sdk
dpkg-deb -x "$(deb libg729a1)" "$sdk"
dpkg-deb -x "$(deb libg729a-dev)" "$sdk"
sdk_lib=$sdk/usr/$libdir
warnings=$(man --warnings -l "$sdk/usr/share/man/man3/g729a.3.gz" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warns about the packaged manual page g729a.3: $warnings"

# Runs program $1 (built with library kind $2, static or shared) on the
# sample's frames and compares its output with the command's samples.
check_decodes() {
  local program=$1 kind=$2 needed
  needed=$(readelf --dynamic "$program" | grep -c 'Shared library: \[libg729a\.so\.1\]' || true)
  if [ "$kind" = shared ]; then
    [ "$needed" -eq 1 ] || fail "$program does not load libg729a.so.1"
  else
    [ "$needed" -eq 0 ] || fail "$program, linked statically, loads libg729a.so.1"
  fi
  LD_LIBRARY_PATH=$sdk_lib "$program" <"$work/frames.g729a" >"$work/out.pcm" 2>"$work/out.log" ||
    fail "$program failed: $(cat "$work/out.log")"
  cmp "$work/out.pcm" "$work/reference.pcm" || fail "$program decoded other samples than the command"
  echo "$(basename "$program"): the command's $frames frames, $(stat -c %s "$work/out.pcm") bytes"
}

echo "== C and C++ programs through the CMake package"
cmake -S tests/consumer -B "$work/consumer" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$sdk/usr" >/dev/null
cmake --build "$work/consumer" -j8 >/dev/null
for kind in static shared; do
  check_decodes "$work/consumer/decode_c_$kind" $kind
  check_decodes "$work/consumer/decode_cxx_$kind" $kind
done
"$work/consumer/decode_c_shared" <"$work/frames.g729a" 2>&1 >/dev/null |
  grep -qx "g729a $version" || fail "g729a_version() is not $version"

echo "== C and C++ programs through pkg-config"
export PKG_CONFIG_PATH=$sdk_lib/pkgconfig
pkg-config --validate g729a || fail "pkg-config finds fault with g729a.pc"
[ "$(pkg-config --modversion g729a)" = "$version" ] || fail "pkg-config gives version $(pkg-config --modversion g729a)"
cc -std=c99 -Wall -Wextra -Werror -o "$work/pc_c_shared" tests/consumer/decode.c \
  $(pkg-config --cflags --libs g729a)
check_decodes "$work/pc_c_shared" shared
# Linked wholly static, the program needs exactly what Libs.private adds.
cc -std=c99 -Wall -Wextra -Werror -static -o "$work/pc_c_static" tests/consumer/decode.c \
  $(pkg-config --static --cflags --libs g729a)
check_decodes "$work/pc_c_static" static
c++ -std=c++17 -Wall -Wextra -Werror -o "$work/pc_cxx_shared" tests/consumer/decode.cpp \
  $(pkg-config --cflags --libs g729a)
check_decodes "$work/pc_cxx_shared" shared

echo "== the packaged Python module"
# It carries the decoder inside and needs only the Python it is built for,
# NumPy and libsoxr (for rate=); unpacked, it decodes the sample's frames to the command's samples and
# converts the sample to the command's bytes.
depends=$(field python3-g729a Depends)
[[ "$depends" == *"python3 (>= "* && "$depends" == *"python3 (<< "* && "$depends" == *python3-numpy* &&
   "$depends" == *libsoxr0* && "$depends" != *libg729a* ]] || fail "python3-g729a depends on $depends"
dpkg-deb -x "$(deb python3-g729a)" "$work/python"
site=$work/python/usr/lib/python3/dist-packages
extension=$(echo "$site"/g729a/_g729a.cpython-*.so)
[ -f "$extension" ] || fail "python3-g729a holds no extension module"
! readelf --dynamic "$extension" | grep -q 'libg729a' || fail "$extension loads libg729a"
[ "$(nm -D --defined-only "$extension" | awk '$2 == "T" {print $3}')" = PyInit__g729a ] ||
  fail "$extension exports functions other than PyInit__g729a"
PYTHONPATH=$site /usr/bin/python3 - "$site" "$sample" "$work/frames.g729a" "$work/reference.pcm" \
    "$work/reference.wav" "$work/python.wav" <<'EOF' || fail "the packaged Python module failed"
import sys
import g729a
site, sample, frames, pcm, wav, out = sys.argv[1:]
assert g729a.__file__.startswith(site), g729a.__file__
with open(frames, "rb") as f:
    decoded = g729a.decode(f.read())
with open(pcm, "rb") as f:
    assert decoded.astype("<i2").tobytes() == f.read(), "decode gave other samples"
assert g729a.convert(sample, out) == len(decoded) // 80
with open(wav, "rb") as expected, open(out, "rb") as written:
    assert written.read() == expected.read(), "convert wrote other bytes"
print(f"python3-g729a: the command's {len(decoded) // 80} frames, decoded and converted")
EOF

echo "== lintian"
if ! command -v lintian >/dev/null; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq lintian >/dev/null
fi
lintian --fail-on error,warning --display-info "${debs[@]}"

echo "package.sh: all packaging checks passed"
