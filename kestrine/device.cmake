# The adapter and device family of the binding: navigator.gpu's adapters, devices, limits,
# features, shader modules. Included from kestrine/CMakeLists.txt.
target_sources(zantrel_kestrine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/adapter_pending.cc
  ${CMAKE_CURRENT_LIST_DIR}/device_pending.cc
  ${CMAKE_CURRENT_LIST_DIR}/shader_module_pending.cc
)
