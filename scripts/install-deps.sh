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
  binutils iproute2 ethtool tcpdump tcpreplay curl python3 python3-pip nginx-light kcat nftables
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

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
else
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get -o DPkg::Lock::Timeout=300 update
  $SUDO apt-get -o DPkg::Lock::Timeout=300 install -y --no-install-recommends "${missing[@]}"
fi

# The OTLP test receiver checks every body against the OTLP protobuf schema.
# Debian has no package of it, so it comes from PyPI, for the system's own
# python3 (the one the tests run, whatever else is first on PATH). Debian
# marks that interpreter as externally managed; the package and its protobuf
# go to /usr/local, which Debian's own packages never use.
PY=/usr/bin/python3
if "$PY" -c 'import google.protobuf.json_format, opentelemetry.proto.collector.trace.v1.trace_service_pb2' 2>/dev/null; then
  echo "install-deps: opentelemetry-proto present"
else
  $SUDO "$PY" -m pip install --quiet --break-system-packages --root-user-action=ignore 'opentelemetry-proto>=1.20,<2'
fi
