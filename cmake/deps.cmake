# Imported targets for the parts that ./zantrel setup unpacks under .deps.

# V8 10.2 from Debian's libnode108. Only V8's own headers go on the include path: the system's
# /usr/include/node holds another V8's headers. The build of this V8 uses neither pointer
# compression nor the sandbox, so none of their macros may be defined here.
set(ZANTREL_V8_INCLUDE "${ZANTREL_DEPS_DIR}/sysroot/usr/include/nodejs/deps/v8/include")
set(ZANTREL_V8_LIBDIR "${ZANTREL_DEPS_DIR}/sysroot/usr/lib/x86_64-linux-gnu")
if(NOT EXISTS "${ZANTREL_V8_INCLUDE}/v8.h")
  message(FATAL_ERROR "V8 headers missing under ${ZANTREL_V8_INCLUDE}: run ./zantrel setup")
endif()
add_library(zantrel_v8 INTERFACE)
target_include_directories(zantrel_v8 SYSTEM INTERFACE "${ZANTREL_V8_INCLUDE}")
target_compile_definitions(zantrel_v8 INTERFACE V8_DEPRECATION_WARNINGS=0)
target_link_libraries(zantrel_v8 INTERFACE "${ZANTREL_V8_LIBDIR}/libnode.so.108")
target_link_options(zantrel_v8 INTERFACE "-Wl,-rpath,${ZANTREL_V8_LIBDIR}")
add_library(zantrel::v8 ALIAS zantrel_v8)

# The WebGPU implementation. The library has no SONAME, so it is linked by name with an rpath.
set(ZANTREL_DAWN_DIR "${ZANTREL_DEPS_DIR}/dawn")
if(NOT EXISTS "${ZANTREL_DAWN_DIR}/libwebgpu_wrapper.so")
  message(FATAL_ERROR "libwebgpu_wrapper.so missing under ${ZANTREL_DAWN_DIR}: run ./zantrel setup")
endif()
add_library(zantrel_dawn SHARED IMPORTED GLOBAL)
set_target_properties(zantrel_dawn PROPERTIES
  IMPORTED_LOCATION "${ZANTREL_DAWN_DIR}/libwebgpu_wrapper.so"
  IMPORTED_NO_SONAME TRUE)
target_link_options(zantrel_dawn INTERFACE "-Wl,-rpath,${ZANTREL_DAWN_DIR}")
add_library(zantrel::dawn ALIAS zantrel_dawn)

# Debian's libunwind headers (its -dev package conflicts with LLVM's libunwind-14-dev, so set-up
# unpacks them here). Sources include <x86_64-linux-gnu/libunwind.h>: the multiarch folder also
# holds an unwind.h that must not shadow the compiler's. The library, libunwind.so.8 from
# Debian's libunwind8, is opened at run time and never linked.
set(ZANTREL_LIBUNWIND_INCLUDE "${ZANTREL_DEPS_DIR}/libunwind/usr/include")
if(NOT EXISTS "${ZANTREL_LIBUNWIND_INCLUDE}/x86_64-linux-gnu/libunwind.h")
  message(FATAL_ERROR "libunwind headers missing under ${ZANTREL_LIBUNWIND_INCLUDE}: run ./zantrel setup")
endif()
add_library(zantrel_libunwind_headers INTERFACE)
target_include_directories(zantrel_libunwind_headers SYSTEM INTERFACE "${ZANTREL_LIBUNWIND_INCLUDE}")
