// quarlin::ParseResult: the outcome of one parse step.
//
// Either an Error (notEnoughData when the input ends inside a header block or
// a chunk-size line, otherwise a header block that cannot be read) or the
// position just after the bytes the step consumed, which lies after the
// step's `begin` and at most at its `end`.
#pragma once

#include <cstdint>

#include "core/error.h"

namespace quarlin {

using ParseResult = Result<const uint8_t*>;

}  // namespace quarlin
