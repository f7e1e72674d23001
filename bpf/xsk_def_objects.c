/* Embeds the compiled kernel program objects; the paths come from the build
 * (QUARLIN_XSK_OBJ and QUARLIN_XSK_OBJ_53). */
#include "xsk_def_objects.h"

#define QUARLIN_STR2(x) #x
/* Two levels so that the build's macro value is expanded before # quotes it; with one level the
   string would be the macro's own name. */
#define QUARLIN_STR(x) QUARLIN_STR2(x)

/* Puts the file's bytes in a read-only section of their own, 8-byte aligned, between a hidden
   start label and a hidden end label, so end minus start is the object's size; .previous returns
   to the section in use before. */
#define QUARLIN_INCBIN(sym, path)                                 \
  __asm__(".section .rodata." #sym ",\"a\",@progbits\n"           \
          ".balign 8\n"                                           \
          ".global " #sym "_start\n"                              \
          ".hidden " #sym "_start\n" #sym "_start:\n"             \
          ".incbin \"" path "\"\n"                                \
          ".global " #sym "_end\n"                                \
          ".hidden " #sym "_end\n" #sym "_end:\n"                 \
          ".previous\n")

QUARLIN_INCBIN(quarlin_xsk_obj, QUARLIN_STR(QUARLIN_XSK_OBJ));
QUARLIN_INCBIN(quarlin_xsk_obj_53, QUARLIN_STR(QUARLIN_XSK_OBJ_53));

/* These declarations give C a typed view of the labels that the assembly above defines. */
extern const unsigned char quarlin_xsk_obj_start[];
extern const unsigned char quarlin_xsk_obj_end[];
extern const unsigned char quarlin_xsk_obj_53_start[];
extern const unsigned char quarlin_xsk_obj_53_end[];

const struct quarlin_bpf_object quarlin_bpf_objects[] = {
    {"xsk_def_xdp_prog.o", quarlin_xsk_obj_start, quarlin_xsk_obj_end},
    {"xsk_def_xdp_prog_5.3.o", quarlin_xsk_obj_53_start, quarlin_xsk_obj_53_end},
};
/* Counts the table's entries at compile time, two here. */
const size_t quarlin_bpf_object_count = sizeof(quarlin_bpf_objects) / sizeof(quarlin_bpf_objects[0]);
