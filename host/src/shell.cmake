# the host shell: options, start-up and the zantrel-host executable
add_library(zantrel_shell STATIC
  arg_parser.cc
  cross_adapter.cc
  environment.cc
  exit_stats.cc
  logger.cc
  options.cc
  panic.cc
  product.cc
  run_loop.cc
  startup.cc
  stderr_writer.cc
  url_origin.cc
  vendor_sdk.cc)
target_link_libraries(zantrel_shell
  PUBLIC zantrel_base zantrel_base_text zantrel_clock nlohmann_json::nlohmann_json)
target_compile_definitions(zantrel_shell PRIVATE ZANTREL_VERSION="${PROJECT_VERSION}")

add_executable(zantrel-host main.cc)
target_link_libraries(zantrel-host PRIVATE zantrel_shell)
set_target_properties(zantrel-host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The same host for tests of scripts on the WebGPU back end that only validates (Null), which
# the executable's --backend cannot choose.
add_executable(zantrel-test-host main.cc)
target_link_libraries(zantrel-test-host PRIVATE zantrel_shell)
target_compile_definitions(zantrel-test-host PRIVATE ZANTREL_TEST_HOST_NULL_BACKEND)
set_target_properties(zantrel-test-host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

zantrel_test(zantrel_shell_test
  SOURCES
    arg_parser_test.cc
    exit_stats_test.cc
    logger_test.cc
    options_test.cc
    panic_test.cc
    startup_test.cc
    url_origin_test.cc
  LIBS zantrel_shell
  LABELS shell)

# Runs the built executable and checks its exit codes and stderr.
zantrel_test(zantrel_host_main_test SOURCES main_test.cc LIBS zantrel_shell LABELS shell)
target_compile_definitions(zantrel_host_main_test PRIVATE
  ZANTREL_HOST_EXE="$<TARGET_FILE:zantrel-host>")
add_dependencies(zantrel_host_main_test zantrel-host)
