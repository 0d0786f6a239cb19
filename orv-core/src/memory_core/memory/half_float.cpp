// Binary16 conversions: the software rules, and the F16C forms that must
// agree with them bit for bit (half_float_test.cpp walks every pattern).
#include "memory/half_float.h"

#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define ORV_HALF_X86 1
#endif

namespace orv::memory::half_float {

namespace {

constexpr std::uint32_t kFloatExpMask = 0x7f800000u;
constexpr std::uint16_t kHalfInfinity = 0x7c00u;
// The float just at the rounding tie between the largest finite half
// (65504) and the next step (65536); ties go to even, which is infinity.
constexpr std::uint32_t kOverflowTie = 0x477ff000u;
// 2^-14, the smallest normal half.
constexpr std::uint32_t kSmallestNormal = 0x38800000u;

// Drops `shift` low bits of `value` with round-to-nearest-even.
std::uint32_t round_shift(std::uint32_t value, unsigned shift) {
  const std::uint32_t kept = value >> shift;
  const std::uint32_t rest = value & ((1u << shift) - 1u);
  const std::uint32_t half_way = 1u << (shift - 1u);
  return kept + ((rest > half_way || (rest == half_way && (kept & 1u))) ? 1u : 0u);
}

#if ORV_HALF_X86
bool detect_f16c() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool f16c = (c & (1u << 29)) != 0;
  const bool avx = (c & (1u << 28)) != 0;
  const bool osxsave = (c & (1u << 27)) != 0;
  if (!f16c || !avx || !osxsave) return false;
  // XCR0 bits 1 and 2: the operating system saves the SSE and AVX state.
  unsigned lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (lo & 0x6u) == 0x6u;
}
#endif

}  // namespace

bool has_f16c() {
#if ORV_HALF_X86
  static const bool present = detect_f16c();
  return present;
#else
  return false;
#endif
}

std::uint16_t narrow_one(float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
  const std::uint32_t magnitude = bits & 0x7fffffffu;
  if (magnitude >= kFloatExpMask) {
    if (magnitude == kFloatExpMask) return sign | kHalfInfinity;
    // NaN: quiet, keeping the top ten payload bits.
    return static_cast<std::uint16_t>(sign | 0x7e00u | ((magnitude >> 13) & 0x3ffu));
  }
  if (magnitude >= kOverflowTie) return sign | kHalfInfinity;
  if (magnitude >= kSmallestNormal) {
    // Rebias the exponent (127 to 15) and round the mantissa to ten bits; a
    // carry out of the mantissa correctly bumps the exponent.
    return static_cast<std::uint16_t>(sign | round_shift(magnitude - 0x38000000u, 13));
  }
  // Subnormal half (or zero): the value in units of 2^-24, rounded.
  const std::uint32_t exponent = magnitude >> 23;
  if (exponent < 102) return sign;  // below 2^-25: rounds to zero
  const std::uint32_t mantissa = (magnitude & 0x7fffffu) | 0x800000u;
  return static_cast<std::uint16_t>(sign | round_shift(mantissa, 126u - exponent));
}

float widen_one(std::uint16_t half) {
  const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
  const std::uint32_t exponent = (half >> 10) & 0x1fu;
  const std::uint32_t mantissa = half & 0x3ffu;
  std::uint32_t bits;
  if (exponent == 0x1f) {
    bits = mantissa == 0 ? sign | kFloatExpMask : sign | 0x7fc00000u | (mantissa << 13);
  } else if (exponent != 0) {
    bits = sign | ((exponent + 112u) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {
    // Subnormal: mantissa × 2^-24, normalised around its highest set bit.
    const unsigned top = 31u - static_cast<unsigned>(std::countl_zero(mantissa));
    bits = sign | ((top + 103u) << 23) | ((mantissa << (23u - top)) & 0x7fffffu);
  }
  return std::bit_cast<float>(bits);
}

void narrow_software(std::span<const float> in, std::uint16_t* out) {
  for (std::size_t i = 0; i < in.size(); ++i) out[i] = narrow_one(in[i]);
}

void widen_software(std::span<const std::uint16_t> in, float* out) {
  for (std::size_t i = 0; i < in.size(); ++i) out[i] = widen_one(in[i]);
}

#if ORV_HALF_X86
__attribute__((target("avx,f16c"))) void narrow_f16c(std::span<const float> in, std::uint16_t* out) {
  const std::size_t n = in.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_loadu_ps(in.data() + i);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT));
  }
  if (i < n) {
    // The tail goes through the same instruction, padded.
    alignas(32) float pad[8] = {};
    alignas(16) std::uint16_t res[8];
    std::memcpy(pad, in.data() + i, (n - i) * sizeof(float));
    _mm_store_si128(reinterpret_cast<__m128i*>(res),
                    _mm256_cvtps_ph(_mm256_load_ps(pad), _MM_FROUND_TO_NEAREST_INT));
    std::memcpy(out + i, res, (n - i) * sizeof(std::uint16_t));
  }
}

__attribute__((target("avx,f16c"))) void widen_f16c(std::span<const std::uint16_t> in, float* out) {
  const std::size_t n = in.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.data() + i));
    _mm256_storeu_ps(out + i, _mm256_cvtph_ps(h));
  }
  if (i < n) {
    alignas(16) std::uint16_t pad[8] = {};
    alignas(32) float res[8];
    std::memcpy(pad, in.data() + i, (n - i) * sizeof(std::uint16_t));
    _mm256_store_ps(res, _mm256_cvtph_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(pad))));
    std::memcpy(out + i, res, (n - i) * sizeof(float));
  }
}
#else
void narrow_f16c(std::span<const float> in, std::uint16_t* out) { narrow_software(in, out); }
void widen_f16c(std::span<const std::uint16_t> in, float* out) { widen_software(in, out); }
#endif

void narrow(std::span<const float> in, std::uint16_t* out) {
  if (has_f16c())
    narrow_f16c(in, out);
  else
    narrow_software(in, out);
}

void widen(std::span<const std::uint16_t> in, float* out) {
  if (has_f16c())
    widen_f16c(in, out);
  else
    widen_software(in, out);
}

}  // namespace orv::memory::half_float
