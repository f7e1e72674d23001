// A sequence of frames through the capture path and one worker: each frame
// is parsed up to TCP with ERSPAN removal, IP fragments go through the IP
// reassembly, TCP packets are copied and parsed in full as a worker does,
// and fed to one HttpFlowsManager whose handler builds the JSON record.
// The manager's clock is the fuzzer's: a clock record steps it and runs the
// idle clean-up.
//
// Input: records of a two-byte big-endian length and that many frame bytes;
// the length 0xFFFF is a clock record instead (31 s pass, then Cleanup).
// The manager's destruction at the end makes its last deliveries.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_common.h"
#include "fuzz_pipeline.h"

using quarlin::fuzz::fakeNow;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quarlin::fuzz::fuzz_init_http();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 18) return 0;
  fakeNow = 1'700'000'000'000'000'000;
  quarlin::fuzz::Pipeline pipeline;
  quarlin::fuzz::Reader in(data, size);
  while (in.Left() > 0) {
    const uint16_t length = in.U16();
    if (length == 0xFFFF) {
      fakeNow += 31'000'000'000;
      (void)pipeline.manager.Cleanup();
      continue;
    }
    std::vector<uint8_t> bytes = in.Take(length);
    pipeline.Capture(bytes);
  }
  return 0;
}
