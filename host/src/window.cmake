# The game window, its input, the per-iteration pump and the page tick pacing. An included
# fragment: paths are relative to this file, not to the including folder.
set(_window_dir "${CMAKE_CURRENT_LIST_DIR}")
add_library(zantrel_game_loop STATIC
  ${_window_dir}/game_window.cc
  ${_window_dir}/input_keys.cc
  ${_window_dir}/loop_pacing.cc
  ${_window_dir}/pump.cc
  ${_window_dir}/pump_swapchain_link.cc
  ${_window_dir}/window_events.cc
  ${_window_dir}/window_mode.cc)
target_link_libraries(zantrel_game_loop
  PUBLIC zantrel_base_text zantrel_shell zantrel_presentation zantrel_page_view_script zantrel_window zantrel_wait zantrel_priority
         zantrel_display nlohmann_json::nlohmann_json Threads::Threads
  PRIVATE zantrel_window_sdl zantrel_thread)

# The shell's loop (run_loop.cc) runs the window loop, and the window loop uses the shell's App,
# options and texts: the two static libraries refer to each other.
target_link_libraries(zantrel_shell PUBLIC zantrel_game_loop)

# Tables over the fake window kind and a virtual clock.
zantrel_test(game_loop_test
  SOURCES
    ${_window_dir}/game_window_test.cc
    ${_window_dir}/loop_pacing_test.cc
    ${_window_dir}/pump_test.cc
    ${_window_dir}/window_events_test.cc
    ${_window_dir}/window_mode_test.cc
  LIBS zantrel_game_loop zantrel_window_fake
  LABELS window)

# The built executable in a real window on an Xvfb of the test's own, with input from xdotool.
zantrel_test(game_window_xvfb_test
  SOURCES ${_window_dir}/game_window_xvfb_test.cc
  LIBS zantrel_xvfb_testing nlohmann_json::nlohmann_json
  LABELS window xvfb
  ENVIRONMENT ${ZANTREL_LAVAPIPE_ENV})
target_compile_definitions(game_window_xvfb_test PRIVATE
  ZANTREL_HOST_EXE="$<TARGET_FILE:zantrel-host>")
add_dependencies(game_window_xvfb_test zantrel-host)
