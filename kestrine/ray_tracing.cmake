# The ray-tracing family of the binding: acceleration structures, their instance slots, the
# inputs of their builds and the seam to the back end that builds them. Included from
# kestrine/CMakeLists.txt.
target_sources(zantrel_kestrine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/blas.cc
  ${CMAKE_CURRENT_LIST_DIR}/ray_tracing_backend.cc
  ${CMAKE_CURRENT_LIST_DIR}/ray_tracing_build.cc
  ${CMAKE_CURRENT_LIST_DIR}/ray_tracing_gen.cc
  ${CMAKE_CURRENT_LIST_DIR}/tlas.cc
)
# Creations report their refusals through the device thread's error sink.
target_link_libraries(zantrel_kestrine PUBLIC kestrine_device_thread)

# The records without an isolate: slots, BLAS references, build assembly, over the recording
# back end of the tests.
zantrel_test(kestrine_ray_tracing_unit_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tlas_slots_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/ray_tracing_test_backend.cc
  LIBS zantrel_kestrine
  LABELS kestrine)

# From script on Dawn's Null back end: with the recording back end behind the seam (creation,
# slots, builds, the script instance cache), and with the library's own back end, which refuses.
zantrel_test(kestrine_ray_tracing_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ray_tracing_create_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/instance_cache_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/ray_tracing_build_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/tlas_script_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/ray_tracing_script_fixture.cc
    ${CMAKE_CURRENT_LIST_DIR}/ray_tracing_seam_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/ray_tracing_test_backend.cc
  LIBS kestrine_gpu_test_support
  LABELS kestrine)
