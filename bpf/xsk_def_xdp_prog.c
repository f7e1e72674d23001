/* xsk_def_prog: the XDP program in front of quarlin's AF_XDP socket.
 *
 * libxdp loads it as the socket's default program (under the object names
 * xsk_def_xdp_prog.o and xsk_def_xdp_prog_5.3.o), attaches it and keeps
 * xsks_map current. For every frame it counts one outcome in `metrics` and
 * either passes the frame to the stack, drops it, or redirects it to the
 * socket of its receive queue. The order of the tests is part of the
 * contract: counters are read by user space as "exactly one fate per frame".
 */
#include <linux/bpf.h>
#include <linux/if_ether.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_endian.h>

#include "xsk_def_common.h"

#define ETH_HEADER_BYTES 14
#define VLAN_HEADER_BYTES 4
#define IPV4_MIN_HEADER_BYTES 20

struct vlan_hdr {
  __be16 vlan;
  __be16 proto;
};

/* The maps carry explicit initialisers: tentative definitions would be laid
 * out in .maps in order of first use, and the loader creates maps in layout
 * order. User space meets `metrics` first when it walks map ids upwards. */
struct {
  __uint(type, BPF_MAP_TYPE_ARRAY);
  __type(key, __u32);
  __type(value, __u64);
  __uint(max_entries, XSK_METRIC_COUNT);
} metrics SEC(".maps") = {};

struct {
  __uint(type, BPF_MAP_TYPE_LPM_TRIE);
  __type(key, struct lpm_key);
  __type(value, __u8);
  __uint(max_entries, XSK_LPM_MAX_ENTRIES);
  __uint(map_flags, BPF_F_NO_PREALLOC);
} managed_network SEC(".maps") = {};

struct {
  __uint(type, BPF_MAP_TYPE_LPM_TRIE);
  __type(key, struct lpm_key);
  __type(value, __u8);
  __uint(max_entries, XSK_LPM_MAX_ENTRIES);
  __uint(map_flags, BPF_F_NO_PREALLOC);
} filter_network SEC(".maps") = {};

struct {
  __uint(type, BPF_MAP_TYPE_ARRAY);
  __type(key, __u32);
  __type(value, __u32);
  __uint(max_entries, XSK_CFG_ENTRIES);
} config SEC(".maps") = {};

/* The socket map takes sizes, not BTF types: the kernel keeps no BTF for
 * socket values. libxdp resizes it to the interface's queue count. */
struct {
  __uint(type, BPF_MAP_TYPE_XSKMAP);
  __uint(key_size, sizeof(__u32));
  __uint(value_size, sizeof(__u32));
  __uint(max_entries, 64);
} xsks_map SEC(".maps") = {};

/* libxdp counts the sockets sharing this program in the first four bytes of
 * the data section; it must stay the first and only variable there. */
volatile int refcnt = 1;

/* Run configuration for libxdp's dispatcher (unused when attached directly). */
struct {
  __uint(priority, 20);
  __uint(XDP_PASS, 1);
} _xsk_def_prog SEC(".xdp_run_config");

/* libxdp refuses a default program that declares a version above 1. */
__uint(xsk_prog_version, 1) SEC("xdp_metadata");

char _license[] SEC("license") = "BSD";

static __always_inline void increment_metric(__u32 key)
{
  __u64 *count = bpf_map_lookup_elem(&metrics, &key);
  if (count) {
    __sync_fetch_and_add(count, 1);
  } else {
    __u64 one = 1;
    bpf_map_update_elem(&metrics, &key, &one, BPF_ANY);
  }
}

static __always_inline int parse_vlan(void **data, void *data_end, __u16 *eth_proto)
{
  struct vlan_hdr *tag = *data;
  if ((void *)(tag + 1) > data_end)
    return 0;
  *eth_proto = tag->proto;
  *data = tag + 1;
  return 1;
}

SEC("xdp")
int xsk_def_prog(struct xdp_md *ctx)
{
  void *data = (void *)(long)ctx->data;
  void *data_end = (void *)(long)ctx->data_end;

  increment_metric(XSK_METRIC_TOTAL);

  if (!refcnt) {
    increment_metric(XSK_METRIC_BAD_REFCNT);
    return XDP_PASS;
  }

  struct ethhdr *eth = data;
  if ((void *)(eth + 1) > data_end) {
    increment_metric(XSK_METRIC_BAD_ETH);
    return XDP_PASS;
  }

  void *cursor = eth + 1;
  __u16 eth_proto = eth->h_proto;
  if (eth_proto == bpf_htons(ETH_P_8021Q) || eth_proto == bpf_htons(ETH_P_8021AD)) {
    if (!parse_vlan(&cursor, data_end, &eth_proto)) {
      increment_metric(XSK_METRIC_BAD_VLAN);
      return XDP_PASS;
    }
    /* Only an 802.1Q inner tag counts as QinQ; a second 802.1ad tag does not. */
    if (eth_proto == bpf_htons(ETH_P_8021Q)) {
      if (!parse_vlan(&cursor, data_end, &eth_proto)) {
        increment_metric(XSK_METRIC_BAD_QINQ);
        return XDP_PASS;
      }
    }
  }

  if (eth_proto != bpf_htons(ETH_P_IP)) {
    increment_metric(XSK_METRIC_NOT_IP);
    return XDP_PASS;
  }

  /* Only the addresses are read; version, length and checksum are left to
   * user space, which parses every frame it receives. */
  __u8 *ip = cursor;
  if ((void *)(ip + IPV4_MIN_HEADER_BYTES) > data_end) {
    increment_metric(XSK_METRIC_BAD_IP);
    return XDP_PASS;
  }

  struct lpm_key src_key = {.prefixlen = 32, .ip = *(__u32 *)(ip + 12)};
  __u8 *managed = bpf_map_lookup_elem(&managed_network, &src_key);
  if (managed && *managed == XSK_MANAGED_PASS) {
    increment_metric(XSK_METRIC_SKIP_MANAGED_SRC);
    return XDP_PASS;
  }
  __u8 *in_filter = bpf_map_lookup_elem(&filter_network, &src_key);
  __u8 src_in_filter = in_filter ? *in_filter : 0;

  struct lpm_key dst_key = {.prefixlen = 32, .ip = *(__u32 *)(ip + 16)};
  managed = bpf_map_lookup_elem(&managed_network, &dst_key);
  if (managed && *managed == XSK_MANAGED_PASS) {
    increment_metric(XSK_METRIC_SKIP_MANAGED_DST);
    return XDP_PASS;
  }
  in_filter = bpf_map_lookup_elem(&filter_network, &dst_key);
  __u8 dst_in_filter = in_filter ? *in_filter : 0;

  __u32 cfg_key = XSK_CFG_KEY_HAS_FILTER;
  __u32 *has_filter = bpf_map_lookup_elem(&config, &cfg_key);
  if (has_filter && *has_filter && !src_in_filter && !dst_in_filter) {
    increment_metric(XSK_METRIC_SKIP_FILTER);
    return XDP_DROP;
  }

  /* XDP_PASS as the flags' low bits is the result when the queue has no socket. */
  int rs = bpf_redirect_map(&xsks_map, ctx->rx_queue_index, XDP_PASS);
  if (rs != XDP_REDIRECT)
    increment_metric(XSK_METRIC_BAD_REDIRECT);
  increment_metric(XSK_METRIC_REDIRECTED);
  return rs;
}
