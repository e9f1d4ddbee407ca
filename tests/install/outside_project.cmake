# Installs this build into a fresh prefix, builds the outside project against
# it with find_package(allocrun), and runs the program it makes.
#   -DBUILD_DIR= -DSOURCE_DIR= -DWORK_DIR= -DGENERATOR= -DTRACE= -DFLAGS=
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  get_filename_component(trace_dir ${TRACE} DIRECTORY)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${trace_dir} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_C_FLAGS=${FLAGS}" "-DCMAKE_CXX_FLAGS=${FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)

# Configured without a build type, as the README says: the allocator is
# compiled optimized all the same.
file(READ ${WORK_DIR}/build/compile_commands.json commands)
string(REGEX MATCHALL "\"command\": \"[^\"]*bump.c[^\"]*\"" bump_commands "${commands}")
foreach(command IN LISTS bump_commands)
  if(NOT command MATCHES " -O2 ")
    message(FATAL_ERROR "bump.c compiled without optimization: ${command}")
  endif()
endforeach()

get_filename_component(trace_name ${TRACE} NAME)
run(${WORK_DIR}/build/seglist-allocrun -a -v -f ${trace_name})
if(NOT out MATCHES " 0       yes" OR out MATCHES "ERROR")
  message(FATAL_ERROR "seglist-allocrun: the installed example failed its trace:\n${out}")
endif()

foreach(program bump-allocrun bump-allocrun-quiet)
  get_filename_component(trace_name ${TRACE} NAME)
  run(${WORK_DIR}/build/${program} -v -f ${trace_name})
  foreach(expected "Team Name:bump allocator" "Results for mm malloc:" " 0       yes" "Perf index = ")
    string(FIND "${out}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${program}: no '${expected}' in its report:\n${out}")
    endif()
  endforeach()
  # The faithful program shows the simulated heap's trace lines, the quiet one none.
  string(REGEX MATCH "0x[0-9a-f]+ " heap_line "${out}")
  if(program STREQUAL "bump-allocrun" AND NOT heap_line)
    message(FATAL_ERROR "bump-allocrun: no trace line of the simulated heap:\n${out}")
  elseif(program STREQUAL "bump-allocrun-quiet" AND heap_line)
    message(FATAL_ERROR "bump-allocrun-quiet: a trace line of the simulated heap:\n${out}")
  endif()
endforeach()
