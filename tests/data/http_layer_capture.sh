#!/usr/bin/env bash
# Captures real HTTP/1.x exchanges between two network namespaces for the HTTP
# message layer tests: tests/data/http_layer_exchanges.pcap.
#
# A Python HTTP server listens on port 80 in one namespace; curl in the other
# sends a GET (answered 200 with a body) and a POST (answered 501), each on its
# own connection. tcpdump records the server side of the veth pair. Needs
# root; everything it creates is removed on exit, also on failure.
set -euo pipefail
cd "$(dirname "$0")"
. ./netns_lib.sh
OUT=${1:-http_layer_exchanges.pcap}
CLI=qhl_cli_$$
SRV=qhl_srv_$$
VC=qhlc$$
VS=qhls$$
WORK=$(mktemp -d)

cleanup() {
  [[ -n "${TCPDUMP_PID:-}" ]] && kill "$TCPDUMP_PID" 2>/dev/null || true
  [[ -n "${SERVER_PID:-}" ]] && kill "$SERVER_PID" 2>/dev/null || true
  netns_remove "$CLI" "$SRV"
  rm -rf "$WORK"
}
trap cleanup EXIT

# Segments kept wire-sized, so that each head is one frame.
netns_veth_pair "$CLI" "$VC" 10.77.5.1/24 "$SRV" "$VS" 10.77.5.2/24

printf 'hello from quarlin\n' >"$WORK/index.html"
ip netns exec "$SRV" python3 -m http.server 80 --bind 10.77.5.2 --directory "$WORK" >/dev/null 2>&1 &
SERVER_PID=$!
ip netns exec "$SRV" tcpdump -U -n -s 0 -i "$VS" -w "$WORK/cap.pcap" tcp port 80 >/dev/null 2>&1 &
TCPDUMP_PID=$!
for _ in $(seq 50); do
  ip netns exec "$CLI" curl -s -o /dev/null --max-time 1 http://10.77.5.2/ && break
  sleep 0.1
done
# The warm-up request above may have been captured before tcpdump was ready;
# the fixture starts after a pause with the two exchanges the tests expect.
sleep 1
kill "$TCPDUMP_PID"; wait "$TCPDUMP_PID" 2>/dev/null || true
ip netns exec "$SRV" tcpdump -U -n -s 0 -i "$VS" -w "$WORK/cap.pcap" tcp port 80 >/dev/null 2>&1 &
TCPDUMP_PID=$!
sleep 1
ip netns exec "$CLI" curl -s -o /dev/null -H 'Accept: text/html' -H 'X-Probe: one' \
  http://10.77.5.2/index.html
ip netns exec "$CLI" curl -s -o /dev/null -X POST -H 'Content-Type: text/plain' --data 'ping=1' \
  http://10.77.5.2/submit
sleep 1
kill "$TCPDUMP_PID"; wait "$TCPDUMP_PID" 2>/dev/null || true
TCPDUMP_PID=
cp "$WORK/cap.pcap" "$OUT"
echo "wrote $OUT"
