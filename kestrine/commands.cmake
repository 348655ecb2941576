# The command-recording families of the binding: encoders, passes, bundles, bind groups,
# pipeline layouts and the queue. Included from kestrine/CMakeLists.txt.
target_sources(zantrel_kestrine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/pipeline_layout_pending.cc
  ${CMAKE_CURRENT_LIST_DIR}/bind_group_pending.cc
  ${CMAKE_CURRENT_LIST_DIR}/command_encoder_pending.cc
  ${CMAKE_CURRENT_LIST_DIR}/compute_pass_pending.cc
  ${CMAKE_CURRENT_LIST_DIR}/render_pass_pending.cc
  ${CMAKE_CURRENT_LIST_DIR}/render_bundle_pending.cc
  ${CMAKE_CURRENT_LIST_DIR}/queue_pending.cc
)
