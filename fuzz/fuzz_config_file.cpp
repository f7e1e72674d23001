// quarlin::read_config_file on the input written to a file, into a record
// of built-in defaults; quarlin::parse_bool on the input as text.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/config_file.h"
#include "core/error.h"
#include "core/log.h"
#include "fuzz_common.h"

namespace {

std::string path;
size_t sink = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quarlin::fuzz::fuzz_init();
  path = "/tmp/quarlin_fuzz_config." + std::to_string(getpid());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  quarlin::Config config;
  quarlin::Error error = quarlin::read_config_file(config, path);
  sink += error.Empty() ? 0 : std::string(error.what()).size();
  sink += config.workers + config.keepContentTypes.size() + config.skipHeaders.size();
  // The key "verbose" sets the process-wide flag; each run starts without.
  quarlin::verbose = false;

  quarlin::Error boolError;
  sink += quarlin::parse_bool(std::string_view(reinterpret_cast<const char*>(data), size), boolError);
  std::remove(path.c_str());
  return 0;
}
