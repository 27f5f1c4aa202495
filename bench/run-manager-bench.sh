#!/usr/bin/env bash
# The upload and download managers, driven as the application drives them (bm-manager-bench), against
# aria2c and curl, on this machine only, in one run. One file (1 GiB of random bytes) on tmpfs
# (/dev/shm), served by a private nginx on 127.0.0.1 (own config, free port; started and stopped here)
# and by the service double (bm-bench-double). Each round, in alternating order:
#   downloads of the whole file into a file on tmpfs, from nginx and from the double (signed URLs):
#     ours      the download manager: one group, one file, CHANNELS parts at once (the manager's
#               default part size), written to the group's folder and renamed when complete
#     aria2c    aria2c -x CHANNELS -s CHANNELS
#     curls     CHANNELS parallel ranged curls, each writing its range into the one file (through dd)
#   uploads to the double:
#     ours      the upload manager: one group, one file, through the double's REST API (multi-part
#               upload in parts of PART_SIZE, CHANNELS at once, each part's MD5 checked with its ETag;
#               the double checks every part's MD5 against the source before it completes)
#     curlPUT   CHANNELS parallel curl -T of the file's CHANNELS equal parts (cut beforehand)
#   restore: a store of GROUPS download groups and GROUPS upload groups of FILES files each (filled once
#     through the managers) is copied, opened as the application starts, read whole with plain SQLite,
#     then each manager is built (it restores its groups in its constructor) and the time is taken.
# Every download is compared with the source afterwards (outside the timing). MB/s are 10^6 bytes per
# second over the wall clock of the whole command. It prints each round, then the medians, the median of
# the per-round ratios ours/other, the peak RSS of our process, and each goal with its figure.
#   bench/run-manager-bench.sh [ROUNDS]   (default 3; BUILD_DIR=build, SIZE_MB=1024, CHANNELS=4,
#                                         PART_SIZE=52428800, RESTORE_GROUPS=1000,
#                                         RESTORE_FILES=10 can be set)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
. bench/nginx.sh

rounds="${1:-3}"
build="${BUILD_DIR:-build}"
size_mb="${SIZE_MB:-1024}"
channels="${CHANNELS:-4}"
part_size="${PART_SIZE:-52428800}"
groups="${RESTORE_GROUPS:-1000}"
files="${RESTORE_FILES:-10}"

scripts/install-deps
need_tools nginx aria2c curl dd cmp python3
build_targets "$build" bm-manager-bench bm-bench-double
bench="$(pwd)/$build/bench/bm-manager-bench"
double="$(pwd)/$build/bench/bm-bench-double"

make_workdir /dev/shm bm-manager-bench
mkdir -p "$work/www" "$work/logs" "$work/tmp" "$work/parts" "$work/dl" "$work/runs"
chmod 755 "$work/www"
src="$work/www/file.bin"
head -c "$((size_mb * 1024 * 1024))" /dev/urandom >"$src"
chmod 644 "$src"
bytes=$(stat -c %s "$src")
out="$work/dl/out.bin"
# Our runs keep their store and log under here (tmpfs too).
export TMPDIR="$work/runs"

start_nginx "$work" 4
port=$nginx_port
# A signed-looking URL, as the service hands out: nginx ignores the query.
nginx_url="http://127.0.0.1:$port/file.bin?expires=0&signature=bench"

"$double" "$src" "$channels" --manager-part-size "$part_size" >"$work/double.txt" 2>"$work/double.err" &
bench_pids+=($!)
for _ in $(seq 1 600); do
    curl -sfI "$nginx_url" >/dev/null 2>&1 && grep -q '^ready' "$work/double.txt" 2>/dev/null && break
    sleep 0.1
done
curl -sfI "$nginx_url" >/dev/null || { echo "nginx did not come up" >&2; exit 1; }
grep -q '^ready' "$work/double.txt" || { echo "the double did not come up" >&2; exit 1; }
double_url=$(awk '$1 == "object" { print $2 }' "$work/double.txt")
rest_url=$(echo "$double_url" | sed -E 's#^(http://[^/]+).*#\1#')
bucket=bench
token=bench-token

# Runs a command and prints its MB/s over `bytes`; fails the script when the command fails. The peak
# RSS our bench reports is left in $work/last.rss.
timed() {
    local start end log="$work/last.log"
    start=$(date +%s%N)
    if ! "$@" >"$log" 2>&1; then
        echo "failed: $*" >&2
        cat "$log" >&2
        cat "$work/double.err" >&2
        exit 1
    fi
    end=$(date +%s%N)
    sed -n 's/.*peakRssKiB=\([0-9]*\).*/\1/p' "$log" >"$work/last.rss"
    awk -v b="$bytes" -v ns="$((end - start))" 'BEGIN { printf "%.1f", b / 1e6 / (ns / 1e9) }'
}
# A download must have produced the source's bytes.
check_out() {
    local file=$1 what=$2
    cmp -s "$src" "$file" || { echo "download differs from the source: $what" >&2; exit 1; }
    rm -rf "$work/dl/"*
}

# Download contenders: url. Ours writes into the group's folder dl/bench.
ours_file="$work/dl/bench/file.bin"
dl_ours() { "$bench" download "$rest_url" "$bucket" "$token" "$1" "$bytes" "$work/dl" "$channels"; }
dl_aria() {
    aria2c -q -x "$channels" -s "$channels" --file-allocation=none --allow-overwrite=true \
        --auto-file-renaming=false --console-log-level=error --summary-interval=0 \
        -d "$(dirname "$out")" -o "$(basename "$out")" "$1"
}
dl_curls() {
    truncate -s "$bytes" "$out"
    local n=$channels each=$((bytes / channels)) pids=() i first last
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

# Upload contenders.
part_field() { awk -v n="$channels" -v f="$1" '$1 == "part" && $2 == n { print $f }' "$work/double.txt"; }
mapfile -t put_offsets < <(part_field 4)
mapfile -t put_sizes < <(part_field 5)
mapfile -t put_urls < <(part_field 6)
for ((i = 0; i < channels; i++)); do
    dd if="$src" of="$work/parts/$i" bs=1M skip="${put_offsets[i]}" count="${put_sizes[i]}" \
        iflag=skip_bytes,count_bytes status=none
done
up_ours() { "$bench" upload "$rest_url" "$bucket" "$token" "$src" "$channels" "$part_size"; }
up_curls() {
    local pids=() i
    for ((i = 0; i < channels; i++)); do
        curl -sf -T "$work/parts/$i" -H 'Content-Type: application/octet-stream' -o /dev/null "${put_urls[i]}" &
        pids+=($!)
    done
    local rc=0
    for pid in "${pids[@]}"; do wait "$pid" || rc=1; done
    return $rc
}

# Restore: one filled store, copied fresh for each round (a restore changes what it restores).
"$bench" restore-fill "$work/store" "$groups" "$files" >/dev/null
restore_round() {
    rm -rf "$work/restore"
    cp -a "$work/store" "$work/restore"
    "$bench" restore "$work/restore" "$groups" >"$work/restore.txt" 2>&1 || { cat "$work/restore.txt" >&2; exit 1; }
    rm -rf "$work/restore"
}
field() { sed -n "s/.*$1=\\([0-9.]*\\).*/\\1/p" "$work/restore.txt" | head -1; }

rss_max=0
note_rss() {
    local k
    k=$(cat "$work/last.rss" 2>/dev/null || true)
    if [[ -n "$k" ]] && ((k > rss_max)); then rss_max=$k; fi
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

echo "file: $bytes bytes on $(df --output=fstype "$work" | tail -1), $(nproc) cores, $channels channels, upload part size $part_size"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"

# One warm-up of each path.
dl_ours "$nginx_url" >/dev/null && check_out "$ours_file" warm-up
up_ours >/dev/null

declare -A all=() cur=()
for r in $(seq 1 "$rounds"); do
    load=$(cut -d' ' -f1 /proc/loadavg)
    for src_name in nginx double; do
        url=$nginx_url
        [[ $src_name == double ]] && url=$double_url
        order=(ours aria curls)
        ((r % 2)) || order=(curls aria ours)
        for who in "${order[@]}"; do
            case $who in
            ours) v=$(timed dl_ours "$url"); check_out "$ours_file" "ours $src_name"; note_rss ;;
            aria) v=$(timed dl_aria "$url"); check_out "$out" "aria2c $src_name" ;;
            curls) v=$(timed dl_curls "$url"); check_out "$out" "curls $src_name" ;;
            esac
            all[$src_name.$who]+="$v "
            cur[$src_name.$who]=$v
        done
    done
    order=(ours put)
    ((r % 2)) || order=(put ours)
    for who in "${order[@]}"; do
        case $who in
        ours) v=$(timed up_ours); note_rss ;;
        put) v=$(timed up_curls) ;;
        esac
        all[up.$who]+="$v "
        cur[up.$who]=$v
    done
    restore_round
    for f in plainSqliteMs downloadRestoreMs uploadRestoreMs libraryStartMs; do
        cur[$f]=$(field "$f")
        all[$f]+="${cur[$f]} "
    done
    printf 'round %d (load %s): download nginx ours %s aria2c %s curls %s | double ours %s aria2c %s curls %s | upload ours %s curlPUT %s | restore ms: download %s upload %s plain SQLite %s\n' \
        "$r" "$load" "${cur[nginx.ours]}" "${cur[nginx.aria]}" "${cur[nginx.curls]}" \
        "${cur[double.ours]}" "${cur[double.aria]}" "${cur[double.curls]}" "${cur[up.ours]}" "${cur[up.put]}" \
        "${cur[downloadRestoreMs]}" "${cur[uploadRestoreMs]}" "${cur[plainSqliteMs]}"
done

# Per-round ratios ours/other, then their median.
rmed() {
    local a=(${all[$1]}) b=(${all[$2]}) rs=() i
    for i in "${!a[@]}"; do rs+=("$(ratio "${a[i]}" "${b[i]}")"); done
    median "${rs[@]}"
}
med() { median ${all[$1]}; }
verdict() { awk -v v="$1" -v g="$2" -v op="$3" 'BEGIN { ok = op == ">=" ? v >= g : v <= g; print ok ? "met" : "MISSED" }'; }

echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "medians over $rounds rounds, MB/s (10^6 bytes/s):"
printf 'download nginx:  ours %7.1f  aria2c %7.1f  curls %7.1f  ratios ours/aria2c %s ours/curls %s\n' \
    "$(med nginx.ours)" "$(med nginx.aria)" "$(med nginx.curls)" "$(rmed nginx.ours nginx.aria)" "$(rmed nginx.ours nginx.curls)"
printf 'download double: ours %7.1f  aria2c %7.1f  curls %7.1f  ratios ours/aria2c %s ours/curls %s\n' \
    "$(med double.ours)" "$(med double.aria)" "$(med double.curls)" "$(rmed double.ours double.aria)" "$(rmed double.ours double.curls)"
printf 'upload double:   ours %7.1f  curlPUT %7.1f  ratio ours/curlPUT %s\n' \
    "$(med up.ours)" "$(med up.put)" "$(rmed up.ours up.put)"
peak_mib=$(awk -v k="$rss_max" 'BEGIN { printf "%.1f", k / 1024 }')
printf 'peak RSS of ours (largest over every transfer run): %s MiB\n' "$peak_mib"
printf 'restore of %d+%d groups of %d files, ms: download manager %s  upload manager %s  plain SQLite read of every row %s  (library start %s)\n' \
    "$groups" "$groups" "$files" "$(med downloadRestoreMs)" "$(med uploadRestoreMs)" "$(med plainSqliteMs)" "$(med libraryStartMs)"
echo "goals:"
echo "  download nginx >= 2.7x aria2c:  $(rmed nginx.ours nginx.aria)  $(verdict "$(rmed nginx.ours nginx.aria)" 2.7 '>=')"
echo "  download double >= 2.7x aria2c: $(rmed double.ours double.aria)  $(verdict "$(rmed double.ours double.aria)" 2.7 '>=')"
echo "  upload >= 1.0x curlPUT:         $(rmed up.ours up.put)  $(verdict "$(rmed up.ours up.put)" 1.0 '>=')"
echo "  peak RSS <= 64 MiB:             $peak_mib  $(verdict "$peak_mib" 64 '<=')"
echo "  restore <= 1000 ms (download):  $(med downloadRestoreMs)  $(verdict "$(med downloadRestoreMs)" 1000 '<=')"
echo "  restore <= 1000 ms (upload):    $(med uploadRestoreMs)  $(verdict "$(med uploadRestoreMs)" 1000 '<=')"
