// The block copy with streaming stores: every byte copied, whatever the alignment of either end
// and the length, and not one byte outside the destination.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "game/lmu_layout.hpp"
#include "platform/block_copy.hpp"

namespace kov::platform {
namespace {

TEST(BlockCopy, EveryByteAndNoMoreAtAnyAlignmentAndLength) {
  constexpr std::size_t kGuard = 128;
  const std::size_t lengths[] = {0, 1, 15, 63, 64, 65, 127, 4096 + 7, game::kBlockSize};
  const std::size_t dstOffsets[] = {0, 1, 8, 31, 32, 63};
  const std::size_t srcOffsets[] = {0, 3, 17, 64};
  for (std::size_t n : lengths) {
    std::vector<std::uint8_t> src(n + 128);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 131 + 7);
    for (std::size_t d : dstOffsets) {
      for (std::size_t s : srcOffsets) {
        // 64-byte aligned storage, so that `d` is the destination's offset from a cache line.
        std::vector<std::uint8_t> storage(n + 2 * kGuard + 64, 0xEE);
        const auto base = reinterpret_cast<std::uintptr_t>(storage.data());
        std::uint8_t* dst = storage.data() + ((64 - base % 64) % 64) + kGuard + d;
        copyBlock(dst, src.data() + s, n);
        SCOPED_TRACE("length " + std::to_string(n) + ", destination +" + std::to_string(d) + ", source +" +
                     std::to_string(s));
        ASSERT_TRUE(std::equal(dst, dst + n, src.begin() + static_cast<std::ptrdiff_t>(s)));
        for (std::uint8_t* p = storage.data(); p < dst; ++p) ASSERT_EQ(*p, 0xEE) << "before, at " << (dst - p);
        for (std::uint8_t* p = dst + n; p < storage.data() + storage.size(); ++p)
          ASSERT_EQ(*p, 0xEE) << "after, at " << (p - dst - n);
      }
    }
  }
}

}  // namespace
}  // namespace kov::platform
