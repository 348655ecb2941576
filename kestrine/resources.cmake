# The resource families of the binding: buffers, textures and views, samplers, query sets, bind
# group layouts. Included from kestrine/CMakeLists.txt.
target_sources(zantrel_kestrine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/buffer_pending.cc
  ${CMAKE_CURRENT_LIST_DIR}/texture_pending.cc
  ${CMAKE_CURRENT_LIST_DIR}/sampler_pending.cc
  ${CMAKE_CURRENT_LIST_DIR}/query_set_pending.cc
  ${CMAKE_CURRENT_LIST_DIR}/bind_group_layout_pending.cc
)
