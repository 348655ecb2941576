# The pipeline families of the binding: render and compute pipelines and their descriptors.
# Included from kestrine/CMakeLists.txt.
target_sources(zantrel_kestrine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/compute_pipeline.cc
  ${CMAKE_CURRENT_LIST_DIR}/pipeline_async.cc
  ${CMAKE_CURRENT_LIST_DIR}/pipeline_descriptor.cc
  ${CMAKE_CURRENT_LIST_DIR}/pipelines_gen.cc
  ${CMAKE_CURRENT_LIST_DIR}/render_pipeline.cc
)
# Pipelines are created and report their errors through the device-thread machinery.
target_link_libraries(zantrel_kestrine PUBLIC kestrine_device_thread)

# The mapping onto the implementation's forms, without a script engine.
zantrel_test(kestrine_pipeline_descriptor_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_descriptor_test.cc
  LIBS zantrel_kestrine
  LABELS kestrine)
target_compile_definitions(kestrine_pipeline_descriptor_test PRIVATE
  "ZANTREL_SOURCE_DIR=\"${CMAKE_SOURCE_DIR}\"")

# The descriptors converted from script through a probe device, and their mapping.
zantrel_test(kestrine_pipeline_conversion_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pipeline_conversion_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/test_classes.cc
  LIBS kestrine_gpu_test_support nlohmann_json::nlohmann_json
  LABELS kestrine)

# From script on a real device: Dawn's Null back end...
zantrel_test(kestrine_pipeline_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_gpu_test.cc
  LIBS kestrine_gpu_test_support
  LABELS kestrine)

# ... and Vulkan over lavapipe, where the shaders are really compiled.
zantrel_test(kestrine_pipeline_lavapipe_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_gpu_test.cc
  LIBS kestrine_gpu_test_support
  LABELS lavapipe
  ENVIRONMENT ${ZANTREL_LAVAPIPE_ENV})
target_compile_definitions(kestrine_pipeline_lavapipe_test PRIVATE KESTRINE_TEST_LAVAPIPE=1)
