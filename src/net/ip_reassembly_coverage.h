// FragmentCoverage: which byte ranges of one IP packet's payload have arrived.
//
// Internal to IPReassembly. Ranges are half-open [begin, end) offsets into the
// reassembled payload. The first bytes to arrive for a range are the ones
// kept: AddRange reports only the parts of a new range nobody filled yet, so
// overlapping or duplicate fragments never overwrite earlier bytes.
//
// Thread rules: none; one owner.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace quarlin::net::ip_reassembly_internal {

class FragmentCoverage {
 public:
  // Calls fill(b, e) for every uncovered part [b, e) of [begin, end), in
  // ascending order, then marks the whole range covered. Returns the number
  // of new bytes. REQUIRES: begin < end.
  template <typename Fill>
  uint32_t AddRange(uint32_t begin, uint32_t end, Fill&& fill) {
    uint32_t added = 0;
    uint32_t cursor = begin;
    // First range that ends at or after `begin` (touching ranges merge).
    auto it = std::lower_bound(ranges.begin(), ranges.end(), begin,
                               [](const Range& r, uint32_t b) { return r.second < b; });
    auto first = it;
    uint32_t mergedBegin = begin;
    uint32_t mergedEnd = end;
    for (; it != ranges.end() && it->first <= end; ++it) {
      if (it->first > cursor) {
        fill(cursor, it->first);
        added += it->first - cursor;
      }
      cursor = std::max(cursor, it->second);
      mergedBegin = std::min(mergedBegin, it->first);
      mergedEnd = std::max(mergedEnd, it->second);
    }
    if (cursor < end) {
      fill(cursor, end);
      added += end - cursor;
    }
    if (first == it) {
      ranges.insert(first, Range{mergedBegin, mergedEnd});
    } else {
      *first = Range{mergedBegin, mergedEnd};
      ranges.erase(first + 1, it);
    }
    return added;
  }

  // End of the range that starts at offset 0, or 0 when offset 0 is missing.
  uint32_t ContiguousEnd() const {
    return (!ranges.empty() && ranges.front().first == 0) ? ranges.front().second : 0;
  }
  // Largest end offset received so far (0 when nothing arrived).
  uint32_t MaxEnd() const { return ranges.empty() ? 0 : ranges.back().second; }
  bool Covers(uint32_t total) const {
    return ranges.size() == 1 && ranges.front().first == 0 && ranges.front().second == total;
  }
  size_t RangeCount() const { return ranges.size(); }

 private:
  using Range = std::pair<uint32_t, uint32_t>;
  std::vector<Range> ranges;  // sorted, disjoint, never touching
};

}  // namespace quarlin::net::ip_reassembly_internal
