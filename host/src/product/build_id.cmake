# Run at build time: writes the header with the commit's 9-digit short hash ("0" outside a git
# checkout), and rewrites it only when the id changed, so an unchanged commit rebuilds nothing.
# Inputs: SOURCE_DIR, OUT.
execute_process(
  COMMAND git rev-parse HEAD
  WORKING_DIRECTORY "${SOURCE_DIR}"
  OUTPUT_VARIABLE head
  ERROR_QUIET
  RESULT_VARIABLE status
  OUTPUT_STRIP_TRAILING_WHITESPACE)
set(build_id "0")
if(status EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
  string(SUBSTRING "${head}" 0 9 build_id)
endif()
set(content "#pragma once\n#define ZANTREL_BUILD_ID \"${build_id}\"\n")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUT}" "${content}")
endif()
