# A clean run of an allocrun program with -g: exit status 0, nothing on
# standard error, no error line, and the report ending in "correct:N" and
# "perfidx:<number>".
#   cmake -DPROGRAM= -DDIR= -DCORRECT=N "-DARGS=<arg;...>" -P clean_run.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${PROGRAM} ${ARGS} WORKING_DIRECTORY ${DIR}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(problems "")
if(NOT rc STREQUAL "0")
  string(APPEND problems "status ${rc}, expected 0\n")
endif()
if(NOT err STREQUAL "")
  string(APPEND problems "standard error:\n${err}\n")
endif()
if(out MATCHES "ERROR|Terminated")
  string(APPEND problems "an error in the report\n")
endif()
if(NOT out MATCHES "\ncorrect:${CORRECT}\nperfidx:[0-9]+\n$")
  string(APPEND problems "the report does not end in correct:${CORRECT} and perfidx:<number>\n")
endif()
if(problems)
  string(LENGTH "${out}" length)
  if(length GREATER 4000)
    math(EXPR from "${length} - 4000")
    string(SUBSTRING "${out}" ${from} -1 out)
  endif()
  message(FATAL_ERROR "${PROGRAM} ${ARGS}:\n${problems}--- standard output (end):\n${out}")
endif()
