/* The kernel program's two object files, built into the executable.
 *
 * libxdp asks for its default AF_XDP program by object name; both names hold
 * the same xsk_def_prog. The bytes are read-only and live for the whole
 * process.
 */
#ifndef QUARLIN_BPF_XSK_DEF_OBJECTS_H
#define QUARLIN_BPF_XSK_DEF_OBJECTS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct quarlin_bpf_object {
  const char *name;           /* file name libxdp looks for, e.g. "xsk_def_xdp_prog.o" */
  const unsigned char *start; /* first byte of the ELF object */
  const unsigned char *end;   /* one past its last byte */
};

extern const struct quarlin_bpf_object quarlin_bpf_objects[];
extern const size_t quarlin_bpf_object_count;

#ifdef __cplusplus
}
#endif

#endif /* QUARLIN_BPF_XSK_DEF_OBJECTS_H */
