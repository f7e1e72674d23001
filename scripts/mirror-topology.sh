#!/usr/bin/env bash
# A client and an HTTP server in two network namespaces, with every frame of
# the server's link mirrored (tc mirred, as a SPAN port would) onto a veth whose
# other end stays in the root namespace for quarlin to capture. Addresses exist
# only inside the namespaces made here.
#
#   scripts/mirror-topology.sh up   PREFIX   make it; prints the capture interface
#   scripts/mirror-topology.sh down PREFIX   remove everything PREFIX made
#
# PREFIX (at most 6 characters) keeps several topologies apart.
# Client 10.77.N.1, server 10.77.N.2, N taken from the PREFIX's checksum.
set -euo pipefail

cmd=${1:?up or down}
prefix=${2:?prefix}
[ ${#prefix} -le 6 ] || { echo "prefix too long" >&2; exit 2; }
net=$(( $(printf '%s' "$prefix" | cksum | cut -d' ' -f1) % 200 + 20 ))
cli=${prefix}-cli
srv=${prefix}-srv
cap=${prefix}cap0   # root-namespace end, captured by quarlin

down() {
  ip netns del "$cli" 2>/dev/null || true
  ip netns del "$srv" 2>/dev/null || true
  ip link del "$cap" 2>/dev/null || true
}

case "$cmd" in
  down) down ;;
  up)
    down
    ip netns add "$cli"
    ip netns add "$srv"
    # client <-> server
    ip link add "${prefix}c" netns "$cli" type veth peer name "${prefix}s" netns "$srv"
    ip -n "$cli" addr add "10.77.$net.1/24" dev "${prefix}c"
    ip -n "$srv" addr add "10.77.$net.2/24" dev "${prefix}s"
    for ns in "$cli" "$srv"; do ip -n "$ns" link set lo up; done
    ip -n "$cli" link set "${prefix}c" up
    ip -n "$srv" link set "${prefix}s" up
    # Large offloaded super-frames would not fit the capture's frames.
    ip netns exec "$cli" ethtool -K "${prefix}c" tso off gso off gro off >/dev/null 2>&1 || true
    ip netns exec "$srv" ethtool -K "${prefix}s" tso off gso off gro off >/dev/null 2>&1 || true
    # mirror port: server namespace end -> root namespace end
    ip link add "${prefix}m" netns "$srv" type veth peer name "$cap"
    ip -n "$srv" link set "${prefix}m" up
    ip link set "$cap" up
    ip netns exec "$srv" ethtool -K "${prefix}m" tso off gso off >/dev/null 2>&1 || true
    ip netns exec "$srv" tc qdisc add dev "${prefix}s" clsact
    ip netns exec "$srv" tc filter add dev "${prefix}s" ingress protocol all u32 match u32 0 0 action mirred egress mirror dev "${prefix}m"
    ip netns exec "$srv" tc filter add dev "${prefix}s" egress protocol all u32 match u32 0 0 action mirred egress mirror dev "${prefix}m"
    echo "CAPTURE_IFACE=$cap"
    echo "CLIENT_NS=$cli"
    echo "SERVER_NS=$srv"
    echo "CLIENT_IP=10.77.$net.1"
    echo "SERVER_IP=10.77.$net.2"
    ;;
  *) echo "usage: $0 up|down PREFIX" >&2; exit 2 ;;
esac
