// The command line: usage text, help and version, and the options' values.
//
// Main thread, start-up only. Precedence: built-in defaults, then the
// configuration file named by -c/--config, then the options given.
#pragma once

#include <string>
#include <vector>

#include "core/config.h"
#include "core/error.h"

namespace quarlin {

// The 34-line usage text; every line ends with a line feed.
extern const char* const usage;

// "quarlin v" + version, an empty line, then the usage text.
std::string help_text();

// Parses the program arguments into `config`, reading the configuration file
// first when -c/--config names one. Ends the process itself:
//   -h / --version        the help or version text on stdout, status 0;
//   a usage error         the parser's message on stderr, the help on stdout, 255;
//   a configuration-file error, or a number or fraction option that does not
//   convert               one line on stderr, status 1.
void parse_command_line(Config& config, int argc, const char* const* argv);

// As parse_command_line, for `args` without the program name, except that a
// configuration-file or conversion error is returned (the whole line that
// parse_command_line writes, without its line feed) instead of ending the
// process. Help, version and usage errors still end the process.
[[nodiscard]] Error apply_command_line(Config& config, const std::vector<std::string>& args);

}  // namespace quarlin
