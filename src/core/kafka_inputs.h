// Readers for the Kafka producer's inputs: the credentials file and the TLS
// PEM settings.
//
// Main thread, start-up only. None ends the program; failures come back as
// Errors whose texts repeat the path or setting as configured and never hold
// a user name, a password or a PEM text.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace quarlin {

// Line 1 of the file is the SASL user name, line 2 the password; nothing is
// trimmed (a CR before the LF stays), later lines are ignored, the second line
// may lack its LF. A file that cannot be opened reads as an empty file.
[[nodiscard]] Result<std::pair<std::string, std::string>> read_credentials(std::string_view path);

// A setting naming an existing file system object is a path: the file's whole
// content is the PEM text, which must be longer than 5 bytes and end with
// "-----\n". Any other setting (also one too long to be a path) is the PEM
// text itself, unchecked; "" gives "".
[[nodiscard]] Result<std::string> read_pem(std::string_view setting);

// The PEM text of `result`, or "" after logging its error at error level.
std::string take_or_log(Result<std::string>&& result);

}  // namespace quarlin
