// xskMetricNames: the labels of the kernel program's counters, indexed by
// counter index (bpf/xsk_def_common.h). Index 0 ("unknown") is never counted.
#pragma once

#include <cstddef>

#include "bpf/xsk_def_common.h"

namespace quarlin {

extern const char* const xskMetricNames[XSK_METRIC_COUNT];

}  // namespace quarlin
