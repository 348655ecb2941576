# Embeds JavaScript files into a generated header as string constants, at build time, so the
# executable carries its built-in modules. A file "js/core_mod.js" becomes `kCoreModJs`
# ("gpu-wire.js": `kGpuWireJs`).
#
#   zantrel_embed_js(OUTPUT <header> NAMESPACE <ns> FILES <file>...)
#
# The header is regenerated whenever one of the files changes.
set(ZANTREL_EMBED_JS_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_js_run.cmake")

function(zantrel_embed_js)
  cmake_parse_arguments(EJ "" "OUTPUT;NAMESPACE" "FILES" ${ARGN})
  set(abs_files "")
  foreach(f IN LISTS EJ_FILES)
    get_filename_component(abs "${f}" ABSOLUTE)
    list(APPEND abs_files "${abs}")
  endforeach()
  string(REPLACE ";" "|" file_arg "${abs_files}")
  add_custom_command(
    OUTPUT "${EJ_OUTPUT}"
    COMMAND ${CMAKE_COMMAND} "-DOUTPUT=${EJ_OUTPUT}" "-DNAMESPACE=${EJ_NAMESPACE}"
            "-DFILES=${file_arg}" -P "${ZANTREL_EMBED_JS_SCRIPT}"
    DEPENDS ${abs_files} "${ZANTREL_EMBED_JS_SCRIPT}"
    COMMENT "Embedding JavaScript into ${EJ_OUTPUT}"
    VERBATIM)
endfunction()
