# GoogleTest for a 32-bit build where Debian's 32-bit library
# (libgtest-dev:i386) is not installed: the tests build it from the sources
# that libgtest-dev ships, with this build's flags (-m32, sanitizers), under
# the names find_package(GTest) gives (GTest::gtest, GTest::gtest_main).
set(ALLOCRUN_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest sources for the 32-bit build")
if(NOT EXISTS ${ALLOCRUN_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "ALLOCRUN_M32 needs the GoogleTest sources in ${ALLOCRUN_GOOGLETEST_SOURCE} (libgtest-dev)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${ALLOCRUN_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(lib gtest gtest_main)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()
