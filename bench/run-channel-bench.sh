#!/usr/bin/env bash
# Throughput of the upload and download channels by 1, 2, 4 and 8 channels against curl and aria2c, on
# this machine only. One file (1 GiB of random bytes) on tmpfs (/dev/shm), served by a private nginx on
# 127.0.0.1 (own config, free port; started and stopped here) and by the service double
# (bm-bench-double: the double's own object and part handlers). Each round, in alternating order:
#   downloads, from nginx and from the double, of the whole file into one file on tmpfs:
#     ours      bm-channel-bench: N download channels, ranged GETs, the product's buffer manager
#     aria2c    aria2c -x N -s N
#     curls     N parallel ranged curls, each writing its range into the one file (through dd)
#     curl      one curl, one stream (the same figure for every N)
#   uploads to the double, of the file's N equal parts:
#     ours      N upload channels (100-continue, MD5 of every byte computed and checked with the ETag)
#     curlPUT   N parallel curl -T of the same parts (from part files cut beforehand)
#     curl+md5  the same, each job also computing its part's MD5 with md5sum (the work ours includes)
# Every download is compared with the source afterwards (outside the timing). MB/s are 10^6 bytes per
# second over the wall clock of the whole command. Per N it prints the medians, the median of the
# per-round ratios ours/other, and the peak RSS of our process; the load average is printed per round.
#   bench/run-channel-bench.sh [ROUNDS]   (default 3; BUILD_DIR=build, SIZE_MB=1024, CHANNELS="1 2 4 8",
#                                         BUFFER_BYTES=0 (0: the speed-adaptive manager) can be set)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
. bench/nginx.sh

rounds="${1:-3}"
build="${BUILD_DIR:-build}"
size_mb="${SIZE_MB:-1024}"
channels="${CHANNELS:-1 2 4 8}"
buffer_bytes="${BUFFER_BYTES:-0}"

scripts/install-deps
need_tools nginx aria2c curl md5sum dd
build_targets "$build" bm-channel-bench bm-bench-double
bench="$build/bench/bm-channel-bench"
double="$build/bench/bm-bench-double"

make_workdir /dev/shm bm-channel-bench
mkdir -p "$work/www" "$work/logs" "$work/tmp" "$work/parts" "$work/dl"
chmod 755 "$work/www"
src="$work/www/file.bin"
head -c "$((size_mb * 1024 * 1024))" /dev/urandom >"$src"
chmod 644 "$src"
bytes=$(stat -c %s "$src")
out="$work/dl/out.bin"

start_nginx "$work" 4
port=$nginx_port
nginx_url="http://127.0.0.1:$port/file.bin"

"$double" "$src" "${channels// /,}" >"$work/double.txt" &
bench_pids+=($!)
for _ in $(seq 1 300); do
    curl -sfI "$nginx_url" >/dev/null 2>&1 && grep -q '^ready' "$work/double.txt" 2>/dev/null && break
    sleep 0.1
done
curl -sfI "$nginx_url" >/dev/null || { echo "nginx did not come up" >&2; exit 1; }
grep -q '^ready' "$work/double.txt" || { echo "the double did not come up" >&2; exit 1; }
double_url=$(awk '$1 == "object" { print $2 }' "$work/double.txt")

# part URLs / offsets / sizes of the upload with N parts
part_field() { awk -v n="$1" -v f="$2" '$1 == "part" && $2 == n { print $f }' "$work/double.txt"; }

# Runs a command and prints its MB/s over `bytes`; fails the script when the command fails. The peak
# RSS our bench reports is left in $work/last.rss.
timed() {
    local start end log="$work/last.log"
    start=$(date +%s%N)
    if ! "$@" >"$log" 2>&1; then
        echo "failed: $*" >&2
        cat "$log" >&2
        exit 1
    fi
    end=$(date +%s%N)
    sed -n 's/.*peakRssKiB=\([0-9]*\).*/\1/p' "$log" >"$work/last.rss"
    awk -v b="$bytes" -v ns="$((end - start))" 'BEGIN { printf "%.1f", b / 1e6 / (ns / 1e9) }'
}
# A download must have produced the source's bytes.
check_out() {
    cmp -s "$src" "$out" || { echo "download differs from the source: $1" >&2; exit 1; }
    rm -f "$out"
}

# Download contenders: url n
dl_ours() { rm -f "$out"; "$bench" download "$1" "$bytes" "$out" "$2" "$buffer_bytes"; }
dl_aria() {
    rm -f "$out" "$out.aria2"
    aria2c -q -x "$2" -s "$2" --file-allocation=none --allow-overwrite=true --auto-file-renaming=false \
        --console-log-level=error --summary-interval=0 -d "$(dirname "$out")" -o "$(basename "$out")" "$1"
}
dl_curls() {
    rm -f "$out"
    truncate -s "$bytes" "$out"
    local n=$2 each=$((bytes / $2)) pids=() i first last
    for ((i = 0; i < n; i++)); do
        first=$((each * i))
        last=$((i + 1 == n ? bytes - 1 : each * (i + 1) - 1))
        (set -o pipefail
         curl -sf -r "$first-$last" "$1" | dd of="$out" bs=1M seek="$first" oflag=seek_bytes conv=notrunc status=none) &
        pids+=($!)
    done
    local rc=0
    for pid in "${pids[@]}"; do wait "$pid" || rc=1; done
    return $rc
}
dl_curl() { rm -f "$out"; curl -sf -o "$out" "$1"; }

# Upload contenders: n
cut_parts() {
    rm -f "$work/parts/"*
    local n=$1 i
    mapfile -t offsets < <(part_field "$n" 4)
    mapfile -t sizes < <(part_field "$n" 5)
    for ((i = 0; i < n; i++)); do
        dd if="$src" of="$work/parts/$i" bs=1M skip="${offsets[i]}" count="${sizes[i]}" \
            iflag=skip_bytes,count_bytes status=none
    done
}
up_ours() {
    mapfile -t urls < <(part_field "$1" 6)
    "$bench" upload "$src" "$1" "${urls[@]}" --buffer "$buffer_bytes"
}
up_curls() {
    local n=$1 with_md5=$2 pids=() i
    mapfile -t urls < <(part_field "$n" 6)
    for ((i = 0; i < n; i++)); do
        if [[ "$with_md5" == 1 ]]; then
            (md5sum "$work/parts/$i" >/dev/null &
             m=$!
             curl -sf -T "$work/parts/$i" -H 'Content-Type: application/octet-stream' -o /dev/null "${urls[i]}"
             r=$?
             wait "$m" && exit $r) &
        else
            curl -sf -T "$work/parts/$i" -H 'Content-Type: application/octet-stream' -o /dev/null "${urls[i]}" &
        fi
        pids+=($!)
    done
    local rc=0
    for pid in "${pids[@]}"; do wait "$pid" || rc=1; done
    return $rc
}

# Keeps the largest peak RSS our bench reported in this N's rounds.
note_rss() {
    local k
    k=$(cat "$work/last.rss" 2>/dev/null || true)
    if [[ -n "$k" ]] && ((k > rss_max)); then rss_max=$k; fi
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

echo "file: $bytes bytes on $(df --output=fstype "$work" | tail -1), $(nproc) cores, buffer manager: $([[ $buffer_bytes == 0 ]] && echo speed-adaptive || echo "fixed $buffer_bytes bytes")"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"

# One warm-up of each path.
dl_ours "$nginx_url" 4 >/dev/null && check_out warm-up
dl_ours "$double_url" 4 >/dev/null && check_out warm-up

summary=()
for n in $channels; do
    cut_parts "$n"
    declare -A all=() cur=()
    rss_max=0
    for r in $(seq 1 "$rounds"); do
        load=$(cut -d' ' -f1 /proc/loadavg)
        for src_name in nginx double; do
            url=$nginx_url
            [[ $src_name == double ]] && url=$double_url
            order=(ours aria curls curl)
            ((r % 2)) || order=(curl curls aria ours)
            for who in "${order[@]}"; do
                case $who in
                ours) v=$(timed dl_ours "$url" "$n"); check_out "ours $src_name $n"; note_rss ;;
                aria) v=$(timed dl_aria "$url" "$n"); check_out "aria2c $src_name $n" ;;
                curls) v=$(timed dl_curls "$url" "$n"); check_out "curls $src_name $n" ;;
                curl) v=$(timed dl_curl "$url"); check_out "curl $src_name" ;;
                esac
                all[$src_name.$who]+="$v "
                cur[$src_name.$who]=$v
            done
        done
        order=(ours put md5)
        ((r % 2)) || order=(md5 put ours)
        for who in "${order[@]}"; do
            case $who in
            ours) v=$(timed up_ours "$n"); note_rss ;;
            put) v=$(timed up_curls "$n" 0) ;;
            md5) v=$(timed up_curls "$n" 1) ;;
            esac
            all[up.$who]+="$v "
            cur[up.$who]=$v
        done
        printf 'N=%d round %d (load %s): nginx ours %s aria2c %s curls %s curl %s | double ours %s aria2c %s curls %s curl %s | up ours %s curlPUT %s curl+md5 %s\n' \
            "$n" "$r" "$load" "${cur[nginx.ours]}" "${cur[nginx.aria]}" "${cur[nginx.curls]}" "${cur[nginx.curl]}" \
            "${cur[double.ours]}" "${cur[double.aria]}" "${cur[double.curls]}" "${cur[double.curl]}" \
            "${cur[up.ours]}" "${cur[up.put]}" "${cur[up.md5]}"
    done
    # Per-round ratios ours/other, then their median.
    rmed() {
        local a=(${all[$1]}) b=(${all[$2]}) rs=() i
        for i in "${!a[@]}"; do rs+=("$(ratio "${a[i]}" "${b[i]}")"); done
        median "${rs[@]}"
    }
    med() { median ${all[$1]}; }
    summary+=("$(printf 'N=%d  download nginx: ours %7.1f  aria2c %7.1f  curls %7.1f  curl %7.1f  ratios ours/aria2c %s ours/curls %s ours/curl %s' \
        "$n" "$(med nginx.ours)" "$(med nginx.aria)" "$(med nginx.curls)" "$(med nginx.curl)" \
        "$(rmed nginx.ours nginx.aria)" "$(rmed nginx.ours nginx.curls)" "$(rmed nginx.ours nginx.curl)")")
    summary+=("$(printf 'N=%d  download double: ours %7.1f  aria2c %7.1f  curls %7.1f  curl %7.1f  ratios ours/aria2c %s ours/curls %s ours/curl %s' \
        "$n" "$(med double.ours)" "$(med double.aria)" "$(med double.curls)" "$(med double.curl)" \
        "$(rmed double.ours double.aria)" "$(rmed double.ours double.curls)" "$(rmed double.ours double.curl)")")
    summary+=("$(printf 'N=%d  upload double:   ours %7.1f  curlPUT %7.1f  curl+md5 %7.1f  ratios ours/curlPUT %s ours/curl+md5 %s' \
        "$n" "$(med up.ours)" "$(med up.put)" "$(med up.md5)" "$(rmed up.ours up.put)" "$(rmed up.ours up.md5)")")
    summary+=("$(printf 'N=%d  peak RSS of ours: %.1f MiB' "$n" "$(awk -v k="$rss_max" 'BEGIN { print k / 1024 }')")")
    unset all cur
done
rm -f "$work/parts/"*

echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "medians over $rounds rounds, MB/s (10^6 bytes/s):"
printf '%s\n' "${summary[@]}"
