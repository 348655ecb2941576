# The adapter and device family of the binding: navigator.gpu's adapters, devices, limits,
# features, shader modules (their records, tables and compilation are webgpu/'s). Included from
# kestrine/CMakeLists.txt.
target_sources(zantrel_kestrine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/adapter.cc
  ${CMAKE_CURRENT_LIST_DIR}/backend_set.cc
  ${CMAKE_CURRENT_LIST_DIR}/device.cc
  ${CMAKE_CURRENT_LIST_DIR}/device_request.cc
  ${CMAKE_CURRENT_LIST_DIR}/loop_spawner.cc
  ${CMAKE_CURRENT_LIST_DIR}/mapped_views.cc
  ${CMAKE_CURRENT_LIST_DIR}/adapter_gen.cc
  ${CMAKE_CURRENT_LIST_DIR}/adapter_info.cc
  ${CMAKE_CURRENT_LIST_DIR}/adapter_options.cc
  ${CMAKE_CURRENT_LIST_DIR}/device_descriptor.cc
  ${CMAKE_CURRENT_LIST_DIR}/limits_object.cc
  ${CMAKE_CURRENT_LIST_DIR}/shader_module.cc
  ${CMAKE_CURRENT_LIST_DIR}/shader_module_gen.cc
  ${CMAKE_CURRENT_LIST_DIR}/supported_features.cc
)
target_link_libraries(zantrel_kestrine PUBLIC kestrine_device_thread)

# The adapter's records, the device request's checks and the descriptors' conversions.
zantrel_test(kestrine_adapter_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/adapter_info_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/adapter_info_objects_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/device_descriptor_conversion_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/device_descriptor_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/supported_features_test.cc
  LIBS kestrine_gpu_test_support
  LABELS kestrine)

# Shader modules: the compilation information scripts see.
zantrel_test(kestrine_shader_module_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/shader_module_test.cc
  LIBS kestrine_gpu_test_support
  LABELS kestrine)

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

# Through the executables: zantrel-host on lavapipe without a display, the test host on Null.
zantrel_test(kestrine_device_host_test
  SOURCES device_host_test.cc
  LABELS kestrine
  ENVIRONMENT ${ZANTREL_LAVAPIPE_ENV})
target_compile_definitions(kestrine_device_host_test PRIVATE
  ZANTREL_HOST_EXE="$<TARGET_FILE:zantrel-host>"
  ZANTREL_TEST_HOST_EXE="$<TARGET_FILE:zantrel-test-host>")
add_dependencies(kestrine_device_host_test zantrel-host zantrel-test-host)
