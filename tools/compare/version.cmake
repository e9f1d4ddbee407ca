# Writes OUT, the allocrun version the comparison report shows: `git describe`
# of SOURCE_DIR where it is a git checkout, else FALLBACK (the project's
# version).  Run at every build; the file changes only when the version does.
execute_process(COMMAND git -C "${SOURCE_DIR}" describe --tags --always --dirty
                OUTPUT_VARIABLE described RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
if(status EQUAL 0 AND NOT described STREQUAL "")
  set(version "${FALLBACK} (git ${described})")
else()
  set(version "${FALLBACK}")
endif()
string(REPLACE "\\" "\\\\" version "${version}")
string(REPLACE "\"" "\\\"" version "${version}")
set(text "// Written by version.cmake at build time.\n#pragma once\n#define ALLOCRUN_VERSION \"${version}\"\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
