# The kernel program xsk_def_prog, compiled for the BPF machine under both of
# libxdp's default-program object names and embedded in quarlin_bpf.
find_program(QUARLIN_BPF_CLANG NAMES clang clang-14 REQUIRED)
execute_process(COMMAND gcc -print-multiarch
                OUTPUT_VARIABLE _bpf_multiarch OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE _bpf_multiarch_rc ERROR_QUIET)
if(NOT _bpf_multiarch_rc EQUAL 0 OR _bpf_multiarch STREQUAL "")
  set(_bpf_multiarch "${CMAKE_LIBRARY_ARCHITECTURE}")
endif()

set(QUARLIN_BPF_OBJECT_DIR ${CMAKE_CURRENT_BINARY_DIR}/objects)
set(QUARLIN_XSK_OBJ ${QUARLIN_BPF_OBJECT_DIR}/xsk_def_xdp_prog.o)
set(QUARLIN_XSK_OBJ_53 ${QUARLIN_BPF_OBJECT_DIR}/xsk_def_xdp_prog_5.3.o)

foreach(_pair "xsk_def_xdp_prog.c;${QUARLIN_XSK_OBJ}" "xsk_def_xdp_prog_5.3.c;${QUARLIN_XSK_OBJ_53}")
  list(GET _pair 0 _src)
  list(GET _pair 1 _obj)
  add_custom_command(
    OUTPUT ${_obj}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUARLIN_BPF_OBJECT_DIR}
    COMMAND ${QUARLIN_BPF_CLANG} -target bpf -g -O2 -Wall
            -I/usr/include/${_bpf_multiarch} -I${CMAKE_CURRENT_LIST_DIR}
            -c ${CMAKE_CURRENT_LIST_DIR}/${_src} -o ${_obj}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${_src}
            ${CMAKE_CURRENT_LIST_DIR}/xsk_def_xdp_prog.c
            ${CMAKE_CURRENT_LIST_DIR}/xsk_def_common.h
    COMMENT "Compiling kernel program ${_src}"
    VERBATIM)
endforeach()
add_custom_target(quarlin_bpf_programs DEPENDS ${QUARLIN_XSK_OBJ} ${QUARLIN_XSK_OBJ_53})

add_library(quarlin_bpf STATIC ${CMAKE_CURRENT_LIST_DIR}/xsk_def_objects.c)
add_dependencies(quarlin_bpf quarlin_bpf_programs)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/xsk_def_objects.c PROPERTIES
  OBJECT_DEPENDS "${QUARLIN_XSK_OBJ};${QUARLIN_XSK_OBJ_53}")
target_compile_definitions(quarlin_bpf PRIVATE
  QUARLIN_XSK_OBJ=${QUARLIN_XSK_OBJ} QUARLIN_XSK_OBJ_53=${QUARLIN_XSK_OBJ_53})
# "bpf/xsk_def_common.h", "bpf/xsk_def_objects.h"
target_include_directories(quarlin_bpf PUBLIC ${CMAKE_SOURCE_DIR})
set_target_properties(quarlin_bpf PROPERTIES POSITION_INDEPENDENT_CODE ON)
