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
    zlib1g-dev
    libgtest-dev
    libgmock-dev
    libbenchmark-dev
    bubblewrap
    libssl-dev
    locales
    tzdata
    libmicrohttpd-dev
    libgnutls28-dev
    libyaml-cpp-dev
    libcrypt-dev
    openssl
    python3
    prometheus
    dpkg-dev
    file
    lintian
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

# The tests start their own Prometheus on loopback; the package would otherwise start (and enable)
# a system one listening on all interfaces. A policy-rc.d that refuses every start keeps it from
# starting during the install; one the machine already has (as in containers) is left alone.
policy_file=/usr/sbin/policy-rc.d
remove_policy=false
cleanup() {
    if [ "$remove_policy" = true ]; then
        "${as_root[@]}" rm -f "$policy_file"
    fi
}
trap cleanup EXIT
if [ ! -e "$policy_file" ]; then
    printf '#!/bin/sh\n# set by rudovad scripts/setup.sh during its install\nexit 101\n' |
        "${as_root[@]}" tee "$policy_file" >/dev/null
    "${as_root[@]}" chmod 755 "$policy_file"
    remove_policy=true
fi

echo "setup: installing ${missing[*]}"
"${as_root[@]}" apt-get update </dev/null
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}" </dev/null

# The package also enabled the service for the next boot (and, under a running systemd without a
# refusing policy, may have started it): only when this script installed it, undo both.
if [[ " ${missing[*]} " == *" prometheus "* ]] && command -v systemctl >/dev/null 2>&1; then
    stop_now=()
    [ -d /run/systemd/system ] && stop_now=(--now)
    "${as_root[@]}" systemctl disable "${stop_now[@]}" prometheus.service >/dev/null 2>&1 || true
fi
