# The installed allocrun package: the driver library (allocrun::core and its
# quiet twin allocrun::core_quiet), the driver's main (allocrun::main, whose
# default trace directory is the installed trace folder), and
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
set(ALLOCRUN_CORE_TARGET allocrun::core)
set(ALLOCRUN_CORE_QUIET_TARGET allocrun::core_quiet)
set(ALLOCRUN_MAIN_TARGET allocrun::main)
unset(ALLOCRUN_MAIN_INSTALLED_TARGET)
include(${CMAKE_CURRENT_LIST_DIR}/AllocrunProgram.cmake)
