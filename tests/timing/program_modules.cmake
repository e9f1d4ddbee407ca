# cmake -DNM=nm -DPROGRAM=file -DSYMBOLS=a,b -P program_modules.cmake
# The program defines every one of SYMBOLS: one of each timing module, so
# that it carries all four, also those it never calls.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" SYMBOLS "${SYMBOLS}")
execute_process(COMMAND ${NM} -P --defined-only ${PROGRAM} RESULT_VARIABLE rc OUTPUT_VARIABLE listing ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} ${PROGRAM} failed: ${err}")
endif()
set(missing "")
foreach(symbol IN LISTS SYMBOLS)
  if(NOT listing MATCHES "(^|\n)${symbol} T ")
    list(APPEND missing ${symbol})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "${PROGRAM} lacks the timing modules of: ${missing}")
endif()
