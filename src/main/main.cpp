// quarlin: passive HTTP/1.x traffic sensor.
#include "core/command_line.h"
#include "core/config.h"
#include "main/run_capture.h"
#include "main/start_up.h"

int main(int argc, char** argv) {
  // A stop signal must not end the process by its default action once
  // anything (the kernel program folder, an interface) has been changed. Its
  // thread only waits on a pipe: it reads no environment.
  quarlin::arm_stop_signals();
  // Lives until main returns, after everything run_capture built is released.
  quarlin::Config config;
  quarlin::parse_command_line(config, argc, argv);
  // Before telemetry starts the first thread: setenv must not race a getenv.
  quarlin::prepare_capture_environment(config);
  if (const int status = quarlin::start_up(config); status != 0) return status;
  return quarlin::run_capture(config);
}
