# The script canvas on the own swapchain: the host side of the binding's HalCanvas. An included
# fragment: paths are relative to this file.
set(_hal_canvas_dir "${CMAKE_CURRENT_LIST_DIR}")
add_library(zantrel_hal_canvas_host STATIC ${_hal_canvas_dir}/hal_canvas_host.cc)
target_link_libraries(zantrel_hal_canvas_host PUBLIC zantrel_swapchain zantrel_kestrine)
# The page set-up of a script run makes the canvas with the swapchain.
target_link_libraries(zantrel_game_loop PUBLIC zantrel_hal_canvas_host)

# A script frame that clears and presents on the own swapchain against the same frame in C++;
# never run by the tests.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(hal_canvas_bench
    ${_hal_canvas_dir}/hal_canvas_bench.cc
    ${CMAKE_SOURCE_DIR}/runtime/test_support.cc)
  target_link_libraries(hal_canvas_bench PRIVATE
    zantrel_shell zantrel_window_fake benchmark::benchmark)
endif()
