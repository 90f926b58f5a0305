# Measuring commands, for the benchmark scripts and .ci/memory-check.sh,
# which source this file (bash).

# The median of the numbers on standard input, one a line.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Prints "wall_seconds peak_kib" from FILE, the report of /usr/bin/time -v.
time_summary() {
    awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
                /Maximum resident set size/ { rss = $2 }
                END { print s, rss }' "$1"
}

# Prints "wall_seconds peak_kib" of the command line after it, run under
# /usr/bin/time -v with its output discarded; if it fails, shows the report
# (with the command's errors) and exits.
measure() {
    local report
    report=$(mktemp)
    if ! /usr/bin/time -v "$@" >/dev/null 2>"$report"; then
        cat "$report" >&2
        rm -f "$report"
        exit 1
    fi
    time_summary "$report"
    rm -f "$report"
}
