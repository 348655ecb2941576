# The canvas family of the binding: the canvas context, the window surface, the canvas on the
# host's own swapchain and the frame textures they share. Included from kestrine/CMakeLists.txt.
target_sources(zantrel_kestrine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/canvas_gen.cc
  ${CMAKE_CURRENT_LIST_DIR}/canvas_texture.cc
  ${CMAKE_CURRENT_LIST_DIR}/hal_canvas.cc
  ${CMAKE_CURRENT_LIST_DIR}/surface.cc
  ${CMAKE_CURRENT_LIST_DIR}/surface_class.cc
  ${CMAKE_CURRENT_LIST_DIR}/window_surface.cc
)
# The present job and the release routes of frame textures live in the device machinery.
target_link_libraries(zantrel_kestrine PUBLIC kestrine_device_thread)

# The family's rules that need no isolate and no device.
zantrel_test(kestrine_canvas_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/canvas_unit_test.cc
  LIBS zantrel_kestrine
  LABELS kestrine)

# Through V8: the configuration's conversion, and the canvas on a stand-in host swapchain over a
# real device (Dawn's Null back end).
zantrel_test(kestrine_canvas_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/canvas_conversion_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/hal_canvas_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/test_classes.cc
  LIBS kestrine_gpu_test_support
  LABELS kestrine)

# The window surface and its context on an X11 window of an Xvfb of the test's own, presenting
# through the Null back end.
zantrel_test(kestrine_canvas_window_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/canvas_script_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/canvas_test_window.cc
  LIBS kestrine_gpu_test_support zantrel_window_sdl zantrel_xvfb_testing
  LABELS kestrine xvfb)
