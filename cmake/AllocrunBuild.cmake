# Build helpers shared by every folder: warnings, the trace-directory check,
# and allocrun_add_program, which makes a program from the driver and one allocator.

function(allocrun_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(ALLOCRUN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

function(allocrun_check_trace_dir dir)
  if(NOT IS_ABSOLUTE "${dir}" OR NOT "${dir}" MATCHES "/$")
    message(FATAL_ERROR "trace directory '${dir}' must be absolute and end in /")
  endif()
  string(LENGTH "${dir}" len)
  if(len GREATER 1023)
    message(FATAL_ERROR "trace directory '${dir}' is longer than 1023 characters")
  endif()
endfunction()

# allocrun_add_program(NAME SOURCES... [INSTALL])
# A program made of the driver (with its main), the simulated heap, the timing
# modules and the allocator in SOURCES (C or C++ against driver/mm.h).  With
# INSTALL, a second copy whose default trace directory is the installed one is
# linked into ${CMAKE_BINARY_DIR}/for-install and installed under the same name.
function(allocrun_add_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "INSTALL" "" "")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS} $<TARGET_OBJECTS:allocrun_main>)
  # The whole library, so every program carries all the timing modules even
  # where the driver itself calls only some of them.
  target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,allocrun_core>")
  allocrun_warnings(${name})
  if(arg_INSTALL)
    add_executable(${name}-for-install ${arg_UNPARSED_ARGUMENTS} $<TARGET_OBJECTS:allocrun_main_installed>)
    target_link_libraries(${name}-for-install PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,allocrun_core>")
    allocrun_warnings(${name}-for-install)
    set_target_properties(${name}-for-install PROPERTIES
      OUTPUT_NAME ${name}
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/for-install)
    install(TARGETS ${name}-for-install RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endfunction()
