# Build helpers shared by every folder: warnings, the trace-directory check,
# and allocrun_add_program (AllocrunProgram.cmake), which makes a program from
# the driver and one allocator.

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

set(ALLOCRUN_CORE_TARGET allocrun_core)
set(ALLOCRUN_CORE_QUIET_TARGET allocrun_core_quiet)
set(ALLOCRUN_MAIN_TARGET allocrun_main)
set(ALLOCRUN_MAIN_INSTALLED_TARGET allocrun_main_installed)
include(${CMAKE_CURRENT_LIST_DIR}/AllocrunProgram.cmake)
