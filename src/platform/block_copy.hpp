#pragma once
// The copy of the game's block, about 30 times a second, bytes that another core has just
// written. Plain stores first read every destination line in (read for ownership); stores that
// bypass the cache do not, and take less time even with the few lines the builders then read
// fetched back (bench/block_copy). On x86-64 with AVX2 (else SSE2); elsewhere a plain copy.
#include <cstddef>

namespace kov::platform {

void copyBlock(void* dst, const void* src, std::size_t n);

}  // namespace kov::platform
