# allocrun_add_program(NAME SOURCES... [QUIET] [INSTALL])
#
# Makes the program NAME from the driver (with its main), the simulated heap,
# the timing modules and the allocator in SOURCES, written in C or C++ against
# driver/mm.h.  QUIET compiles the trace lines of the simulated heap and of the
# allocator out (the allocator sources see ALLOCRUN_QUIET=1), so that the
# throughput measures the allocator alone; the report is unchanged.
#
# In this project's own build, INSTALL also links a copy whose default trace
# directory is the installed one and installs it under the same name.  From an
# installed copy (find_package(allocrun)), the program's default trace
# directory is the installed trace folder.
#
# The includer sets ALLOCRUN_CORE_TARGET, ALLOCRUN_CORE_QUIET_TARGET and
# ALLOCRUN_MAIN_TARGET (and, in the build tree, ALLOCRUN_MAIN_INSTALLED_TARGET).

function(_allocrun_link_program target quiet main)
  if(quiet)
    set(core ${ALLOCRUN_CORE_QUIET_TARGET})
    target_compile_definitions(${target} PRIVATE ALLOCRUN_QUIET=1)
  else()
    set(core ${ALLOCRUN_CORE_TARGET})
  endif()
  # The whole core library, so every program carries all the timing modules
  # even where the driver itself calls only some of them.
  target_link_libraries(${target} PRIVATE ${main} "$<LINK_LIBRARY:WHOLE_ARCHIVE,${core}>")
  if(COMMAND allocrun_warnings)
    allocrun_warnings(${target})
  endif()
endfunction()

function(allocrun_add_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "QUIET;INSTALL" "" "")
  if(NOT arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "allocrun_add_program(${name}): no allocator sources given")
  endif()
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  _allocrun_link_program(${name} "${arg_QUIET}" ${ALLOCRUN_MAIN_TARGET})
  if(arg_INSTALL AND ALLOCRUN_MAIN_INSTALLED_TARGET)
    add_executable(${name}-for-install ${arg_UNPARSED_ARGUMENTS})
    _allocrun_link_program(${name}-for-install "${arg_QUIET}" ${ALLOCRUN_MAIN_INSTALLED_TARGET})
    set_target_properties(${name}-for-install PROPERTIES
      OUTPUT_NAME ${name}
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/for-install)
    install(TARGETS ${name}-for-install RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endfunction()
