/*
 * Checks who owns a reference as Handle objects are moved, reset, released and destroyed. A fake
 * release function records each pointer it is given instead of freeing anything. That record is
 * static and outlives a test, so each test clears it first and then compares its contents, order
 * included.
 */
#include "platform/gpu/handle.h"

#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

namespace zplatform::gpu {
namespace {

std::vector<int*>& Released() {
  static std::vector<int*> released;
  return released;
}
void FakeRelease(int* object) { Released().push_back(object); }
using FakeHandle = Handle<int*, &FakeRelease>;

static_assert(!std::is_copy_constructible_v<DeviceHandle>);
static_assert(!std::is_copy_assignable_v<DeviceHandle>);
static_assert(std::is_nothrow_move_constructible_v<DeviceHandle>);
static_assert(std::is_same_v<decltype(std::declval<TextureViewHandle>().get()), WGPUTextureView>);

TEST(HandleTest, ReleasesEachReferenceExactlyOnce) {
  Released().clear();
  int a = 0, b = 0, c = 0;
  {
    FakeHandle first(&a);
    FakeHandle moved(std::move(first));
    // A moved-from handle must read as empty: its destructor still runs at the end of the scope
    // and would otherwise release a second time.
    EXPECT_FALSE(first);
    EXPECT_EQ(moved.get(), &a);

    FakeHandle other(&b);
    other = std::move(moved);  // drops b, takes a
    EXPECT_EQ(Released(), std::vector<int*>{&b});
    EXPECT_EQ(other.get(), &a);

    other.reset(&c);  // drops a
    EXPECT_EQ(Released(), (std::vector<int*>{&b, &a}));

    FakeHandle empty;
    EXPECT_FALSE(empty);
  }
  // c at scope end; the moved-from and empty handles release nothing.
  EXPECT_EQ(Released(), (std::vector<int*>{&b, &a, &c}));
}

TEST(HandleTest, ReleaseHandsTheReferenceBack) {
  Released().clear();
  int a = 0;
  {
    FakeHandle handle(&a);
    int* raw = handle.release();
    EXPECT_EQ(raw, &a);
    EXPECT_FALSE(handle);
  }
  // After release() the reference belongs to the caller, so the handle's destructor must add
  // nothing to the record.
  EXPECT_TRUE(Released().empty());
}

}  // namespace
}  // namespace zplatform::gpu
