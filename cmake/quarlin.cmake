# The build functions of quarlin. The main build and the fuzz build both
# include this file; everything a folder of src/ needs is one call below.

# quarlin_include_root(<target> <folder> <dir>)
#
# Gives <target> an include root holding only <dir>, under the name <folder>:
# a symlink <build>/include/<folder>/<folder> -> <dir>. Code that sees the
# target writes #include "<folder>/name.h"; a folder that is not in its link
# graph is not on its include path, so an include that points the wrong way
# does not compile.
function(quarlin_include_root target folder dir)
  set(root ${PROJECT_BINARY_DIR}/include/${folder})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${dir} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
endfunction()

# quarlin_library(<folder> [DEPENDS <folder>...] [PUBLIC <lib>...]
#                 [PRIVATE <lib>...] [EXCLUDE <file>...])
#
# Defines the static library quarlin_<folder> from every .cpp file of the
# calling folder (a glob: a new source file needs no edit), except the
# EXCLUDE ones. DEPENDS names the folders whose headers it includes; it links
# their libraries publicly, so whoever links quarlin_<folder> sees them too.
# PUBLIC and PRIVATE are further libraries (system packages) to link.
function(quarlin_library folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEPENDS;PUBLIC;PRIVATE;EXCLUDE")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(file IN LISTS arg_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  list(SORT sources)
  set(target quarlin_${folder})
  add_library(${target} STATIC ${sources})
  quarlin_include_root(${target} ${folder} ${CMAKE_CURRENT_SOURCE_DIR})
  list(TRANSFORM arg_DEPENDS PREPEND quarlin_)
  target_link_libraries(${target} PUBLIC ${arg_DEPENDS} ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
endfunction()

# quarlin_test(<binary> SOURCES <file>... LINK <target>... [INCLUDE <dir>...]
#              [LABEL <label>])
#
# A Google Test binary; each of its tests is a ctest test under its gtest
# name (Suite.Case), so the binary's name appears in no test name. Every test
# binary gets QUARLIN_TEST_DATA_DIR, the fixtures of tests/data. LABEL netns
# (namespaces, veth pairs, XDP) also takes the netns resource lock; LABEL
# kafka marks the tests that need the test broker.
function(quarlin_test binary)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LABEL" "SOURCES;LINK;INCLUDE")
  add_executable(${binary} ${arg_SOURCES})
  target_link_libraries(${binary} PRIVATE ${arg_LINK} GTest::gtest_main)
  target_include_directories(${binary} PRIVATE ${arg_INCLUDE})
  target_compile_definitions(${binary} PRIVATE
    QUARLIN_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
  if(arg_LABEL STREQUAL "netns")
    gtest_discover_tests(${binary} DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS netns RESOURCE_LOCK netns)
  elseif(arg_LABEL)
    gtest_discover_tests(${binary} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${arg_LABEL})
  else()
    gtest_discover_tests(${binary} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# quarlin_benchmark(<binary> SOURCES <file>... LINK <target>... [INCLUDE <dir>...]
#                   [ALLOCATOR])
#
# A benchmark of bench/ (never run by the test command). ALLOCATOR links the
# executable's allocator, tcmalloc, so that allocation costs are the
# product's; the sanitizer build leaves it out, as it has its own.
function(quarlin_benchmark binary)
  cmake_parse_arguments(PARSE_ARGV 1 arg "ALLOCATOR" "" "SOURCES;LINK;INCLUDE")
  add_executable(${binary} ${arg_SOURCES})
  target_link_libraries(${binary} PRIVATE ${arg_LINK})
  target_include_directories(${binary} PRIVATE ${arg_INCLUDE})
  target_compile_definitions(${binary} PRIVATE
    QUARLIN_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
  if(arg_ALLOCATOR AND NOT QUARLIN_SANITIZE)
    target_link_libraries(${binary} PRIVATE PkgConfig::TCMALLOC)
  endif()
endfunction()
