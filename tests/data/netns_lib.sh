# Shared set-up of the fixture capture scripts: two network namespaces joined
# by a veth pair, with addresses that exist only inside them. Sourced, not run:
#   . "$(dirname "$0")/netns_lib.sh"

# netns_veth_pair NS_A IF_A "ADDRS_A" NS_B IF_B "ADDRS_B" [ethtool features]
# Makes namespaces NS_A and NS_B, a veth pair IF_A (in NS_A) - IF_B (in NS_B),
# the space-separated CIDR addresses on each end (IPv6 ones without duplicate
# address detection, so they are usable at once), loopback up, both ends up
# with MTU 1500. The ethtool features (default "tso off gso off gro off": wire-
# sized segments, as a mirror port sees them) are set on both ends, where the
# driver allows it. Remove with netns_remove.
netns_veth_pair() {
  local ns_a=$1 if_a=$2 addrs_a=$3 ns_b=$4 if_b=$5 addrs_b=$6
  local features=${7:-tso off gso off gro off}
  local addr
  ip netns add "$ns_a"
  ip netns add "$ns_b"
  ip link add "$if_a" type veth peer name "$if_b"
  ip link set "$if_a" netns "$ns_a"
  ip link set "$if_b" netns "$ns_b"
  for addr in $addrs_a; do _netns_addr "$ns_a" "$if_a" "$addr"; done
  for addr in $addrs_b; do _netns_addr "$ns_b" "$if_b" "$addr"; done
  ip -n "$ns_a" link set lo up
  ip -n "$ns_b" link set lo up
  ip -n "$ns_a" link set "$if_a" up mtu 1500
  ip -n "$ns_b" link set "$if_b" up mtu 1500
  # shellcheck disable=SC2086  # the features are separate words
  ip netns exec "$ns_a" ethtool -K "$if_a" $features >/dev/null 2>&1 || true
  # shellcheck disable=SC2086
  ip netns exec "$ns_b" ethtool -K "$if_b" $features >/dev/null 2>&1 || true
}

_netns_addr() {  # ns dev cidr
  case $3 in
    *:*) ip -n "$1" addr add "$3" dev "$2" nodad ;;
    *) ip -n "$1" addr add "$3" dev "$2" ;;
  esac
}

# netns_remove NS... : deletes the namespaces (and so the veth pair); quiet
# about ones that are not there, for use in an EXIT trap.
netns_remove() {
  local ns
  for ns in "$@"; do ip netns del "$ns" 2>/dev/null || true; done
}

# wait_for_pcap_header FILE : tcpdump has no ready signal; waits (at most
# 5 s) until it has written the file header, then a little more.
wait_for_pcap_header() {
  local _
  for _ in $(seq 50); do [ -s "$1" ] && break; sleep 0.1; done
  sleep 0.3
}
