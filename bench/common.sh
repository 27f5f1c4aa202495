# Sourced by the benchmark scripts: the steps each takes before it measures.

# need_tools TOOL...: stops with a message when one of them is not on PATH.
need_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
    done
}

# build_targets BUILD TARGET...: configures BUILD (RelWithDebInfo) when it has no cache yet, then builds
# the targets.
build_targets() {
    local build=$1
    shift
    if [[ ! -f "$build/CMakeCache.txt" ]]; then
        local generator=()
        command -v ninja >/dev/null && generator=(-G Ninja)
        cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    fi
    cmake --build "$build" --target "$@" >/dev/null
}

# make_workdir ROOT NAME: a new folder ROOT/NAME-XXXXXX in `work`. On exit the processes in bench_pids
# are stopped and waited for, then the folder is removed. nginx's workers run as nobody when root starts
# nginx: they must be able to read it.
bench_pids=()
make_workdir() {
    work=$(mktemp -d "$1/$2-XXXXXX")
    chmod 755 "$work"
    trap bench_cleanup EXIT
}
bench_cleanup() {
    local pid
    for pid in "${bench_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}

# wait_for_url URL: waits up to 10 s until the URL answers a HEAD request; stops with a message when not.
wait_for_url() {
    local _
    for _ in $(seq 1 100); do
        curl -sfI "$1" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    curl -sfI "$1" >/dev/null || { echo "$1 did not come up" >&2; exit 1; }
}
