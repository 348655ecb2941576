# The adapter and device family of the binding: navigator.gpu's adapters, devices, limits,
# features, shader modules. Included from kestrine/CMakeLists.txt.
target_sources(zantrel_kestrine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/adapter_pending.cc
  ${CMAKE_CURRENT_LIST_DIR}/shader_module_pending.cc
  ${CMAKE_CURRENT_LIST_DIR}/adapter.cc
  ${CMAKE_CURRENT_LIST_DIR}/backend_set.cc
  ${CMAKE_CURRENT_LIST_DIR}/device.cc
  ${CMAKE_CURRENT_LIST_DIR}/device_request.cc
  ${CMAKE_CURRENT_LIST_DIR}/loop_spawner.cc
)
target_link_libraries(zantrel_kestrine PUBLIC kestrine_device_thread)

zantrel_test(kestrine_device_road_test
  SOURCES device_road_test.cc backend_set_test.cc
  LIBS kestrine_gpu_test_support
  LABELS kestrine)

# Whole-process time of the device request: the script against the same in C++.
add_executable(kestrine_device_request_native device_request_native.cc)
target_link_libraries(kestrine_device_request_native PRIVATE zantrel_gpu)
add_executable(kestrine_device_request_bench device_request_bench.cc)
target_compile_definitions(kestrine_device_request_bench PRIVATE
  ZANTREL_DEPS_DIR="${ZANTREL_DEPS_DIR}"
  ZANTREL_HOST_EXE="$<TARGET_FILE:zantrel-host>"
  DEVICE_REQUEST_NATIVE_EXE="$<TARGET_FILE:kestrine_device_request_native>")
add_dependencies(kestrine_device_request_bench zantrel-host kestrine_device_request_native)
