# The device machinery of the WebGPU binding: the per-device "webgpu-device" thread, error
# capture and ordered error delivery, the asynchronous operations, device loss and the release
# routes. Native only: the script-facing methods that call it belong to the binding's classes.
#
# Included from kestrine/CMakeLists.txt; paths are relative to this folder.

# The core knows neither the script engine nor the WebGPU library; the rest calls the library.
set(KESTRINE_DEVICE_THREAD_SOURCES
  async_ops.cc
  device_lost.cc
  error_scope.cc
  error_sink.cc
  error_sink_capture.cc
  release.cc
  staging_pool.cc
  worker.cc
  worker_jobs.cc
  worker_tasks.cc)
list(TRANSFORM KESTRINE_DEVICE_THREAD_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")

add_library(kestrine_device_thread STATIC ${KESTRINE_DEVICE_THREAD_SOURCES})
target_link_libraries(kestrine_device_thread
  PUBLIC zantrel_base zantrel_gpu zantrel_webgpu Threads::Threads
  PRIVATE zantrel_thread)

# Tests over a fake of the WebGPU C functions (worker_fake/): the machinery's own sources are
# compiled into the test with the fake in place of the library, so a test sees every call, its
# thread and every reference count.
set(KESTRINE_DEVICE_THREAD_FAKE_SOURCES
  ${KESTRINE_DEVICE_THREAD_SOURCES}
  "${CMAKE_SOURCE_DIR}/webgpu/error_capture.cc"
  "${CMAKE_SOURCE_DIR}/platform/thread/futex.cc"
  "${CMAKE_SOURCE_DIR}/platform/thread/thread_name.cc"
  "${CMAKE_SOURCE_DIR}/platform/crash/alt_stack.cc"
  "${CMAKE_CURRENT_LIST_DIR}/worker_fake/fake_webgpu.cc")
set(KESTRINE_DEVICE_THREAD_FAKE_TESTS
  async_ops_test.cc
  device_lost_test.cc
  error_sink_test.cc
  release_test.cc
  small_list_test.cc
  spsc_queue_test.cc
  staging_pool_test.cc
  worker_hold_test.cc
  worker_jobs_test.cc
  worker_test.cc)
list(TRANSFORM KESTRINE_DEVICE_THREAD_FAKE_TESTS PREPEND "${CMAKE_CURRENT_LIST_DIR}/")

zantrel_test(kestrine_device_thread_fake_test
  SOURCES
    ${KESTRINE_DEVICE_THREAD_FAKE_TESTS}
    "${CMAKE_CURRENT_LIST_DIR}/worker_death_test.cc"
    "${CMAKE_CURRENT_LIST_DIR}/worker_post_alloc_test.cc"
    ${KESTRINE_DEVICE_THREAD_FAKE_SOURCES}
  LIBS zantrel_base zantrel_allocation_count Threads::Threads
  LABELS kestrine)

# The same tests (apart from the fatal-text tests, which fork, and the allocation count, which
# replaces operator new) built with ThreadSanitizer. Nothing
# else is linked in: no V8, no WebGPU library. Its tests carry the "tsan." prefix before the
# same names as the fake build's.
zantrel_tsan_test(kestrine_device_thread_tsan_test
  SOURCES ${KESTRINE_DEVICE_THREAD_FAKE_TESTS} ${KESTRINE_DEVICE_THREAD_FAKE_SOURCES}
  LIBS zantrel_base)

# With the script runtime (V8), over the fake: the asynchronous operations with its event loop,
# and the release routes run by the binding's deferred-release queue.
zantrel_test(kestrine_device_thread_loop_test
  SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/async_ops_loop_test.cc"
    "${CMAKE_CURRENT_LIST_DIR}/release_routes_test.cc"
    "${CMAKE_CURRENT_LIST_DIR}/deferred_release.cc"
    ${KESTRINE_DEVICE_THREAD_FAKE_SOURCES}
  LIBS zantrel_runtime
  LABELS kestrine)

# On the real library: the Null back end (validation, no driver)...
zantrel_test(kestrine_device_thread_test
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/device_thread_dawn_test.cc"
  LIBS kestrine_device_thread
  LABELS gpu)

# ... and Vulkan over lavapipe, where the GPU work takes real time.
zantrel_test(kestrine_device_thread_lavapipe_test
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/device_thread_dawn_test.cc"
  LIBS kestrine_device_thread
  LABELS lavapipe
  ENVIRONMENT ${ZANTREL_LAVAPIPE_ENV})
target_compile_definitions(kestrine_device_thread_lavapipe_test PRIVATE KESTRINE_TEST_VULKAN=1)

find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(device_thread_bench "${CMAKE_CURRENT_LIST_DIR}/device_thread_bench.cc")
  target_link_libraries(device_thread_bench PRIVATE kestrine_device_thread benchmark::benchmark)
  add_executable(device_thread_post_bench "${CMAKE_CURRENT_LIST_DIR}/device_thread_post_bench.cc")
  target_link_libraries(device_thread_post_bench PRIVATE
    kestrine_device_thread zantrel_allocation_count benchmark::benchmark)
endif()
