# The settings the benchmarks of many files (batch_decode.sh and
# tree_decode.sh) share, which source this file (bash) with the build
# folder as their first argument: the commands measured, FILES (default
# 300), FRAMES per file (default 3000, 30 s), JOBS (15) and RUNS (5); and
# median and measure from measure.sh.
source "$repo/bench/measure.sh"
build=${1:-$repo/build/bench}
g729a2pcm=$build/g729a2pcm
decode=$build/g729a-decode
files=${FILES:-300}
frames=${FRAMES:-3000}
jobs=${JOBS:-15}
runs=${RUNS:-5}
for command in "$g729a2pcm" "$decode"; do
    [ -x "$command" ] || { echo "build $command first" >&2; exit 1; }
done
