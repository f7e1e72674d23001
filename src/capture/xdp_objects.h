// Makes libxdp find quarlin's kernel program.
//
// libxdp loads the default AF_XDP program by object file name from the
// directory in LIBXDP_OBJECT_PATH. provide_xdp_objects writes the two objects
// built into the executable (bpf/xsk_def_objects.h) into a private directory
// made with mkdtemp and points LIBXDP_OBJECT_PATH at it, unless the variable
// is already set (by the user, or by an earlier call). The directory is
// removed when the process exits normally (static destruction, also after
// exit()); only the process that made it removes it.
//
// Thread rules: safe to call from any thread (serialised), but it calls
// setenv, so no other thread should be reading the environment meanwhile.
#pragma once

#include <string>

#include "core/error.h"

namespace quarlin {

// Empty error when LIBXDP_OBJECT_PATH is set on return.
[[nodiscard]] Error provide_xdp_objects();

// The directory this process made, or "" when it made none.
std::string xdp_objects_dir();

}  // namespace quarlin
