// quarlin::ParseResult: the outcome of one parse step.
//
// One of three: an Error (a header block that cannot be read), the position
// just after the bytes the step consumed (after the step's `begin`, at most
// its `end`), or NotEnoughData when the input ends inside a header block, a
// chunk-size line or a trailer section (nothing consumed; hand the same bytes
// again with more behind them). NotEnoughData is a plain value, so the
// common "wait for more" outcome costs no Error copy and no text comparison.
#pragma once

#include <cstdint>
#include <variant>

#include "core/error.h"

namespace quarlin {

struct NotEnoughData {};

using ParseResult = std::variant<Error, const uint8_t*, NotEnoughData>;

inline ParseResult not_enough_data() { return ParseResult(std::in_place_index<2>); }

inline bool needs_more_data(const ParseResult& r) { return r.index() == 2; }

}  // namespace quarlin
