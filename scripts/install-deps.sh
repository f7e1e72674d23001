#!/usr/bin/env bash
# Brings a bare Debian 12 machine to a full build and test run of quarlin.
# This is the one place where the project's system dependencies are listed.
set -euo pipefail

PACKAGES=(
  # build tools
  build-essential cmake ninja-build pkg-config git clang llvm lld
  # libFuzzer and the sanitizer runtimes for clang (scripts/fuzz.sh)
  libclang-rt-14-dev
  # libraries the product links
  libspdlog-dev libfmt-dev nlohmann-json3-dev libdocopt-dev uuid-dev uuid-runtime
  libgoogle-perftools-dev libunwind-dev liblzma-dev libcurl4-openssl-dev libssl-dev
  librdkafka-dev libsasl2-dev zlib1g-dev liblz4-dev libzstd-dev
  libxdp-dev libbpf-dev libelf-dev xdp-tools
  libpcap-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  binutils iproute2 ethtool tcpdump tcpreplay curl python3 nginx-light kcat nftables
  openssl procps psmisc
  # bench/make_capture.sh and bench/compare.sh
  wrk httpry tcpflow
  # the Kafka test broker
  openjdk-17-jdk-headless maven
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
$SUDO apt-get -o DPkg::Lock::Timeout=300 update
$SUDO apt-get -o DPkg::Lock::Timeout=300 install -y --no-install-recommends "${missing[@]}"
