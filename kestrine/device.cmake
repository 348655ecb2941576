# The adapter and device family of the binding: navigator.gpu's adapters, devices, limits,
# features, shader modules. Included from kestrine/CMakeLists.txt.
target_sources(zantrel_kestrine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/adapter_pending.cc
  ${CMAKE_CURRENT_LIST_DIR}/adapter.cc
  ${CMAKE_CURRENT_LIST_DIR}/backend_set.cc
  ${CMAKE_CURRENT_LIST_DIR}/device.cc
  ${CMAKE_CURRENT_LIST_DIR}/device_request.cc
  ${CMAKE_CURRENT_LIST_DIR}/loop_spawner.cc
  ${CMAKE_CURRENT_LIST_DIR}/shader_module_pending.cc
)
target_link_libraries(zantrel_kestrine PUBLIC kestrine_device_thread)
