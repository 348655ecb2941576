# Trust tables: each executable links exactly one library that defines zsig::BuiltInTrust().
#
# zantrel_trust_library(<name> [VENDOR_KEYS <pem>...] [UPDATE_KEYS <pem>...] [CA <pem>]
#                       [CA_ONLY] [DEPENDS <target>...])
# makes the static library <name> from public-key files (Ed25519, PEM) and the update client's
# extra certificate authority; with CA_ONLY the update client trusts that authority alone, not
# the system's. DEPENDS names targets that produce those files.
function(zantrel_trust_library name)
  cmake_parse_arguments(ZT "CA_ONLY" "CA" "VENDOR_KEYS;UPDATE_KEYS;DEPENDS" ${ARGN})
  set(args "")
  set(inputs "")
  foreach(key IN LISTS ZT_VENDOR_KEYS)
    get_filename_component(key "${key}" ABSOLUTE BASE_DIR "${CMAKE_SOURCE_DIR}")
    list(APPEND args --vendor "${key}")
    list(APPEND inputs "${key}")
  endforeach()
  foreach(key IN LISTS ZT_UPDATE_KEYS)
    get_filename_component(key "${key}" ABSOLUTE BASE_DIR "${CMAKE_SOURCE_DIR}")
    list(APPEND args --update "${key}")
    list(APPEND inputs "${key}")
  endforeach()
  if(ZT_CA)
    get_filename_component(ca "${ZT_CA}" ABSOLUTE BASE_DIR "${CMAKE_SOURCE_DIR}")
    if(ZT_CA_ONLY)
      list(APPEND args --ca-only "${ca}")
    else()
      list(APPEND args --ca "${ca}")
    endif()
    list(APPEND inputs "${ca}")
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${name}_table.cc")
  add_custom_command(OUTPUT "${out}"
    COMMAND zantrel-trust-table "${out}" ${args}
    DEPENDS zantrel-trust-table ${inputs} ${ZT_DEPENDS}
    COMMENT "Trust table ${name}"
    VERBATIM)
  add_library(${name} STATIC "${out}")
  target_link_libraries(${name} PUBLIC zantrel_signature)
endfunction()

# The shipped table: only the keys the build names. Without them vendor libraries are refused
# and update packages are not accepted.
set(ZANTREL_VENDOR_KEYS "" CACHE STRING "Public keys (Ed25519 PEM files) trusted for vendor libraries")
set(ZANTREL_UPDATE_KEYS "" CACHE STRING "Public keys (Ed25519 PEM files) trusted for update packages")
set(ZANTREL_UPDATE_CA "" CACHE FILEPATH "Extra certificate authority (PEM) of the update client")
zantrel_trust_library(zantrel_trust
  VENDOR_KEYS ${ZANTREL_VENDOR_KEYS}
  UPDATE_KEYS ${ZANTREL_UPDATE_KEYS}
  CA "${ZANTREL_UPDATE_CA}")
