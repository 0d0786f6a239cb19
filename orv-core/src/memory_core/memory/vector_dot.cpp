// The dot product at the heart of the scans, in two forms with the same
// bits: a portable loop over a widened copy of the entry, and eight lanes at
// a time where the CPU has AVX2, FMA and F16C. The product of two floats is
// exact in double, so a fused multiply-add rounds exactly as a product
// followed by a sum does.
#include "memory/vector_cache.h"

#include "memory/half_float.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORV_DOT_X86 1
#endif

namespace orv::memory::vector_cache {

bool has_simd_dot() {
#if ORV_DOT_X86
  static const bool present =
      half_float::has_f16c() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return present;
#else
  return false;
#endif
}

double dot_portable(const std::uint16_t* entry, const float* query, std::size_t dim, float* scratch) {
  half_float::widen(std::span<const std::uint16_t>(entry, dim), scratch);
  const std::size_t wide = dim / 8 * 8;
  double part[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (std::size_t j = 0; j < wide; j += 8) {
    for (std::size_t r = 0; r < 8; ++r) part[r] += static_cast<double>(scratch[j + r]) * static_cast<double>(query[j + r]);
  }
  double dot = 0;
  for (double p : part) dot += p;
  double tail = 0;
  for (std::size_t j = wide; j < dim; ++j) tail += static_cast<double>(scratch[j]) * static_cast<double>(query[j]);
  return dot + tail;
}

#if ORV_DOT_X86
__attribute__((target("avx2,fma,f16c"))) double dot_simd(const std::uint16_t* entry, const double* query,
                                                           std::size_t dim) {
  const std::size_t wide = dim / 8 * 8;
  // Lanes 0-3 of `low` and of `high` are the partial sums 0-3 and 4-7.
  __m256d low = _mm256_setzero_pd(), high = _mm256_setzero_pd();
  for (std::size_t j = 0; j < wide; j += 8) {
    const __m256 f = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entry + j)));
    low = _mm256_fmadd_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(f)), _mm256_loadu_pd(query + j), low);
    high = _mm256_fmadd_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(f, 1)), _mm256_loadu_pd(query + j + 4), high);
  }
  alignas(32) double part[8];
  _mm256_store_pd(part, low);
  _mm256_store_pd(part + 4, high);
  double dot = 0;
  for (double p : part) dot += p;
  double tail = 0;
  for (std::size_t j = wide; j < dim; ++j) tail += static_cast<double>(half_float::widen_one(entry[j])) * query[j];
  return dot + tail;
}
#else
double dot_simd(const std::uint16_t* entry, const double* query, std::size_t dim) {
  double part[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  const std::size_t wide = dim / 8 * 8;
  for (std::size_t j = 0; j < wide; j += 8)
    for (std::size_t r = 0; r < 8; ++r) part[r] += static_cast<double>(half_float::widen_one(entry[j + r])) * query[j + r];
  double dot = 0;
  for (double p : part) dot += p;
  double tail = 0;
  for (std::size_t j = wide; j < dim; ++j) tail += static_cast<double>(half_float::widen_one(entry[j])) * query[j];
  return dot + tail;
}
#endif

}  // namespace orv::memory::vector_cache
