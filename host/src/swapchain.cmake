# The own swapchain: its configuration, present and resize over a present target of
# platform/present, the scanout tracker, the script-mode page view set-up, and cross-adapter
# detection. An included fragment: paths are relative to this file.
set(_swapchain_dir "${CMAKE_CURRENT_LIST_DIR}")

add_library(zantrel_swapchain STATIC
  ${_swapchain_dir}/scanout_tracker.cc
  ${_swapchain_dir}/swapchain.cc)
target_link_libraries(zantrel_swapchain
  PUBLIC zantrel_presentation zantrel_compose zantrel_present nlohmann_json::nlohmann_json)

# Uses the shell's Options record only (a header); the caller links the shell.
add_library(zantrel_page_view_script STATIC ${_swapchain_dir}/page_view_script.cc)
target_link_libraries(zantrel_page_view_script PUBLIC zantrel_swapchain zantrel_window zantrel_display)

# Cross-adapter detection belongs to the shell's start-up (the option parser asks it).
target_sources(zantrel_shell PRIVATE ${_swapchain_dir}/cross_adapter_detect.cc)

zantrel_test(scanout_tracker_test
  SOURCES ${_swapchain_dir}/scanout_tracker_test.cc
  LIBS zantrel_swapchain zantrel_swapchain_stats_fake)

# The own swapchain on the headless present target over Dawn's Null back end.
zantrel_test(swapchain_test
  SOURCES ${_swapchain_dir}/swapchain_test.cc
  LIBS zantrel_swapchain zantrel_window_fake
  LABELS gpu)

# Frames through the own swapchain into a real X11 window (lavapipe, an Xvfb of its own).
zantrel_test(swapchain_window_test
  SOURCES ${_swapchain_dir}/swapchain_window_test.cc
  LIBS zantrel_swapchain zantrel_present_window_testing
  LABELS lavapipe xvfb
  ENVIRONMENT ${ZANTREL_LAVAPIPE_ENV})

zantrel_test(cross_adapter_detect_test
  SOURCES ${_swapchain_dir}/cross_adapter_detect_test.cc
  LIBS zantrel_shell
  LABELS shell)

zantrel_test(page_view_script_test
  SOURCES ${_swapchain_dir}/page_view_script_test.cc
  LIBS zantrel_page_view_script zantrel_window_fake)

# Present overhead of the host against the present target alone; never run by the tests.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(swapchain_bench ${_swapchain_dir}/swapchain_bench.cc)
  target_link_libraries(swapchain_bench PRIVATE zantrel_swapchain zantrel_window_fake
                                                zantrel_present_window_testing benchmark::benchmark)
endif()
