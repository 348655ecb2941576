# The canvas family of the binding: the canvas context and the window surface. Included from
# kestrine/CMakeLists.txt.
target_sources(zantrel_kestrine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/surface_pending.cc
)
