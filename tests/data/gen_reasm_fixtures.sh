#!/usr/bin/env bash
# Makes the pcap fixtures of the reassembly tests by capturing real traffic
# between two network namespaces made here (and removed on exit):
#
#   reasm_http_download.pcap  one keep-alive HTTP/1.1 connection: a GET
#     answered with a 1,000,000-byte body, then a POST of 30,000 bytes
#     answered with a short body. Both ends drop 2% of their outgoing
#     segments at random (nftables), so the capture holds gaps, segments
#     after a gap and retransmissions. Captured on the client's interface.
#   reasm_ip_fragments.pcap   UDP datagrams of 4,000 bytes over IPv4 and
#     IPv6 (MTU 1500, so 3 fragments each), sent to a closed port.
#
# The bytes each end sends are fixed (see reasm_peer.py), so the tests can
# state them as literals whatever the capture looks like.
#
# Usage: gen_reasm_fixtures.sh [output dir]   (root; needs ip, ethtool, tcpdump,
# python3, nft). With a second argument "live", only the download is captured.
set -euo pipefail

mkdir -p "${1:-$(dirname "$0")}"
OUT=$(realpath "${1:-$(dirname "$0")}")
MODE=${2:-all}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/netns_lib.sh"
ID=$$
NS_S=qrsm-s-$ID
NS_C=qrsm-c-$ID
IF_S=qrs$ID
IF_C=qrc$ID
TCPDUMP_PID=""
SERVER_PID=""

cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
  [ -n "$TCPDUMP_PID" ] && kill "$TCPDUMP_PID" 2>/dev/null || true
  netns_remove "$NS_S" "$NS_C"
}
trap cleanup EXIT

netns_veth_pair "$NS_S" "$IF_S" "10.201.0.1/24 fd00:201::1/64" \
  "$NS_C" "$IF_C" "10.201.0.2/24 fd00:201::2/64"

capture() {  # file filter...
  local file=$1; shift
  ip netns exec "$NS_C" tcpdump -i "$IF_C" -s 0 -U --immediate-mode -w "$file" "$@" >/dev/null 2>&1 &
  TCPDUMP_PID=$!
  wait_for_pcap_header "$file"
}

stop_capture() {  # file
  # Immediate mode hands every packet to tcpdump at once and -U writes it
  # out; stop once the file has stopped growing, so a busy machine loses
  # nothing at the end.
  local prev=-1 cur
  for _ in $(seq 50); do
    sleep 0.2
    cur=$(stat -c %s "$1")
    [ "$cur" = "$prev" ] && break
    prev=$cur
  done
  kill -INT "$TCPDUMP_PID"
  wait "$TCPDUMP_PID" 2>/dev/null || true
  TCPDUMP_PID=""
}

# --- HTTP download with loss ---------------------------------------------
# Dropped in the output hook, a segment never reaches the wire or the capture.
ip netns exec "$NS_S" nft -f - <<NFT
table inet qrsm {
  chain out {
    type filter hook output priority 0;
    tcp sport 8080 numgen random mod 100 < 2 drop
  }
}
NFT
ip netns exec "$NS_C" nft -f - <<NFT
table inet qrsm {
  chain out {
    type filter hook output priority 0;
    tcp dport 8080 numgen random mod 100 < 2 drop
  }
}
NFT

ip netns exec "$NS_S" python3 "$HERE/reasm_peer.py" server 10.201.0.1 8080 &
SERVER_PID=$!
for _ in $(seq 50); do
  ip netns exec "$NS_S" ss -ltn 2>/dev/null | grep -q ':8080' && break
  sleep 0.1
done
capture "$OUT/reasm_http_download.pcap" tcp port 8080
ip netns exec "$NS_C" python3 "$HERE/reasm_peer.py" client 10.201.0.1 8080
wait "$SERVER_PID"
SERVER_PID=""
stop_capture "$OUT/reasm_http_download.pcap"

[ "$MODE" = live ] && exit 0

# --- IP fragments ---------------------------------------------------------
ip netns exec "$NS_S" nft delete table inet qrsm
ip netns exec "$NS_C" nft delete table inet qrsm
capture "$OUT/reasm_ip_fragments.pcap" udp or '(ip[6:2] & 0x3fff != 0)' or 'ip6[6] == 44'
ip netns exec "$NS_C" python3 "$HERE/reasm_peer.py" udp 10.201.0.1 9999
ip netns exec "$NS_C" python3 "$HERE/reasm_peer.py" udp fd00:201::1 9999
stop_capture "$OUT/reasm_ip_fragments.pcap"
