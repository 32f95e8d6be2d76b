#!/usr/bin/env bash
# Installs the Debian packages that building, the demo and the tests need, and only those that
# are missing. Safe to run again: with everything present it changes nothing.
set -euo pipefail

packages=(
    cmake
    ninja-build
    g++
    clang
    libclang-rt-14-dev
    binutils
    pkg-config
    libsafec-dev
    nlohmann-json3-dev
    libgtest-dev
    libgmock-dev
    libbenchmark-dev
    bubblewrap
    libssl-dev
    locales
    tzdata
)

is_installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "setup: this needs a Debian-based system (dpkg and apt-get)" >&2
    exit 1
fi

missing=()
for package in "${packages[@]}"; do
    if ! is_installed "$package"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: all needed packages are installed"
    exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        echo "setup: missing packages (${missing[*]}); run as root or install sudo" >&2
        exit 1
    fi
    as_root=(sudo)
fi

echo "setup: installing ${missing[*]}"
"${as_root[@]}" apt-get update </dev/null
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
