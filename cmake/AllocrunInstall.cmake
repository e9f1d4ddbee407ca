# What `cmake --install` puts in place: the programs (see allocrun_add_program),
# the default traces, and a CMake package through which an outside project
# builds its own allocator into a program with find_package(allocrun) and
# allocrun_add_program.
include(CMakePackageConfigHelpers)

install(DIRECTORY traces/ DESTINATION ${CMAKE_INSTALL_DATADIR}/allocrun/traces
        FILES_MATCHING PATTERN "*.rep")

install(FILES driver/mm.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/allocrun/driver)
install(FILES support/output.h support/diagnostic.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/allocrun/support)
install(FILES heap/memlib.h heap/heap_offset.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/allocrun/heap)

install(TARGETS allocrun_core allocrun_core_quiet allocrun_main_installed EXPORT allocrunTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/allocrun)
install(EXPORT allocrunTargets NAMESPACE allocrun:: DESTINATION ${package_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/allocrunConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES cmake/allocrunConfig.cmake cmake/AllocrunProgram.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/allocrunConfigVersion.cmake
        DESTINATION ${package_dir})
