#!/usr/bin/env python3
"""Prints the benchmark table of scripts/bench.sh from the JSON results in one folder.

host-N.json (rudovad_host_bench on a machine of N GPUs), board.json (rudovad_board_bench) and
tool.txt (lines "NAME MICROSECONDS" of rudovad-flash runs). Times are medians of the
repetitions; each ratio is a call's median over its floor's median from the same run. The warm
call's time beyond its floor per GPU and its heap allocations are the medians of the counters the
benchmark reports; the first is set against the same at one GPU, so that a term growing faster
than the GPUs shows.
"""
import json
import statistics
import sys
from pathlib import Path

UNIT_TO_US = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
COUNTERS = ("gpus", "programs", "pacing_ms", "answer_ms", "floor_us", "clear_us",
            "extra_per_gpu_us", "allocations", "allocated_bytes", "floor_allocations")


def medians(path):
    """{benchmark name: (median real time in µs, counters)} of one result file."""
    data = json.loads(Path(path).read_text())
    result = {}
    for run in data["benchmarks"]:
        if run.get("aggregate_name", "median") != "median":
            continue
        name = run["run_name"].replace("/real_time", "")
        counters = {k: v for k, v in run.items() if k in COUNTERS}
        name = name.replace("/manual_time", "")
        result[name] = (run["real_time"] * UNIT_TO_US[run["time_unit"]], counters)
    return result


def shown(us):
    if us >= 1e4:
        return f"{us / 1e3:.1f} ms"
    if us >= 1e3:
        return f"{us / 1e3:.2f} ms"
    return f"{us:.1f} µs" if us < 100 else f"{us:.0f} µs"


def row(call, time_us, floor_us, floor_text, target):
    ratio = f"{time_us / floor_us:.2f}" if floor_us else "—"
    floor = f"{shown(floor_us)} {floor_text}" if floor_us else floor_text
    return f"| {call} | {shown(time_us)} | {floor} | {ratio} | {target} |"


def shown_bytes(count):
    if count >= 1e6:
        return f"{count / 1e6:.2f} MB"
    return f"{count / 1e3:.1f} kB"


def extra_row(extra_us, one_gpu_extra_us):
    """The call's time beyond its floor per GPU, against the same at one GPU."""
    if one_gpu_extra_us is None:
        return f"| … beyond that floor, per GPU | {shown(extra_us)} | — | — | |"
    ratio = f"{extra_us / one_gpu_extra_us:.2f}" if one_gpu_extra_us > 0 else "—"
    return (f"| … beyond that floor, per GPU | {shown(extra_us)} | "
            f"{shown(one_gpu_extra_us)} (the same at 1 GPU) | {ratio} | ≤ 1.5 |")


def allocation_row(paired, gpus):
    allocations = paired["allocations"]
    return (f"| … heap allocations per call (counted in the benchmark) | {allocations:.0f} "
            f"({allocations / gpus:.1f} per GPU, {shown_bytes(paired['allocated_bytes'])}) | "
            f"{paired['floor_allocations']:.0f} (the floor's) | — | ≤ 5 |")


def main(folder):
    folder = Path(folder)
    lines = ["| call | time | floor (same run) | ratio | target |", "|---|---|---|---|---|"]
    one_gpu_extra_us = None
    for host in sorted(folder.glob("host-*.json"), key=lambda p: int(p.stem.split("-")[1])):
        runs = medians(host)
        gpus = int(runs["warm_info"][1]["gpus"])
        label = f"{gpus} GPU" + ("s" if gpus > 1 else "")
        paired_us, paired = runs["warm_info_paired"]
        lines.append(row(f"warm `idev_get_info`, {label}", paired_us,
                         paired["floor_us"] + paired["clear_us"],
                         f"(per GPU one mapping of four words, each distinct file once, and the "
                         f"caller's 1 MiB buffer cleared: {shown(paired['clear_us'])}; taking "
                         "turns with the call)",
                         "≤ 1.1"))
        extra_us = paired["extra_per_gpu_us"]
        lines.append(extra_row(extra_us, one_gpu_extra_us if gpus > 1 else None))
        if gpus == 1:
            one_gpu_extra_us = extra_us
        lines.append(allocation_row(paired, gpus))
        lines.append(row("… against the mapping and the files alone", paired_us,
                         paired["floor_us"], "", ""))
        lines.append(row("… each run on its own", runs["warm_info"][0],
                         runs["warm_info_floor"][0], "(the mapping and the files alone)", ""))
        lines.append(row("… the library's own work in it (outside answered from memory, "
                         "buffer cleared)", runs["warm_info_own_work"][0], 0, "—", ""))
        for name, call in (("first_info", "first `idev_get_info`"),
                           ("device", "`idev_get_device`")):
            paired_us, paired = runs[f"{name}_paired"]
            programs = int(paired["programs"])
            lines.append(row(f"{call}, {label}, {programs} programs", paired_us,
                             paired["floor_us"], "(the same programs; taking turns with the call)",
                             "≤ 1.1"))
            bare_us, bare = runs[f"{name}_paired_bare"]
            lines.append(row("… against the same programs started bare", bare_us,
                             bare["floor_us"], "(as a host would start them; taking turns with "
                             "the call)", ""))
            lines.append(row("… each run on its own", runs[name][0], runs[f"{name}_floor"][0],
                             "(the same programs)", ""))
    board = medians(folder / "board.json")
    for size, text in ((8192, "8 KiB"), (1048576, "1 MiB")):
        lines.append(row(f"CRC-32 over {text}", board[f"crc32/{size}"][0],
                         board[f"zlib_crc32/{size}"][0], "(zlib `crc32`)", ""))
    for size, text in ((8192, "8 KiB"), (1048576, "1 MiB")):
        lines.append(row(f"CRC-16 over {text}", board[f"crc16/{size}"][0], 0, "—", ""))
    lines.append(row("validating a 1 MiB flash image", board["validate_flash_image"][0],
                     board["zlib_crc32/1048576"][0], "(one zlib pass over 1 MiB)", "≤ 1.5"))
    lines.append(row("… of which the two image length searches", board["find_image_lengths"][0],
                     0, "—", ""))
    lines.append(row("validating a board information block", board["validate_info_block"][0], 0,
                     "—", ""))
    lines.append(row("`lookupBoardInfo` (block loaded, the answer remembered)",
                     board["lookup_board_info"][0], 0, "—", ""))
    for name, call in (("region_read", "region read (hw-info, 8 KiB), in process"),
                       ("info_set", "board information `set`, in process")):
        floor_us, counters = board[f"{name}_floor"]
        text = (f"(request pacing {counters['pacing_ms']:.1f} ms + firmware answer "
                f"{counters['answer_ms']:.2f} ms)")
        lines.append(row(call, board[name][0], floor_us, text, "≤ 1.5"))
        lines.append(row("… against its request pacing alone", board[name][0],
                         1000 * counters["pacing_ms"], "(each request byte 1 ms after the last)",
                         "≤ 1.03" if name == "region_read" else ""))
    tool = folder / "tool.txt"
    if tool.exists():
        runs = {}
        for line in tool.read_text().split("\n"):
            if line.strip():
                name, us = line.split()
                runs.setdefault(name, []).append(float(us))
        start = statistics.median(runs["info"])
        for name, call, floor_name in (("read", "`rudovad-flash read --region hw-info`", "region_read_floor"),
                                       ("set", "`rudovad-flash set`", "info_set_floor")):
            floor_us = board[floor_name][0] + start
            lines.append(row(f"{call}, whole program", statistics.median(runs[name]), floor_us,
                             f"(the transfers' floor + {shown(start)} of `rudovad-flash info`: "
                             "start, discovery)", "≤ 1.5"))
    print("\n".join(lines))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "build-bench/results")
