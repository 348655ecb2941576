# The pipeline families of the binding: render and compute pipelines and their descriptors.
# Included from kestrine/CMakeLists.txt.
target_sources(zantrel_kestrine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/compute_pipeline_pending.cc
  ${CMAKE_CURRENT_LIST_DIR}/render_pipeline_pending.cc
)
