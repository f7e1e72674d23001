/* The same program under libxdp's second default-program object name. */
#include "xsk_def_xdp_prog.c"
