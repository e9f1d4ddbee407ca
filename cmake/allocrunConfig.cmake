# The installed allocrun package: the layer libraries (allocrun::support,
# ::timing, ::heap, ::heap_quiet, ::trace, ::driver), the driver's main
# (allocrun::main, whose default trace directory is the installed trace
# folder), the link sets allocrun::program and allocrun::program_quiet, and
# allocrun_add_program(NAME SOURCES... [QUIET]).
include(CMakeFindDependencyMacro)
find_dependency(zstd CONFIG)  # the trace reader decompresses zstd-compressed traces
include(${CMAKE_CURRENT_LIST_DIR}/allocrunTargets.cmake)
# The driver is C++: a project whose allocator is in C still links with the
# C++ toolchain.
get_property(allocrun_languages GLOBAL PROPERTY ENABLED_LANGUAGES)
if(NOT CXX IN_LIST allocrun_languages)
  enable_language(CXX)
endif()
# The example allocator's sources, the starting point of one's own.
get_filename_component(ALLOCRUN_EXAMPLES_DIR ${CMAKE_CURRENT_LIST_DIR}/../../../share/allocrun/examples ABSOLUTE)
set(ALLOCRUN_PROGRAM_TARGET allocrun::program)
set(ALLOCRUN_PROGRAM_QUIET_TARGET allocrun::program_quiet)
set(ALLOCRUN_MAIN_TARGET allocrun::main)
unset(ALLOCRUN_MAIN_INSTALLED_TARGET)
include(${CMAKE_CURRENT_LIST_DIR}/AllocrunProgram.cmake)
