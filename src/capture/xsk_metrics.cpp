#include "capture/xsk_metrics.h"

namespace quarlin {

const char* const xskMetricNames[XSK_METRIC_COUNT] = {
    "unknown",               // XSK_METRIC_UNKNOWN
    "Total",                 // XSK_METRIC_TOTAL
    "Bad REFCNT",            // XSK_METRIC_BAD_REFCNT
    "Bad ETH",               // XSK_METRIC_BAD_ETH
    "Bad VLAN",              // XSK_METRIC_BAD_VLAN
    "Bad QINQ",              // XSK_METRIC_BAD_QINQ
    "Not IP",                // XSK_METRIC_NOT_IP
    "Bad IP",                // XSK_METRIC_BAD_IP
    "Skip managed (by src)", // XSK_METRIC_SKIP_MANAGED_SRC
    "Skip managed (by dst)", // XSK_METRIC_SKIP_MANAGED_DST
    "Skip by filter",        // XSK_METRIC_SKIP_FILTER
    "Bad redirect",          // XSK_METRIC_BAD_REDIRECT
    "Redirected",            // XSK_METRIC_REDIRECTED
};

}  // namespace quarlin
