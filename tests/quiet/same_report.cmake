# A quiet program's output is the faithful program's report: run the faithful
# program through the report filter (which drops the trace lines), run the
# quiet one as it is, mask the times in both, and compare.
#   -DFAITHFUL= -DQUIET= -DFILTER= -DDIR= -DTRACE= [-DSTRICT=ON: the quiet one
#   under ALLOCRUN_CHECK=strict, whose report must be the same]
function(report_of out_var)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${DIR}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${err}")
  endif()
  # Seconds and Kops of the table rows, the throughput part and the index.
  string(REGEX REPLACE "[0-9]+\\.[0-9]+\t +[0-9inf]+\n" "*\t*\n" out "${out}")
  string(REGEX REPLACE "\\(util\\) \\+ [0-9]+ \\(thru\\) = [0-9]+/100" "(util) + * (thru) = */100" out "${out}")
  string(REGEX REPLACE "perfidx:[0-9]+" "perfidx:*" out "${out}")
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

set(args -v -g -f ${TRACE})
report_of(faithful ${FAITHFUL} ${args} COMMAND ${FILTER} --label faithful)
if(STRICT)
  report_of(quiet ${CMAKE_COMMAND} -E env ALLOCRUN_CHECK=strict ${QUIET} ${args})
else()
  report_of(quiet ${QUIET} ${args})
endif()
if(NOT faithful STREQUAL quiet)
  message(FATAL_ERROR "reports differ\n--- faithful, trace lines filtered:\n${faithful}\n--- quiet:\n${quiet}")
endif()
string(FIND "${quiet}" "Results for mm malloc:" at)
if(at EQUAL -1)
  message(FATAL_ERROR "no report:\n${quiet}")
endif()
