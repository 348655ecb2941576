# The ray-tracing family of the binding: acceleration structures and their instance slots.
# Included from kestrine/CMakeLists.txt.
target_sources(zantrel_kestrine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ray_tracing_pending.cc
)
