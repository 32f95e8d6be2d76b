#!/bin/sh
# Runs every fuzz target of BUILD_DIR for SECONDS each, starting from its seed corpus; with
# FILTER, only the targets whose name contains it.
# Exits non-zero when a target finds a crash (its reproducer is kept in the printed folder).
set -eu

if [ $# -ne 2 ] && [ $# -ne 3 ]; then
    echo "usage: $0 BUILD_DIR SECONDS [FILTER]" >&2
    exit 2
fi
build_dir=$1
seconds=$2
filter=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/rudovad-fuzz.XXXXXX")

status=0
for target in board_info_block_fuzz firmware_image_fuzz \
    host_pci_listing_fuzz host_pci_regions_fuzz host_pcie_link_fuzz host_dynamic_info_fuzz \
    host_vram_usage_fuzz host_core_status_fuzz host_vpu_status_fuzz maintenance_info_json_fuzz; do
    case "$target" in
    *"$filter"*) ;;
    *) continue ;;
    esac
    binary="$build_dir/fuzz/$target"
    if [ ! -x "$binary" ]; then
        echo "$target: not built in $build_dir (configure with -DRUDOVAD_FUZZ=ON and clang)" >&2
        status=1
        continue
    fi
    # New inputs go to a scratch corpus; the seeds in the tree stay as they are.
    mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
    echo "== $target for ${seconds}s"
    if ! "$binary" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$work/$target/artifacts/" \
        "$work/$target/corpus" "$here/corpus/$target"; then
        echo "$target: crash; reproducer in $work/$target/artifacts" >&2
        status=1
    fi
done
if [ "$status" -eq 0 ]; then
    rm -rf "$work"
fi
exit "$status"
