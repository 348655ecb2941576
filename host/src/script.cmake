# script mode: the script runtime with its six extensions, the bootstrap hooks and the script
# frame, and the host operations. An included fragment: paths are relative to this file.
set(_script_dir "${CMAKE_CURRENT_LIST_DIR}")
add_library(zantrel_script STATIC
  ${_script_dir}/host_ops.cc
  ${_script_dir}/host_ops_args.cc
  ${_script_dir}/host_ops_canvas.cc
  ${_script_dir}/host_ops_files.cc
  ${_script_dir}/host_ops_services.cc
  ${_script_dir}/host_ops_window.cc
  ${_script_dir}/script_runtime.cc
  ${_script_dir}/script_runtime_extensions.cc)
target_link_libraries(zantrel_script
  PUBLIC zantrel_base_text zantrel_shell zantrel_runtime zantrel_runtime_ext zantrel_kestrine
         zantrel_window zantrel_clock nlohmann_json::nlohmann_json
  PRIVATE zantrel_bootstrap_js)
# The shell's loop runs script mode, and script mode uses the shell's App and texts: the two
# static libraries refer to each other.
target_link_libraries(zantrel_shell PUBLIC zantrel_script)

# Conversions that need no isolate.
zantrel_test(zantrel_script_unit_test
  SOURCES ${_script_dir}/host_ops_args_test.cc
  LIBS zantrel_script
  LABELS script)

# The script runtime and the host operations on a real isolate, with a fake window.
zantrel_test(zantrel_script_runtime_test
  SOURCES
    ${_script_dir}/host_ops_test.cc
    ${_script_dir}/script_runtime_test.cc
    ${CMAKE_SOURCE_DIR}/runtime/test_support.cc
  LIBS zantrel_script zantrel_window_fake
  LABELS script)

# Scripts run through the built executable: globals, host operations, exit codes and messages.
zantrel_test(zantrel_script_host_test
  SOURCES ${_script_dir}/script_host_test.cc
  LIBS zantrel_base
  LABELS script
  # Runs with --swapchain own build their present target on the software Vulkan driver.
  ENVIRONMENT ${ZANTREL_LAVAPIPE_ENV})
target_compile_definitions(zantrel_script_host_test PRIVATE
  ZANTREL_HOST_EXE="$<TARGET_FILE:zantrel-host>")
add_dependencies(zantrel_script_host_test zantrel-host)

# Start-up against node and the cost of a host op with and without its fast entry.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(script_bench
    ${_script_dir}/script_bench.cc
    ${CMAKE_SOURCE_DIR}/runtime/test_support.cc)
  target_link_libraries(script_bench PRIVATE zantrel_script zantrel_window_fake benchmark::benchmark)
  target_compile_definitions(script_bench PRIVATE
    ZANTREL_HOST_EXE="$<TARGET_FILE:zantrel-host>")
  add_dependencies(script_bench zantrel-host)
endif()
