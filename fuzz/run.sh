#!/usr/bin/env bash
# Builds the four libFuzzer targets with clang++ and runs each for the given
# number of seconds (default 60), one after the other; fails on any finding.
#   decoder_fuzz     byte streams through decoder_init and decode_frame
#   wav_source_fuzz  file contents through the source-handling functions, the
#                    format chunk check, the frames counted in an existing
#                    output and the coded source (from a file and a pipe,
#                    reading ahead or stopping at the data chunk)
#   capture_fuzz     bytes as a capture file (its streams placed in the calls
#                    of any SIP in it), as single packets and as a stream's
#                    RTP headers through the capture layer (libpcap)
#   sip_fuzz         bytes as a SIP message and session description, and as
#                    IP packets through fragment and TCP reassembly into calls
# Usage: fuzz/run.sh [seconds]
# FUZZ_BUILD_DIR sets the build directory (default build/fuzz, which git
# ignores); it keeps the grown corpora between runs and any crash reproducer
# under artifacts/. FUZZ_CXX sets the compiler (default clang++-14 or clang++).
# FUZZ_OPTIONS adds libFuzzer options, for example "-jobs=1".
set -euo pipefail
seconds=${1:-60}
case $seconds in
    '' | *[!0-9]* | 0) echo "usage: $0 [seconds]" >&2; exit 2 ;;
esac

fuzz=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$fuzz")
build=${FUZZ_BUILD_DIR:-$repo/build/fuzz}
cxx=${FUZZ_CXX:-$(command -v clang++-14 || command -v clang++ || true)}
[ -n "$cxx" ] || { echo "clang++ not found" >&2; exit 2; }
mkdir -p "$build"
build=$(cd "$build" && pwd)

flags=(-std=c++17 -Wall -Wextra -O1 -g -fno-omit-frame-pointer -ffp-contract=off
       '-fsanitize=fuzzer,address,undefined' -fsanitize=float-cast-overflow
       -fno-sanitize-recover=all)
read -ra extra_options <<<"${FUZZ_OPTIONS:-}"
# Every decoder source but the four-lane form, which alone is compiled for
# AVX, as in the CMake build.
decoder_sources=()
for source in "$repo"/decoder/*.cpp "$repo"/decoder/*/*.cpp; do
    [ "$(basename "$source")" = lanes_four.cpp ] || decoder_sources+=("$source")
done

echo "building with $cxx into $build"
# The decoder's cos, log10 and 10^y, taken out of LLVM's C library as the
# CMake build does.
cmake -DARCHIVE="${G729A_LLVM_LIBC_ARCHIVE:-/usr/lib/llvm-22/lib/libllvmlibc.a}" \
    -DOUTPUT="$build/llvm_libm.o" -P "$repo/cmake/llvm-libm-extract.cmake"
# The decoder's filter loops make comparison tracing cost four fifths of the
# run time while adding no coverage, so it is left out of that target.
"$cxx" "${flags[@]}" -fno-sanitize-coverage=trace-cmp -mavx -I"$repo/decoder" -I"$repo/include" \
    -c "$repo/decoder/lanes_four.cpp" -o "$build/lanes_four.o"
"$cxx" "${flags[@]}" -fno-sanitize-coverage=trace-cmp -I"$repo/decoder" -I"$repo/include" \
    -DG729A_VERSION='"fuzz"' -DG729A_LLVM_LIBM=1 \
    "$fuzz/decoder_fuzz.cpp" "${decoder_sources[@]}" "$build/lanes_four.o" "$build/llvm_libm.o" \
    -o "$build/decoder_fuzz" &
decoder_build=$!
"$cxx" "${flags[@]}" -I"$repo/app" -I"$repo/include" "$fuzz/wav_source_fuzz.cpp" \
    "$repo"/app/io/{wav_source,wav_format,wav_writer,coded_source,capture_magic}.cpp \
    -o "$build/wav_source_fuzz"
"$cxx" "${flags[@]}" -I"$repo/app" -I"$repo/include" "$fuzz/capture_fuzz.cpp" "$repo/app/io/capture_magic.cpp" \
    "$repo"/app/capture/{capture_file,packet,timeline,streams}.cpp "$repo"/app/capture/sip/*.cpp \
    -lpcap -o "$build/capture_fuzz"
"$cxx" "${flags[@]}" -I"$repo/app" -I"$repo/include" "$fuzz/sip_fuzz.cpp" "$repo"/app/capture/sip/*.cpp "$repo/app/capture/packet.cpp" \
    -o "$build/sip_fuzz"
wait "$decoder_build"

# Runs target $1_fuzz on the seeds in corpus/$1 for $seconds seconds with its
# extra options $2...; returns libFuzzer's status, which is not 0 after a
# crash, a sanitizer report, a broken invariant, a timeout or running out of
# memory.
run() {
    local seeds=$fuzz/corpus/$1 name=$1_fuzz
    shift
    local corpus=$build/corpus/$name artifacts=$build/artifacts/$name/
    mkdir -p "$corpus" "$artifacts"
    echo "== $name for $seconds s"
    # New inputs go to the corpus under the build directory; the seeds in
    # the repository are only read.
    (cd "$build" && "$build/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$artifacts" "$@" \
        "${extra_options[@]}" "$corpus" "$seeds")
}

status=0
run decoder || status=1
run wav_source -dict="$fuzz/wav_source.dict" || status=1
run capture -dict="$fuzz/capture.dict" || status=1
run sip -dict="$fuzz/sip.dict" || status=1
if [ "$status" -ne 0 ]; then
    echo "FAIL: a fuzz target reported a finding; reproducers are under $build/artifacts" >&2
    exit 1
fi
echo "OK: no findings"
