# Writes texture_format_names_gen.h: the X-macro list of every WGPUTextureFormat enumerator of the
# committed WebGPU header, so that format names never drift from the library's enumeration.
# Included by CMakeLists.txt; re-runs whenever the header changes.
set(_webgpu_header "${CMAKE_SOURCE_DIR}/platform/gpu/webgpu_gen.h")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_webgpu_header}")
file(STRINGS "${_webgpu_header}" _format_lines REGEX "^ +WGPUTextureFormat_[A-Za-z0-9]+ = 0x")
set(_format_list "")
foreach(_line IN LISTS _format_lines)
  string(REGEX REPLACE "^ +WGPUTextureFormat_([A-Za-z0-9]+) = .*$" "\\1" _name "${_line}")
  if(NOT _name STREQUAL "Force32")
    string(APPEND _format_list " \\\n  X(${_name})")
  endif()
endforeach()
set(ZPRESENT_FORMAT_HEADER_DIR "${CMAKE_CURRENT_BINARY_DIR}/generated")
file(CONFIGURE OUTPUT "${ZPRESENT_FORMAT_HEADER_DIR}/platform/present/texture_format_names_gen.h"
  CONTENT "// Written by platform/present/texture_format_names.cmake from webgpu_gen.h; do not edit.
#pragma once

#define ZPRESENT_TEXTURE_FORMATS(X)${_format_list}
")
