#!/usr/bin/env bash
# Builds in Release (build-bench/), runs the benchmarks and prints one table: the real
# librudovad.so on simulated machines of 1, 2, 4, 8, 32 and 64 GPUs, the board-side work in
# process, and rudovad-flash's read and set as whole programs; each beside its floor from the
# same run.
# Raw results stay in build-bench/results/. Optional: the repetitions (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."

repetitions=${1:-5}
dir=build-bench
out=$dir/results
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRUDOVAD_BENCH=ON \
    -DRUDOVAD_TESTS=OFF >/dev/null
cmake --build "$dir" --parallel "$jobs" >/dev/null
mkdir -p "$out"
rm -f "$out"/*.json "$out"/tool.txt

sim=$dir/sim/rudovad-sim
runs=(--benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true
      --benchmark_format=json)

for gpus in 1 2 4 8 32 64; do
    "$dir/bench/rudovad-bench-machine" "$gpus" >"$out/machine-$gpus.json"
    "$sim" run --steady --machine "$out/machine-$gpus.json" -- \
        "$dir/bench/rudovad_host_bench" --lib "$dir/lib/librudovad.so.1" "${runs[@]}" \
        >"$out/host-$gpus.json"
done
"$dir/bench/rudovad_board_bench" "${runs[@]}" >"$out/board.json"

# The tool as a person runs it, timed inside the machine: info (start and discovery, no
# transfer), read of the hw-info block, set of one of its values.
"$sim" run --steady -- bash -c '
    tool=$1 out=$2 count=$3
    timed() {
        local name=$1 start end
        shift
        start=$(date +%s%N)
        "$tool" "$@" >/dev/null 2>&1 || { echo "rudovad-flash $* failed" >&2; exit 1; }
        end=$(date +%s%N)
        echo "$name $(( (end - start) / 1000 ))" >>"$out/tool.txt"
    }
    for _ in $(seq "$count"); do
        timed info info -i 0
        timed read read --region hw-info "$out/hw-info.bin" -i 0
        # The set alone, as the floor counts it: no backup taken before it; the state folder
        # (the journal) stays in the results, away from the real /var/lib/rudovad.
        timed set set HW_PCB_VERSION 56312e30 -i 0 --yes --no-backup --state-dir "$out/state"
    done' bench "$dir/tools/rudovad-flash" "$out" "$repetitions"

python3 bench/bench_table.py "$out"
echo
echo "Machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
