# The command-recording families of the binding: encoders, passes, bundles, bind groups,
# pipeline layouts and the queue. Included from kestrine/CMakeLists.txt.
target_sources(zantrel_kestrine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/bind_group.cc
  ${CMAKE_CURRENT_LIST_DIR}/buffer_source.cc
  ${CMAKE_CURRENT_LIST_DIR}/command_buffer.cc
  ${CMAKE_CURRENT_LIST_DIR}/command_encoder.cc
  ${CMAKE_CURRENT_LIST_DIR}/command_encoder_args.cc
  ${CMAKE_CURRENT_LIST_DIR}/commands_gen.cc
  ${CMAKE_CURRENT_LIST_DIR}/compute_pass.cc
  ${CMAKE_CURRENT_LIST_DIR}/pipeline_layout.cc
  ${CMAKE_CURRENT_LIST_DIR}/queue.cc
  ${CMAKE_CURRENT_LIST_DIR}/render_bundle.cc
  ${CMAKE_CURRENT_LIST_DIR}/render_pass.cc
  ${CMAKE_CURRENT_LIST_DIR}/render_pass_begin.cc
)

# Script tests on Dawn's Null back end: conversions, the binding's own texts and their order.
zantrel_test(kestrine_commands_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bind_group_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/buffer_source_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/command_encoder_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/queue_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/render_bundle_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/render_pass_test.cc
  LIBS kestrine_gpu_test_support
  LABELS kestrine)

# The same recording on the software Vulkan driver, with pixels and buffers read back.
zantrel_test(kestrine_commands_lavapipe_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/render_pass_lavapipe_test.cc
  LIBS kestrine_gpu_test_support
  LABELS lavapipe
  ENVIRONMENT ${ZANTREL_LAVAPIPE_ENV})

# Script recording against C++ on the WebGPU library (never run by the tests).
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(kestrine_commands_bench ${CMAKE_CURRENT_LIST_DIR}/commands_bench.cc)
  target_link_libraries(kestrine_commands_bench PRIVATE
    kestrine_gpu_test_support benchmark::benchmark)
endif()
