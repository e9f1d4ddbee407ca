# The test builds' compile time.  Most of it goes to code that only drives or
# checks: the test sources (GoogleTest's macros) and the tools' command-line
# and JSON code (CLI11 and nlohmann-json, header-only, compiled again in every
# source that includes them).  Included by the top-level CMakeLists.txt once
# every folder is added, it gives those targets
# - ALLOCRUN_QUICK_FLAGS (the test presets, built by clang: -O0, which
#   under the sanitizers compiles in a third of the time of -O1; GCC's -Og
#   would save less), for every target under tests/ and every target under
#   tools/ that links CLI11 (the tools' programs, allocrun-compare's
#   library), while the code under test, the layers' libraries and the
#   shipped programs, keeps the build's own optimization;
# - with GCC or clang, one precompiled header per group, built once and
#   reused by every target of the group: GoogleTest for the test programs,
#   CLI11 and nlohmann-json for the tools (CMAKE_DISABLE_PRECOMPILE_HEADERS=ON
#   turns them off);
# - unity builds (up to three sources compiled as one) for the multi-source
#   test programs, which include GoogleTest once instead of once per source.
set(ALLOCRUN_QUICK_FLAGS "" CACHE STRING
    "Compile options of the test sources and the tools' command-line and JSON code (the test presets: -O0)")

# Every target of <dir> and the folders below it that compiles something.
function(_allocrun_compiled_targets var dir)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(targets "")
  foreach(target IN LISTS found)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      list(APPEND targets ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _allocrun_compiled_targets(more ${sub})
    list(APPEND targets ${more})
  endforeach()
  set(${var} ${targets} PARENT_SCOPE)
endfunction()

# Whether <target> links <library> directly.
function(_allocrun_links var target library)
  get_target_property(libs ${target} LINK_LIBRARIES)
  if(libs AND "${library}" IN_LIST libs)
    set(${var} TRUE PARENT_SCOPE)
  else()
    set(${var} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Whether the source <file> of <target>, or a header of this project that it
# includes, includes a header matching <pattern>.
function(_allocrun_source_includes var target file pattern)
  get_target_property(dir ${target} SOURCE_DIR)
  cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${dir})
  set(${var} FALSE PARENT_SCOPE)
  if(NOT EXISTS ${file})
    return()
  endif()
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS includes)
    if(line MATCHES "${pattern}")
      set(${var} TRUE PARENT_SCOPE)
      return()
    elseif(line MATCHES "\"([^\"]+)\"")
      set(header ${PROJECT_SOURCE_DIR}/${CMAKE_MATCH_1})
      if(EXISTS ${header})
        file(STRINGS ${header} nested REGEX "${pattern}")
        if(nested)
          set(${var} TRUE PARENT_SCOPE)
          return()
        endif()
      endif()
    endif()
  endforeach()
endfunction()

# Sources of <target> that include none of the precompiled headers (a
# header matching <pattern>) compile without them: taking one costs a
# source what including it would (CLI11's validators, objects with
# constructors, are compiled in every source that sees them).
function(_allocrun_pch_only_where_included target pattern)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  foreach(file IN LISTS sources)
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${dir})
    if(file MATCHES "\\.(c|cc|cpp|cxx)$")
      _allocrun_source_includes(included ${target} ${file} "${pattern}")
      if(NOT included)
        set_source_files_properties(${file} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endif()
  endforeach()
endfunction()

# One precompiled header of <headers> for <targets>: built by the first of
# them without compile definitions of its own, reused by the others (both
# compilers take a header precompiled without their definitions, which the
# headers never test; one compiled at another optimization level they
# refuse, GCC under -Winvalid-pch, an error here, and clang outright, so a
# source given its own -O skips the header).
function(_allocrun_shared_pch targets headers)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$" OR CMAKE_DISABLE_PRECOMPILE_HEADERS OR NOT targets)
    return()
  endif()
  set(owner "")
  foreach(target IN LISTS targets)
    get_target_property(definitions ${target} COMPILE_DEFINITIONS)
    if(NOT definitions)
      set(owner ${target})
      break()
    endif()
  endforeach()
  if(NOT owner)
    return()
  endif()
  list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
  list(TRANSFORM headers APPEND ">")
  target_precompile_headers(${owner} PRIVATE ${headers})
  foreach(target IN LISTS targets)
    if(NOT target STREQUAL owner)
      target_precompile_headers(${target} REUSE_FROM ${owner})
    endif()
  endforeach()
endfunction()

function(allocrun_quick_build)
  set(test_targets "")
  if(ALLOCRUN_BUILD_TESTS)
    _allocrun_compiled_targets(test_targets ${PROJECT_SOURCE_DIR}/tests)
  endif()
  _allocrun_compiled_targets(tool_targets ${PROJECT_SOURCE_DIR}/tools)
  set(gtest_targets "")
  set(cli_targets "")
  foreach(target IN LISTS tool_targets)
    _allocrun_links(uses_cli ${target} CLI11::CLI11)
    if(uses_cli)
      list(APPEND cli_targets ${target})
    endif()
  endforeach()
  foreach(target IN LISTS test_targets)
    _allocrun_links(uses_gtest ${target} GTest::gtest_main)
    if(uses_gtest)
      list(APPEND gtest_targets ${target})
      get_target_property(sources ${target} SOURCES)
      list(LENGTH sources count)
      if(count GREATER 1)
        # At most three sources in one: a single long source at the end of
        # the build would leave the other cores idle.
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 3)
      endif()
    endif()
  endforeach()
  if(ALLOCRUN_QUICK_FLAGS)
    separate_arguments(flags UNIX_COMMAND "${ALLOCRUN_QUICK_FLAGS}")
    foreach(target IN LISTS test_targets cli_targets)
      target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${flags}>")
    endforeach()
  endif()
  _allocrun_shared_pch("${gtest_targets}" "<gtest/gtest.h>")
  _allocrun_shared_pch("${cli_targets}" "<CLI/CLI.hpp>;<nlohmann/json.hpp>")
  foreach(target IN LISTS cli_targets)
    _allocrun_pch_only_where_included(${target} "<CLI/")
  endforeach()
endfunction()
