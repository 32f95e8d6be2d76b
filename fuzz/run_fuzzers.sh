#!/bin/sh
# Runs every fuzz target of BUILD_DIR for SECONDS each, starting from its seed corpus.
# Exits non-zero when a target finds a crash (its reproducer is kept in the printed folder).
set -eu

if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_DIR SECONDS" >&2
    exit 2
fi
build_dir=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/rudovad-fuzz.XXXXXX")

status=0
for target in board_info_block_fuzz firmware_image_fuzz; do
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
