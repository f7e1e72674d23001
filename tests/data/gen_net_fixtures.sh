#!/usr/bin/env bash
# Makes the packet library's real-traffic fixture net_http_curl.pcap: curl
# against python's http.server between two network namespaces joined by a
# veth pair, captured with tcpdump on the client side. Addresses exist only
# inside the namespaces; everything is removed at the end, also on failure.
# Run as root from anywhere: tests/data/gen_net_fixtures.sh
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
. "$here/netns_lib.sh"
out="${1:-$here/net_http_curl.pcap}"
tag="qnf$$"
cli="${tag}c"
srv="${tag}s"
work="$(mktemp -d)"

cleanup() {
  [[ -n "${tcpdump_pid:-}" ]] && kill "$tcpdump_pid" 2>/dev/null || true
  [[ -n "${server_pid:-}" ]] && kill "$server_pid" 2>/dev/null || true
  [[ -n "${server6_pid:-}" ]] && kill "$server6_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  netns_remove "$cli" "$srv"
  rm -rf "$work"
}
trap cleanup EXIT

# Wire-sized segments keep the fixture small and still give multi-segment
# bodies.
netns_veth_pair "$cli" "${tag}a" "10.201.0.1/24 fd00:201::1/64" \
  "$srv" "${tag}b" "10.201.0.2/24 fd00:201::2/64"

mkdir -p "$work/www"
printf 'hello from the fixture server\n' > "$work/www/hello.txt"
head -c 3000 /dev/zero | tr '\0' 'x' > "$work/www/big.txt"

(cd "$work/www" && exec ip netns exec "$srv" python3 -m http.server 80 --bind 10.201.0.2 >/dev/null 2>&1) &
server_pid=$!
(cd "$work/www" && exec ip netns exec "$srv" python3 -m http.server 8080 --bind fd00:201::2 >/dev/null 2>&1) &
server6_pid=$!

ip netns exec "$cli" tcpdump -i "${tag}a" -U -s 0 -w "$work/cap.pcap" 'tcp' >/dev/null 2>&1 &
tcpdump_pid=$!

for _ in $(seq 50); do
  ip netns exec "$cli" curl -s -o /dev/null --max-time 1 http://10.201.0.2/hello.txt && break
  sleep 0.1
done
for _ in $(seq 50); do
  ip netns exec "$cli" curl -s -o /dev/null --max-time 1 'http://[fd00:201::2]:8080/hello.txt' && break
  sleep 0.1
done
sleep 0.5
# Start a fresh capture so the fixture holds only the exchanges below.
kill "$tcpdump_pid"; wait "$tcpdump_pid" 2>/dev/null || true
ip netns exec "$cli" tcpdump -i "${tag}a" -U -s 0 -w "$work/cap.pcap" 'tcp' >/dev/null 2>&1 &
tcpdump_pid=$!
sleep 1

ip netns exec "$cli" curl -s -o /dev/null -H 'X-Fixture: 1' http://10.201.0.2/hello.txt
ip netns exec "$cli" curl -s -o /dev/null http://10.201.0.2/big.txt
ip netns exec "$cli" curl -s -o /dev/null http://10.201.0.2/missing
ip netns exec "$cli" curl -s -o /dev/null -d 'a=1&b=2' http://10.201.0.2/hello.txt || true
ip netns exec "$cli" curl -s -o /dev/null 'http://[fd00:201::2]:8080/hello.txt'
sleep 1
kill "$tcpdump_pid"; wait "$tcpdump_pid" 2>/dev/null || true
tcpdump_pid=""
cp "$work/cap.pcap" "$out"
echo "wrote $out ($(stat -c %s "$out") bytes)"
