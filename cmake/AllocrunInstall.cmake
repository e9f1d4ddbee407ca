# What `cmake --install` puts in place: the programs (see allocrun_add_program),
# the default traces, the example allocator as a starting point, and a CMake
# package through which an outside project builds its own allocator into a
# program with find_package(allocrun) and allocrun_add_program.
include(CMakePackageConfigHelpers)

install(DIRECTORY traces/ DESTINATION ${CMAKE_INSTALL_DATADIR}/allocrun/traces
        FILES_MATCHING PATTERN "*.rep" PATTERN "*.rep.zst")

# The headers an allocator of one's own may include, under include/allocrun/
# with their layer folders, as the sources include them.
install(FILES driver/mm.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/allocrun/driver)
install(FILES support/output.h support/diagnostic.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/allocrun/support)
install(FILES heap/memlib.h heap/heap_offset.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/allocrun/heap)
install(FILES examples/seglist.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/allocrun/examples)
# The README's starting point: copy it into a project of one's own.
install(FILES examples/seglist.c examples/seglist.h DESTINATION ${CMAKE_INSTALL_DATADIR}/allocrun/examples)

install(TARGETS allocrun_support allocrun_timing allocrun_heap allocrun_heap_quiet allocrun_trace
                allocrun_driver allocrun_mm_interface allocrun_main_installed
                allocrun_program allocrun_program_quiet
        EXPORT allocrunTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        OBJECTS DESTINATION ${CMAKE_INSTALL_LIBDIR}/allocrun/main)
set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/allocrun)
install(EXPORT allocrunTargets NAMESPACE allocrun:: DESTINATION ${package_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/allocrunConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES cmake/allocrunConfig.cmake cmake/AllocrunProgram.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/allocrunConfigVersion.cmake
        DESTINATION ${package_dir})
