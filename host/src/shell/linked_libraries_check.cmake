# Fails when one of EXECUTABLES ("|"-separated) loads, at start, a library that the host opens
# only when used (platform/dynlib): a target that links one of them again adds it and its
# dependencies to every run, headless or not, fetching or not.
string(REPLACE "|" ";" executables "${EXECUTABLES}")
set(opened_when_used "libSDL2-2.0.so.0" "libX11.so.6" "libXrandr.so.2" "libcurl.so.4")
foreach(exe IN LISTS executables)
  execute_process(COMMAND ldd "${exe}" OUTPUT_VARIABLE loaded RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ldd ${exe} failed (${rc})")
  endif()
  foreach(library IN LISTS opened_when_used)
    string(FIND "${loaded}" "\t${library} " at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${exe} loads ${library} at start")
    endif()
  endforeach()
  message(STATUS "${exe}: none of ${opened_when_used} at start")
endforeach()
