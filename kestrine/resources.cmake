# The resource families of the binding: buffers, textures and views, samplers, query sets, bind
# group layouts (the texture-format table is webgpu/'s). Included from kestrine/CMakeLists.txt.
target_sources(zantrel_kestrine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/bind_group_layout.cc
  ${CMAKE_CURRENT_LIST_DIR}/buffer.cc
  ${CMAKE_CURRENT_LIST_DIR}/query_set.cc
  ${CMAKE_CURRENT_LIST_DIR}/resources_gen.cc
  ${CMAKE_CURRENT_LIST_DIR}/sampler.cc
  ${CMAKE_CURRENT_LIST_DIR}/texture.cc
  ${CMAKE_CURRENT_LIST_DIR}/texture_gen.cc
)
# The records post to the device thread and report through its error sink.
target_link_libraries(zantrel_kestrine PUBLIC kestrine_device_thread)

# From script on a real device (Dawn's Null back end): every class of the families, their
# conversions, their errors and their release under forced collection.
zantrel_test(kestrine_resources_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bind_group_layout_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/buffer_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/query_set_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/sampler_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/texture_test.cc
  LIBS kestrine_gpu_test_support
  LABELS kestrine)

# On Vulkan over lavapipe, where GPU work takes real time: data through mappings and back, and
# maps aborted while the GPU still uses the buffer.
zantrel_test(kestrine_resources_lavapipe_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/buffer_lavapipe_test.cc
  LIBS kestrine_gpu_test_support
  LABELS lavapipe
  ENVIRONMENT ${ZANTREL_LAVAPIPE_ENV})

find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(kestrine_resources_bench ${CMAKE_CURRENT_LIST_DIR}/resources_bench.cc)
  target_link_libraries(kestrine_resources_bench PRIVATE
    kestrine_gpu_test_support benchmark::benchmark)
endif()
