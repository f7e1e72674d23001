// quarlin: passive HTTP/1.x traffic sensor.
#include "core/command_line.h"
#include "core/config.h"
#include "main/start_up.h"

int main(int argc, char** argv) {
  quarlin::Config config;
  quarlin::parse_command_line(config, argc, argv);
  if (const int status = quarlin::start_up(config); status != 0) return status;
  // Capture wiring and shutdown go here: return run_capture(config);
  return 0;
}
