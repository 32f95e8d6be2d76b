#!/usr/bin/env bash
# Installs the Debian packages that are missing, and only those: with no argument what building,
# packaging and running need (the demo, scripts/package.sh); with --test also what the tests,
# sanitizer builds and benchmarks need (scripts/test.sh). Safe to run again: with everything
# present it changes nothing.
set -euo pipefail

# Building and running: the compiler and build tools, the libraries the library, the tools and
# the simulated machine link (the exporter's TLS, configuration file and password hashes among
# them), bubblewrap for the simulated machine, lspci for a real one, and what cpack needs for the
# Debian packages (dpkg-dev, file).
packages=(
    cmake
    ninja-build
    g++
    binutils
    pkg-config
    libsafec-dev
    nlohmann-json3-dev
    zlib1g-dev
    bubblewrap
    libssl-dev
    libmicrohttpd-dev
    libgnutls28-dev
    libyaml-cpp-dev
    libcrypt-dev
    pciutils
    dpkg-dev
    file
)

# The tests on top: clang, its sanitizer runtimes and clang-tidy, GoogleTest, Benchmark, the
# locales and time zones the tests switch to, openssl for the exporter tests' certificates,
# Prometheus for the exporter tests, lintian for the packages.
test_packages=(
    clang
    clang-tidy
    libclang-rt-14-dev
    libgtest-dev
    libgmock-dev
    libbenchmark-dev
    locales
    tzdata
    openssl
    python3
    prometheus
    lintian
)

case "${1:-}" in
"") ;;
--test) packages+=("${test_packages[@]}") ;;
*)
    echo "usage: setup.sh [--test]" >&2
    exit 2
    ;;
esac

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
