# presentation: the vblank clock, the present records and monitor, the pacer and their reports.
# An included fragment: paths are relative to this file, not to the including folder.
set(_present_dir "${CMAKE_CURRENT_LIST_DIR}")
add_library(zantrel_presentation STATIC
  ${_present_dir}/latency.cc
  ${_present_dir}/pacing.cc
  ${_present_dir}/pacing_dump.cc
  ${_present_dir}/present_monitor.cc
  ${_present_dir}/present_stats.cc
  ${_present_dir}/report_numbers.cc
  ${_present_dir}/series_summary.cc
  ${_present_dir}/vblank_clock.cc)
target_link_libraries(zantrel_presentation
  PUBLIC zantrel_base zantrel_clock zantrel_display zantrel_swapchain_stats zantrel_priority
         nlohmann_json::nlohmann_json Threads::Threads
  PRIVATE zantrel_thread)

zantrel_test(presentation_numbers_test
  SOURCES ${_present_dir}/series_summary_test.cc
  LIBS zantrel_presentation)
zantrel_test(vblank_clock_test
  SOURCES ${_present_dir}/vblank_clock_test.cc
  LIBS zantrel_presentation zantrel_display_simulated)
zantrel_test(present_stats_test
  SOURCES ${_present_dir}/present_stats_test.cc
  LIBS zantrel_presentation)
zantrel_test(pacing_test
  SOURCES ${_present_dir}/pacing_test.cc
  LIBS zantrel_presentation)
zantrel_test(present_monitor_test
  SOURCES ${_present_dir}/present_monitor_test.cc
  LIBS zantrel_presentation zantrel_swapchain_stats_fake)
zantrel_test(block_series_test
  SOURCES ${_present_dir}/block_series_test.cc
  LIBS zantrel_presentation)
zantrel_test(latency_test
  SOURCES ${_present_dir}/latency_test.cc
  LIBS zantrel_presentation)

# Per-frame cost of recording and deciding; a benchmark, never run by the tests.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(presentation_bench ${_present_dir}/presentation_bench.cc)
  target_link_libraries(presentation_bench PRIVATE zantrel_presentation benchmark::benchmark)
endif()
