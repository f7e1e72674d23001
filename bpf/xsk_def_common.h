/* Names and numbers shared by the kernel program xsk_def_prog and the
 * user-space capture that fills and reads its maps.
 *
 * Plain C so that both the BPF build (clang -target bpf) and C++ include it.
 * Counter indices are the positions in the `metrics` array; user space
 * labels them with quarlin::xskMetricNames, indexed the same way.
 */
#ifndef QUARLIN_BPF_XSK_DEF_COMMON_H
#define QUARLIN_BPF_XSK_DEF_COMMON_H

#ifdef __cplusplus
#include <cstdint>
typedef std::uint32_t xsk_u32;
#else
#include <linux/types.h>
typedef __u32 xsk_u32;
#endif

/* Map names as the loader reports them (bpf_map_info.name). */
#define XSK_MAP_METRICS "metrics"
#define XSK_MAP_MANAGED_NETWORK "managed_network"
#define XSK_MAP_FILTER_NETWORK "filter_network"
#define XSK_MAP_CONFIG "config"
#define XSK_MAP_XSKS "xsks_map"

/* The program name libxdp recognises an attached copy by. */
#define XSK_PROG_NAME "xsk_def_prog"

enum xsk_metric_index {
  XSK_METRIC_UNKNOWN = 0,
  XSK_METRIC_TOTAL = 1,
  XSK_METRIC_BAD_REFCNT = 2,
  XSK_METRIC_BAD_ETH = 3,
  XSK_METRIC_BAD_VLAN = 4,
  XSK_METRIC_BAD_QINQ = 5,
  XSK_METRIC_NOT_IP = 6,
  XSK_METRIC_BAD_IP = 7,
  XSK_METRIC_SKIP_MANAGED_SRC = 8,
  XSK_METRIC_SKIP_MANAGED_DST = 9,
  XSK_METRIC_SKIP_FILTER = 10,
  XSK_METRIC_BAD_REDIRECT = 11,
  XSK_METRIC_REDIRECTED = 12,
  XSK_METRIC_COUNT = 13
};

/* Index into `config`; index 0 is unused. */
#define XSK_CFG_KEY_HAS_FILTER 1
#define XSK_CFG_ENTRIES 2

/* Entries of each LPM trie. */
#define XSK_LPM_MAX_ENTRIES 65536

/* Value of a `managed_network` entry that makes a frame pass to the stack. */
#define XSK_MANAGED_PASS 1

/* Key of both tries: prefix length in host order, then the IPv4 address in
 * network byte order, as in the IP header. 8 bytes, no padding. */
struct lpm_key {
  xsk_u32 prefixlen;
  xsk_u32 ip;
};

#endif /* QUARLIN_BPF_XSK_DEF_COMMON_H */
