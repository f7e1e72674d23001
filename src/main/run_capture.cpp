#include "main/run_capture.h"

namespace quarlin {

// Placeholder until the capture is wired in: start-up ends here with status 0.
int run_capture(const Config& /*config*/) { return 0; }

}  // namespace quarlin
