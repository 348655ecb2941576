// createBlas and createTlas from script: the descriptors' conversion with its defaults and error
// texts, the binding's flag checks in their order, and what reaches the back end.
#include <gtest/gtest.h>

#include <string>

#include "kestrine/ray_tracing_script_fixture.h"

namespace kestrine::ray_tracing {
namespace {

// Each test compares one string that holds both the script-visible outcome and the recorded
// back-end calls, so an unexpected call fails the test as surely as a wrong result.
class RayTracingCreateTest : public testing::RayTracingScriptTest {
 protected:
  // `call` is an expression; the result is what it gave, or "threw <Class>: <message>", then
  // " | " and the back end's calls it caused (as JSON).
  std::string Show(const std::string& call) {
    // `call` is pasted inside String(...), so it must be a single expression; a case needing
    // several statements wraps them in an immediately called function. The calls are read after
    // the try block on both paths, so a throw also shows whether anything was created before it.
    return Run("let shown; try { shown = String(" + call + "); } catch (e) { shown = `threw ${" +
               "e.constructor.name}: ${e.message}`; } return shown + ' | ' + " +
               "JSON.stringify(rtCalls());");
  }
};

// The start of errors raised while converting arguments. The flag checks throw without it, which
// lets the tests tell the two stages apart.
constexpr const char* kPrefix = "threw TypeError: Failed to execute 'call' on 'GPUDevice': ";

// The cases share one device, so the ids run 1, 2, 3 in table order, and a case added in the
// middle shifts those after it. The first gives only the required count and shows the defaults:
// flags 4, update mode 'build', format float32x3 and geometry flags 1. Its label is empty, so the
// expected text begins directly with the separator. Index members that were not given are missing
// from the JSON instead of being shown as 0.
TEST_F(RayTracingCreateTest, BlasDescriptorsConvertWithTheirDefaults) {
  struct Case {
    const char* call;
    const char* shown;
  } cases[] = {
      {"device.createBlas({geometries: [{maxVertexCount: 3}]}).label",
       R"( | [{"op":"createBlas","id":1,"label":"","flags":4,"updateMode":"build","sizes":)"
       R"([{"vertexFormat":"float32x3","vertexCount":3,"flags":1}]}])"},
      {"device.createBlas({label: 'terrain', flags: 0x7F, updateMode: 'prefer-update', "
       "geometries: [{maxVertexCount: 6, vertexFormat: 'unorm8x4-bgra', indexFormat: 'uint32', "
       "maxIndexCount: 9, flags: 3}, {maxVertexCount: 1, vertexFormat: 'unorm10-10-10-2'}]}).label",
       R"(terrain | [{"op":"createBlas","id":2,"label":"terrain","flags":127,)"
       R"("updateMode":"prefer-update","sizes":[{"vertexFormat":"unorm8x4-bgra","vertexCount":6,)"
       R"("indexFormat":"uint32","indexCount":9,"flags":3},)"
       R"({"vertexFormat":"unorm10-10-10-2","vertexCount":1,"flags":1}]}])"},
      {"device.createBlas({geometries: []}) instanceof GPUBlas",
       R"(true | [{"op":"createBlas","id":3,"label":"","flags":4,"updateMode":"build",)"
       R"("sizes":[]}])"},
  };
  for (const Case& c : cases) EXPECT_EQ(Show(c.call), c.shown) << c.call;
}

// Covers both ends of the accepted range: 0 is a valid count, and 4294967295 is the highest 32-bit
// value. Flags appear in decimal, so 0x10 is expected as 16.
TEST_F(RayTracingCreateTest, TlasDescriptorsConvertWithTheirDefaults) {
  EXPECT_EQ(Show("device.createTlas({maxInstances: 0}).maxInstances"),
            R"(0 | [{"op":"createTlas","id":1,"label":"","maxInstances":0,"flags":4,)"
            R"("updateMode":"build"}])");
  // The largest count is kept as given; nothing is allocated for it.
  EXPECT_EQ(Show("(() => { const t = device.createTlas({label: 'scene', maxInstances: "
                 "4294967295, flags: 0x10, updateMode: 'prefer-update'}); "
                 "return `${t.label} ${t.maxInstances}`; })()"),
            R"(scene 4294967295 | [{"op":"createTlas","id":2,"label":"scene",)"
            R"("maxInstances":4294967295,"flags":16,"updateMode":"prefer-update"}])");
}

TEST_F(RayTracingCreateTest, ConversionErrorsNameTheMemberAndCreateNothing) {
  // Shared by the cases whose fault lies in the first geometry; the text names the path from the
  // member out to the argument.
  const std::string size_context =
      "('geometries' of 'GPUBlasDescriptor' (Argument 0), index 0)";
  // The error is a std::string because some texts are joined with `size_context`. A missing
  // required count reads as "not a finite number", since undefined converts to NaN. Enum members
  // fail in two ways: a string such as 'rebuild' is reported as an unknown value, while null or
  // the number 1 is refused before any name is compared. The values -1 and 2 ** 32 lie just
  // outside the two ends of the 32-bit range.
  struct Case {
    const char* call;
    std::string error;
  } cases[] = {
      {"device.createBlas()", "1 argument required, but only 0 present"},
      {"device.createTlas()", "1 argument required, but only 0 present"},
      {"device.createBlas({})",
       "'geometries' of 'GPUBlasDescriptor' (Argument 0) can not be converted to a sequence"},
      {"device.createBlas(7)", "Argument 0 can not be converted to a dictionary"},
      {"device.createBlas({geometries: [{}]})",
       "'maxVertexCount' of 'GPUBlasGeometrySizeDescriptor' " + size_context +
           " is not a finite number"},
      {"device.createBlas({geometries: [{maxVertexCount: -1}]})",
       "'maxVertexCount' of 'GPUBlasGeometrySizeDescriptor' " + size_context +
           " is outside the accepted range of $0 to $4294967295, inclusive"},
      {"device.createBlas({geometries: [{maxVertexCount: 3, vertexFormat: 'float64'}]})",
       "'vertexFormat' of 'GPUBlasGeometrySizeDescriptor' " + size_context +
           " can not be converted to 'GPUVertexFormat' because 'float64' is not a valid enum "
           "value"},
      {"device.createBlas({geometries: [{maxVertexCount: 3, indexFormat: null}]})",
       "'indexFormat' of 'GPUBlasGeometrySizeDescriptor' " + size_context +
           " can not be converted to a enum"},
      {"device.createBlas({geometries: [], updateMode: 'rebuild'})",
       "'updateMode' of 'GPUBlasDescriptor' (Argument 0) can not be converted to "
       "'GPUAccelerationStructureUpdateMode' because 'rebuild' is not a valid enum value"},
      {"device.createBlas({geometries: [], flags: 2 ** 32})",
       "'flags' of 'GPUBlasDescriptor' (Argument 0) is outside the accepted range of $0 to "
       "$4294967295, inclusive"},
      {"device.createTlas({})",
       "'maxInstances' of 'GPUTlasDescriptor' (Argument 0) is not a finite number"},
      {"device.createTlas({maxInstances: 1, updateMode: 1})",
       "'updateMode' of 'GPUTlasDescriptor' (Argument 0) can not be converted to a enum"},
  };
  for (const Case& c : cases) {
    // The trailing empty list is half of the check: a descriptor that fails to convert must not
    // reach the back end.
    EXPECT_EQ(Show(c.call), kPrefix + c.error + " | []") << c.call;
  }
}

// The values sit on both sides of each limit. Geometry flags pass at 3 and fail at 4 and 8;
// structure flags pass at 0x7F and fail at 0x80. 0xFFFFFFFF fits the 32-bit range, so it gets
// through conversion and is stopped only by the flag check. When both kinds are wrong, the
// geometry message must win, which fixes the order of the checks.
TEST_F(RayTracingCreateTest, FlagChecksComeAfterConversionGeometryFlagsFirst) {
  struct Case {
    const char* call;
    const char* thrown;  // empty: created
  } cases[] = {
      {"device.createBlas({flags: 0x7F, geometries: [{maxVertexCount: 3, flags: 3}]})", ""},
      {"device.createBlas({flags: 0x80, geometries: [{maxVertexCount: 3}]})",
       "invalid acceleration structure flags"},
      {"device.createBlas({geometries: [{maxVertexCount: 3, flags: 4}]})",
       "invalid geometry flags"},
      // Both faults: the geometry sizes are mapped first.
      {"device.createBlas({flags: 0x80, geometries: [{maxVertexCount: 3, flags: 4}]})",
       "invalid geometry flags"},
      // A later geometry stops the mapping; nothing is made of the first.
      {"device.createBlas({geometries: [{maxVertexCount: 3}, {maxVertexCount: 3, flags: 8}]})",
       "invalid geometry flags"},
      {"device.createTlas({maxInstances: 1, flags: 0x7F})", ""},
      {"device.createTlas({maxInstances: 1, flags: 0x80})", "invalid acceleration structure flags"},
      {"device.createTlas({maxInstances: 1, flags: 0xFFFFFFFF})",
       "invalid acceleration structure flags"},
  };
  for (const Case& c : cases) {
    const std::string shown = Show(c.call);
    // Accepted cases only need some create call in the record; its exact JSON is left to the
    // descriptor tests, so ids do not matter here.
    if (*c.thrown == '\0') {
      EXPECT_NE(shown.find("[{\"op\":\"create"), std::string::npos) << c.call << ": " << shown;
    } else {
      // Compared in full, so a prefix added to the message or a create call made before the throw
      // would fail the case.
      EXPECT_EQ(shown, std::string("threw TypeError: ") + c.thrown + " | []") << c.call;
    }
  }
}

TEST_F(RayTracingCreateTest, AcceptedCreationsReportNothing) {
  // Two places are checked because a validation error would be caught by the open scope, while one
  // of another kind would pass it and land in `uncaptured`. popErrorScope resolves to null when
  // the scope caught nothing, hence "null 0".
  EXPECT_EQ(Run(R"js(
    device.pushErrorScope('validation');
    device.createBlas({geometries: [{maxVertexCount: 3}]});
    device.createTlas({maxInstances: 4});
    const error = await device.popErrorScope();
    return `${error} ${uncaptured.length}`;
  )js"),
            "null 0");
}

}  // namespace
}  // namespace kestrine::ray_tracing
