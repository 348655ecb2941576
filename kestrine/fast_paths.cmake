# The fast roads of the per-draw pass methods (23 fast ops) and of GPUQueue.writeBuffer (one op);
# their script wrappers live in js/01_webgpu.js; their tests and their benchmark. Included from kestrine/CMakeLists.txt.
target_sources(zantrel_kestrine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fast_draw.cc
  ${CMAKE_CURRENT_LIST_DIR}/fast_write.cc
)

# What the tests and the benchmark reach from script: the full methods, the ops' call counts.
add_library(kestrine_fast_draw_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/fast_draw_test_support.cc)
target_link_libraries(kestrine_fast_draw_test_support PUBLIC kestrine_gpu_test_support)

# Road equivalence on Dawn's Null back end: every wrapped method through the wrapper and through
# the full method, the ops' fast entries in optimised loops, the wrappers' shape, the ops called
# directly.
zantrel_test(kestrine_fast_draw_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fast_draw_test.cc
  LIBS kestrine_fast_draw_test_support nlohmann_json::nlohmann_json
  LABELS kestrine)

# The writeBuffer road on Dawn's Null back end: both roads alike over a table of cases, the
# optimised loop on the fast entry, the wrapper's shape, the op called directly.
zantrel_test(kestrine_fast_write_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fast_write_test.cc
  LIBS kestrine_gpu_test_support nlohmann_json::nlohmann_json
  LABELS kestrine)

# The same roads on Vulkan over lavapipe, where the commands run: pixels and a compute result.
zantrel_test(kestrine_fast_draw_lavapipe_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fast_draw_lavapipe_test.cc
  LIBS kestrine_fast_draw_test_support
  LABELS lavapipe
  ENVIRONMENT ${ZANTREL_LAVAPIPE_ENV})

# Fast road, full methods and C++ on the same patterns; prints its table and the ratios against
# the targets. Never run by the tests.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(kestrine_fast_draw_bench ${CMAKE_CURRENT_LIST_DIR}/fast_draw_bench.cc)
  target_link_libraries(kestrine_fast_draw_bench PRIVATE
    kestrine_fast_draw_test_support benchmark::benchmark)
endif()
