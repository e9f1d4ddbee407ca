# allocrun_own_exception_memory(<target>): links <target> with the C++
# runtime statically and with a private copy of the runtime's exception
# allocator (libstdc++'s eh_alloc.o) whose calls of malloc and free are
# renamed allocrun_runtime_malloc and allocrun_runtime_free.  The runtime
# takes its emergency exception pool with malloc before main and each thrown
# exception with malloc too; in allocrun-malloc, malloc is the allocator under
# test, which must see no allocation of the harness's.  Where the runtime is
# not libstdc++ as an archive, the target links as it would without this.
function(allocrun_own_exception_memory target)
  separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${flags} -print-file-name=libstdc++.a
                  OUTPUT_VARIABLE archive OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed OR NOT IS_ABSOLUTE "${archive}" OR NOT CMAKE_OBJCOPY)
    message(STATUS "${target}: the C++ runtime's exception memory comes from malloc (no libstdc++.a or objcopy)")
    return()
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-eh)
  set(object ${dir}/eh_alloc_own.o)
  add_custom_command(OUTPUT ${object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -E chdir ${dir} ${CMAKE_AR} x ${archive} eh_alloc.o
    COMMAND ${CMAKE_OBJCOPY} --redefine-sym malloc=allocrun_runtime_malloc
            --redefine-sym free=allocrun_runtime_free ${dir}/eh_alloc.o ${object}
    DEPENDS ${archive}
    COMMENT "The C++ runtime's exception allocator on the harness's own memory"
    VERBATIM)
  target_sources(${target} PRIVATE ${object})
  set_source_files_properties(${object} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
endfunction()
