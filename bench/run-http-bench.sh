#!/usr/bin/env bash
# Download throughput of the library's HTTP session against curl, on this machine only.
# Serves a 1 GiB file from a private nginx on 127.0.0.1 (own config, temp prefix, free port; started
# and stopped here) and fetches it, in the same run and in alternating order:
#   (a) bm-http-bench: the library's session and raw body reader, into a buffer that is thrown away;
#   (b) curl -o /dev/null.
# Prints MB/s (10^6 bytes per second, wall clock of each whole process) per round, the medians, and the
# ratio ours/curl.
#   bench/run-http-bench.sh [ROUNDS]     (default 5; BUILD_DIR=build, SIZE_MB=1024 can be set)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
. bench/nginx.sh

rounds="${1:-5}"
build="${BUILD_DIR:-build}"
size_mb="${SIZE_MB:-1024}"

scripts/install-deps
need_tools nginx curl
build_targets "$build" bm-http-bench
bench="$build/bench/bm-http-bench"

make_workdir /tmp bm-http-bench
mkdir -p "$work/www" "$work/logs" "$work/tmp"
chmod 755 "$work/www"
head -c "$((size_mb * 1024 * 1024))" /dev/urandom >"$work/www/file.bin"
chmod 644 "$work/www/file.bin"
bytes=$(stat -c %s "$work/www/file.bin")

start_nginx "$work" 1
port=$nginx_port
url="http://127.0.0.1:$port/file.bin"
wait_for_url "$url"

# MB/s of one whole run of a command.
timed() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    awk -v b="$bytes" -v ns="$((end - start))" 'BEGIN { printf "%.1f", b / 1e6 / (ns / 1e9) }'
}
ours() { "$bench" "$url" ${BUFFER_BYTES:-}; }
theirs() { curl -sf -o /dev/null "$url"; }

# One warm-up each: the file is in the page cache from here on.
ours >/dev/null
theirs

ours_all=()
curl_all=()
echo "round  ours MB/s  curl MB/s  ratio"
for r in $(seq 1 "$rounds"); do
    if ((r % 2)); then
        a=$(timed ours)
        b=$(timed theirs)
    else
        b=$(timed theirs)
        a=$(timed ours)
    fi
    ours_all+=("$a")
    curl_all+=("$b")
    awk -v r="$r" -v a="$a" -v b="$b" 'BEGIN { printf "%5d  %9s  %9s  %.3f\n", r, a, b, a / b }'
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mo=$(median "${ours_all[@]}")
mc=$(median "${curl_all[@]}")
awk -v a="$mo" -v b="$mc" -v n="$bytes" 'BEGIN { printf "median over %d bytes: ours %.1f MB/s, curl %.1f MB/s, ratio ours/curl %.3f\n", n, a, b, a / b }'
