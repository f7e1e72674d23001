// Makes libxdp load quarlin's kernel program.
//
// libxdp loads the default AF_XDP program by object file name from the
// directory in LIBXDP_OBJECT_PATH. provide_xdp_objects writes the two objects
// built into the executable (bpf/xsk_def_objects.h) into a private directory
// made with mkdtemp and points LIBXDP_OBJECT_PATH at it, replacing whatever
// the variable held. The directory is removed by remove_xdp_objects (once
// every device is open, libxdp needs the files no more) or when the process
// exits normally (static destruction, also after exit()); only the process
// that made it removes it.
//
// Thread rules: safe to call from any thread (serialised). provide_xdp_objects
// calls setenv when the variable does not already name the directory, so the
// first call belongs before other threads start.
#pragma once

#include <string>

#include "core/error.h"

namespace quarlin {

// Empty error when LIBXDP_OBJECT_PATH names this process's directory on
// return (made now, or earlier and not removed since).
[[nodiscard]] Error provide_xdp_objects();

// Removes the directory; the next provide_xdp_objects makes a new one.
void remove_xdp_objects();

// The directory this process made, or "" when it made none.
std::string xdp_objects_dir();

}  // namespace quarlin
