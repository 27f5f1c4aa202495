#!/usr/bin/env bash
# A 1 GiB download through the download manager (4 channels, signed URLs from the service double
# pointing at a private nginx on 127.0.0.1) side by side with `aria2c -x4 -s4` and with 4 ranged curls
# writing into one file, in one run and in rotating order. Prints MB/s (10^6 bytes per second, wall
# clock) per round, the medians, the ratios ours/aria2c and ours/curl, and our peak resident set.
#   bench/run-download-bench.sh [ROUNDS]     (default 3; BUILD_DIR=build, SIZE_MB=1024 can be set)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
. bench/nginx.sh

rounds="${1:-3}"
build="${BUILD_DIR:-build}"
size_mb="${SIZE_MB:-1024}"

scripts/install-deps
need_tools nginx aria2c curl md5sum dd
build_targets "$build" bm-download-bench
bench="$build/bench/bm-download-bench"

make_workdir /tmp bm-download-bench
mkdir -p "$work/www" "$work/logs" "$work/tmp" "$work/dest"
chmod 755 "$work/www"
head -c "$((size_mb * 1024 * 1024))" /dev/urandom >"$work/www/file.bin"
chmod 644 "$work/www/file.bin"
bytes=$(stat -c %s "$work/www/file.bin")
sum=$(md5sum <"$work/www/file.bin" | cut -d' ' -f1)

start_nginx "$work" 4
port=$nginx_port
url="http://127.0.0.1:$port/file.bin"
wait_for_url "$url"

rss_kb=0
# Each tool downloads into a fresh folder; the result is checked and removed afterwards.
ours() {
    rm -rf "$work/dest/ours" && mkdir -p "$work/dest/ours"
    local line
    line=$("$bench" "$url" "$bytes" "$work/dest/ours" 4)
    rss_kb=$(awk '{ print $3 }' <<<"$line")
    check "$work/dest/ours/out/bench/file.bin"
}
aria() {
    rm -rf "$work/dest/aria" && mkdir -p "$work/dest/aria"
    aria2c -q -x4 -s4 -d "$work/dest/aria" -o file.bin "$url"
    check "$work/dest/aria/file.bin"
}
curls() {
    rm -rf "$work/dest/curl" && mkdir -p "$work/dest/curl"
    local out="$work/dest/curl/file.bin" part=$(((bytes + 3) / 4)) pids=()
    : >"$out"
    for i in 0 1 2 3; do
        local first=$((i * part)) last=$(((i + 1) * part - 1))
        ((last >= bytes)) && last=$((bytes - 1))
        (curl -sf -r "$first-$last" "$url" | dd of="$out" bs=1M seek="$first" oflag=seek_bytes conv=notrunc status=none) &
        pids+=($!)
    done
    for p in "${pids[@]}"; do wait "$p"; done
    check "$out"
}
check() {
    [[ "$(md5sum <"$1" | cut -d' ' -f1)" == "$sum" ]] || { echo "wrong bytes in $1" >&2; exit 1; }
    rm -f "$1"
}
# MB/s of one run of a function, without its check.
timed() {
    local start end
    start=$(date +%s%N)
    "$1" >/dev/null
    end=$(date +%s%N)
    awk -v b="$bytes" -v ns="$((end - start))" 'BEGIN { printf "%.1f", b / 1e6 / (ns / 1e9) }'
}

# One warm-up each: the file is in the page cache from here on.
ours
aria
curls

ours_all=()
aria_all=()
curl_all=()
echo "round  ours MB/s  aria2c MB/s  4 curls MB/s"
for r in $(seq 1 "$rounds"); do
    case $((r % 3)) in
    1) a=$(timed ours); b=$(timed aria); c=$(timed curls) ;;
    2) b=$(timed aria); c=$(timed curls); a=$(timed ours) ;;
    0) c=$(timed curls); a=$(timed ours); b=$(timed aria) ;;
    esac
    ours_all+=("$a")
    aria_all+=("$b")
    curl_all+=("$c")
    printf '%5d  %9s  %11s  %12s\n' "$r" "$a" "$b" "$c"
done
ours >/dev/null

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mo=$(median "${ours_all[@]}")
ma=$(median "${aria_all[@]}")
mc=$(median "${curl_all[@]}")
awk -v a="$mo" -v b="$ma" -v c="$mc" -v n="$bytes" -v rss="$rss_kb" 'BEGIN {
    printf "median over %d bytes: ours %.1f MB/s, aria2c -x4 -s4 %.1f MB/s, 4 ranged curls %.1f MB/s\n", n, a, b, c
    printf "ratio ours/aria2c %.3f, ours/curls %.3f; our peak RSS %.1f MiB\n", a / b, a / c, rss / 1024 }'
