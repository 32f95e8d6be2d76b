#!/usr/bin/env bash
# Builds the Debian packages librudovad1, librudovad-dev and rudovad-tools with cpack into
# BUILD_DIR/packages (BUILD_DIR is build-deb unless given) and prints their paths.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1

build_dir=${1:-build-deb}
jobs=${JOBS:-$(nproc)}

bash scripts/setup.sh >&2

# Debian's own compiler and linker flags, hardening included (fortify, stack protector, PIE,
# relro, bindnow), and build type None so that CMake adds no optimisation flags of its own: the
# packages are built as a Debian package of the library would be.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CFLAGS CXXFLAGS LDFLAGS

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
    -DRUDOVAD_TESTS=OFF -DRUDOVAD_PACKAGE_DEB=ON >&2
cmake --build "$build_dir" --parallel "$jobs" >&2
rm -rf "$build_dir/packages"
(cd "$build_dir" && cpack -G DEB) >&2
ls "$(realpath "$build_dir")"/packages/*.deb
