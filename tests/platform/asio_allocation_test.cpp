// asio's recycled blocks pass between files and threads, so every file must
// agree on how asio allocates them: a file that includes asio before any
// standard header must make the same choice as one that includes the
// standard library first (otherwise a block from aligned_alloc is given to
// operator delete, or the reverse).

#include <cstdlib>
#include <new>

#include <asio/detail/config.hpp>
#include <gtest/gtest.h>

namespace asio_allocation {
bool aligned_alloc_when_asio_comes_first();
}

namespace {

bool aligned_alloc_when_standard_library_comes_first() {
#if defined(ASIO_HAS_STD_ALIGNED_ALLOC)
  return true;
#else
  return false;
#endif
}

TEST(AsioAllocation, EveryFileChoosesTheSameAllocation) {
  EXPECT_EQ(asio_allocation::aligned_alloc_when_asio_comes_first(), aligned_alloc_when_standard_library_comes_first());
  // And the choice is the one that honours over-aligned blocks.
  EXPECT_TRUE(asio_allocation::aligned_alloc_when_asio_comes_first());
}

}  // namespace
