# allocrun_add_program(NAME [SOURCES...] [ALLOCATOR <library>] [QUIET] [INSTALL])
#
# Makes the program NAME: the driver (with its main), the simulated heap, the
# timing modules and one allocator, given as SOURCES written in C or C++
# against driver/mm.h, or in this project as an allocator library target
# (ALLOCATOR).  QUIET links the quiet simulated heap, which prints no trace
# lines, and compiles the SOURCES with ALLOCRUN_QUIET=1 so that an allocator
# can drop its own; the report is unchanged.  (An ALLOCATOR library comes in
# a quiet variant of its own.)
#
# The program is optimized (-O2) unless the build asks for something else: a
# build type, or optimization flags of its own.
#
# In this project's own build, INSTALL also links a copy whose default trace
# directory is the installed one and installs it under the same name.  From an
# installed copy (find_package(allocrun)), the program's default trace
# directory is the installed trace folder.
#
# The includer sets ALLOCRUN_PROGRAM_TARGET, ALLOCRUN_PROGRAM_QUIET_TARGET and
# ALLOCRUN_MAIN_TARGET (and, in the build tree, ALLOCRUN_MAIN_INSTALLED_TARGET).

# The optimization a program gets when the build names none: without a build
# type, CMake compiles with no -O at all, and the throughput figures come out
# several times lower than an optimized build's.
function(_allocrun_default_optimization target)
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(multi_config OR CMAKE_BUILD_TYPE)
    return()
  endif()
  foreach(lang C CXX)
    if(CMAKE_${lang}_FLAGS MATCHES "(^| )-O")
      return()
    endif()
  endforeach()
  target_compile_options(${target} PRIVATE -O2)
endfunction()

function(_allocrun_link_program target quiet main allocator)
  if(quiet)
    set(program ${ALLOCRUN_PROGRAM_QUIET_TARGET})
    target_compile_definitions(${target} PRIVATE ALLOCRUN_QUIET=1)
  else()
    set(program ${ALLOCRUN_PROGRAM_TARGET})
  endif()
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${main}>)
  target_link_libraries(${target} PRIVATE ${allocator} ${program})
  _allocrun_default_optimization(${target})
  if(ALLOCRUN_MAIN_INSTALLED_TARGET)  # this project's own build: its warnings and instrumentation
    allocrun_build_settings(${target})
  endif()
endfunction()

function(allocrun_add_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "QUIET;INSTALL" "ALLOCATOR" "")
  if(NOT arg_UNPARSED_ARGUMENTS AND NOT arg_ALLOCATOR)
    message(FATAL_ERROR "allocrun_add_program(${name}): no allocator sources given")
  endif()
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  _allocrun_link_program(${name} "${arg_QUIET}" ${ALLOCRUN_MAIN_TARGET} "${arg_ALLOCATOR}")
  if(arg_INSTALL AND ALLOCRUN_MAIN_INSTALLED_TARGET)
    add_executable(${name}-for-install ${arg_UNPARSED_ARGUMENTS})
    _allocrun_link_program(${name}-for-install "${arg_QUIET}" ${ALLOCRUN_MAIN_INSTALLED_TARGET} "${arg_ALLOCATOR}")
    set_target_properties(${name}-for-install PROPERTIES
      OUTPUT_NAME ${name}
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/for-install)
    install(TARGETS ${name}-for-install RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endfunction()
