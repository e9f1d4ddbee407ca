# Build helpers shared by every folder: the per-target build settings
# (warnings, sanitizers, fuzzer coverage), the layers' include folders, the
# trace-directory check, and allocrun_add_program (AllocrunProgram.cmake).

# ---- Build settings per target ----

# Warnings only: for code that must build plain (the timing object modules,
# the recorder's preloaded library).
function(allocrun_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(ALLOCRUN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# The instrumentation that the sanitized and the fuzz builds ask for, as one
# interface target: a target gets it by allocrun_build_settings, and only then.
add_library(allocrun_instrumentation INTERFACE)
if(ALLOCRUN_SANITIZE)
  target_compile_options(allocrun_instrumentation INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(allocrun_instrumentation INTERFACE -fsanitize=address,undefined)
endif()
if(ALLOCRUN_FUZZ)
  # Coverage for libFuzzer in every object of the fuzz targets.
  target_compile_options(allocrun_instrumentation INTERFACE -fsanitize=fuzzer-no-link)
endif()

# Warnings plus the build's instrumentation: every target of the project but
# the plain ones above.
function(allocrun_build_settings target)
  allocrun_warnings(${target})
  target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:allocrun_instrumentation>)
endfunction()

# ---- Layers ----

# Each source folder is one layer, and a layer's code sees only its own
# folder and the layers below it: allocrun_layer_includes(<target> LAYERS
# <folders...> [FILES <files...>]) gives <target> an include folder of links
# to exactly those folders (its own among them), and to single FILES of a
# higher layer (the allocator interface driver/mm.h), so that an include of
# any other layer's header does not build.
function(allocrun_layer_includes target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LAYERS;FILES")
  set(dir ${CMAKE_BINARY_DIR}/layers/${target})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  foreach(folder IN LISTS arg_LAYERS)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${dir}/${folder} SYMBOLIC)
  endforeach()
  foreach(file IN LISTS arg_FILES)
    get_filename_component(folder ${file} DIRECTORY)
    if(IS_SYMLINK ${dir}/${folder})
      message(FATAL_ERROR "allocrun_layer_includes(${target}): ${file} lies in a layer it sees whole")
    endif()
    file(MAKE_DIRECTORY ${dir}/${folder})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${file} ${dir}/${file} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  else()
    set(scope PUBLIC)
  endif()
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${dir}>
                                                $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/allocrun>)
endfunction()

# ---- Settings ----

function(allocrun_check_trace_dir dir)
  if(NOT IS_ABSOLUTE "${dir}" OR NOT "${dir}" MATCHES "/$")
    message(FATAL_ERROR "trace directory '${dir}' must be absolute and end in /")
  endif()
  string(LENGTH "${dir}" len)
  if(len GREATER 1023)
    message(FATAL_ERROR "trace directory '${dir}' is longer than 1023 characters")
  endif()
endfunction()

# The link sets of allocrun_add_program in this build (the installed package
# names its own in allocrunConfig.cmake).
set(ALLOCRUN_PROGRAM_TARGET allocrun_program)
set(ALLOCRUN_PROGRAM_QUIET_TARGET allocrun_program_quiet)
set(ALLOCRUN_MAIN_TARGET allocrun_main)
set(ALLOCRUN_MAIN_INSTALLED_TARGET allocrun_main_installed)
include(${CMAKE_CURRENT_LIST_DIR}/AllocrunProgram.cmake)
