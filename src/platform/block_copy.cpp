#include "platform/block_copy.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KOV_STREAMING_COPY 1
#endif

namespace kov::platform {

#ifdef KOV_STREAMING_COPY
namespace {

constexpr std::size_t kLine = 64;

// Copies whole lines to a 64-byte aligned `dst`; the caller copies the rest.
__attribute__((target("avx2"))) void streamLinesAvx2(char* dst, const char* src, std::size_t lines) {
  for (std::size_t i = 0; i < lines; ++i, dst += kLine, src += kLine) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32));
    _mm256_stream_si256(reinterpret_cast<__m256i*>(dst), a);
    _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + 32), b);
  }
}

void streamLinesSse2(char* dst, const char* src, std::size_t lines) {
  for (std::size_t i = 0; i < lines; ++i, dst += kLine, src += kLine) {
    for (std::size_t k = 0; k < kLine; k += 16)
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + k),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k)));
  }
}

}  // namespace

void copyBlock(void* dst, const void* src, std::size_t n) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  auto* d = static_cast<char*>(dst);
  const auto* s = static_cast<const char*>(src);
  const std::size_t head = std::min(n, (kLine - reinterpret_cast<std::uintptr_t>(d) % kLine) % kLine);
  std::memcpy(d, s, head);
  d += head;
  s += head;
  n -= head;
  const std::size_t lines = n / kLine;
  if (avx2)
    streamLinesAvx2(d, s, lines);
  else
    streamLinesSse2(d, s, lines);
  // Streaming stores are ordered by nothing else: the snapshot is published after this.
  _mm_sfence();
  std::memcpy(d + lines * kLine, s + lines * kLine, n - lines * kLine);
}

#else

void copyBlock(void* dst, const void* src, std::size_t n) { std::memcpy(dst, src, n); }

#endif

}  // namespace kov::platform
