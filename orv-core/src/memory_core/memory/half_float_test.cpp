#include "memory/half_float.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace orv::memory::half_float {
namespace {

std::uint32_t bits_of(float f) { return std::bit_cast<std::uint32_t>(f); }
float float_of(std::uint32_t b) { return std::bit_cast<float>(b); }

// Every 16-bit pattern, in order.
std::vector<std::uint16_t> every_half() {
  std::vector<std::uint16_t> all(65536);
  for (std::uint32_t i = 0; i < 65536; ++i) all[i] = static_cast<std::uint16_t>(i);
  return all;
}

bool is_half_nan(std::uint16_t h) { return (h & 0x7c00u) == 0x7c00u && (h & 0x3ffu) != 0; }

struct Probe {
  float value;
  std::uint16_t expected;
};

// For every finite half h below the largest: h itself, the float exactly
// half-way to the next half up, and the floats one step either side of that
// tie, with both signs. This walks the rounding rule through every binade,
// the subnormals and the step into infinity.
std::vector<Probe> rounding_probes() {
  std::vector<Probe> probes;
  for (std::uint16_t h = 0; h <= 0x7bffu; ++h) {
    const float lo = widen_one(h);
    const double hi = h == 0x7bffu ? 65536.0 : static_cast<double>(widen_one(static_cast<std::uint16_t>(h + 1)));
    const auto up = static_cast<std::uint16_t>(h + 1);
    const auto mid = static_cast<float>((static_cast<double>(lo) + hi) / 2.0);
    const std::uint16_t at_tie = (h & 1u) ? up : h;
    const Probe positive[] = {{lo, h},
                              {mid, at_tie},
                              {std::nextafter(mid, std::numeric_limits<float>::infinity()), up},
                              {std::nextafter(mid, 0.0f), h}};
    for (const Probe& p : positive) {
      probes.push_back(p);
      probes.push_back({-p.value, static_cast<std::uint16_t>(p.expected | 0x8000u)});
    }
  }
  return probes;
}

TEST(HalfFloatWiden, IsExactAndNarrowsBackToTheSamePattern) {
  for (std::uint32_t i = 0; i < 65536; ++i) {
    const auto h = static_cast<std::uint16_t>(i);
    SCOPED_TRACE(::testing::Message() << std::hex << "half 0x" << i);
    const float f = widen_one(h);
    if (is_half_nan(h)) {
      // Quiet bit set, payload at the top of the mantissa, sign kept.
      EXPECT_EQ(bits_of(f), ((i & 0x8000u) << 16) | 0x7fc00000u | ((i & 0x3ffu) << 13));
      continue;
    }
    EXPECT_EQ(narrow_one(f), h);
  }
}

TEST(HalfFloatWiden, KnownValues) {
  const struct {
    std::uint16_t half;
    std::uint32_t float_bits;
  } cases[] = {
      {0x0000, 0x00000000},  // +0
      {0x8000, 0x80000000},  // -0 keeps its sign
      {0x0001, 0x33800000},  // smallest subnormal, 2^-24
      {0x03ff, 0x387fc000},  // largest subnormal
      {0x0400, 0x38800000},  // smallest normal, 2^-14
      {0x3c00, 0x3f800000},  // 1
      {0xc000, 0xc0000000},  // -2
      {0x7bff, 0x477fe000},  // 65504
      {0x7c00, 0x7f800000},  // +inf
      {0xfc00, 0xff800000},  // -inf
      {0x7c01, 0x7fc02000},  // signalling NaN comes back quiet
      {0xfe00, 0xffc00000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "half 0x" << c.half);
    EXPECT_EQ(bits_of(widen_one(c.half)), c.float_bits);
  }
}

TEST(HalfFloatNarrow, RoundsToNearestEvenAtEveryStep) {
  for (const Probe& p : rounding_probes()) {
    ASSERT_EQ(narrow_one(p.value), p.expected) << std::hex << "float 0x" << bits_of(p.value);
  }
}

TEST(HalfFloatNarrow, EdgeFloats) {
  const struct {
    std::uint32_t float_bits;
    std::uint16_t half;
  } cases[] = {
      {0x00000001, 0x0000},  // float subnormals vanish, sign kept
      {0x807fffff, 0x8000},
      {0x33000000, 0x0000},  // 2^-25: tie between 0 and the smallest subnormal
      {0x33000001, 0x0001},
      {0x33c00000, 0x0002},  // 1.5 × 2^-24: tie, to even
      {0x387fe000, 0x0400},  // largest subnormal and a half rounds up into the normals
      {0x477fefff, 0x7bff},  // just below the tie with 65536
      {0x477ff000, 0x7c00},  // 65520: tie, to even, which is infinity
      {0x7f7fffff, 0x7c00},  // float max
      {0xff7fffff, 0xfc00},
      {0x7f800000, 0x7c00},
      {0xff800000, 0xfc00},
      {0x7f800001, 0x7e00},  // signalling NaN: quieted, low payload bits dropped
      {0x7fc00000, 0x7e00},
      {0x7fffffff, 0x7fff},
      {0xffc02000, 0xfe01},  // top payload bits kept, sign kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "float 0x" << c.float_bits);
    EXPECT_EQ(narrow_one(float_of(c.float_bits)), c.half);
  }
}

TEST(HalfFloatPaths, F16cGivesTheSoftwareBits) {
  if (!has_f16c()) GTEST_SKIP() << "this CPU has no F16C";
  const std::vector<std::uint16_t> halves = every_half();
  std::vector<float> soft(halves.size()), hard(halves.size());
  widen_software(halves, soft.data());
  widen_f16c(halves, hard.data());
  for (std::size_t i = 0; i < halves.size(); ++i) {
    ASSERT_EQ(bits_of(hard[i]), bits_of(soft[i])) << std::hex << "half 0x" << i;
  }

  // Narrowing: the rounding probes, the widened patterns (NaNs included), and
  // a stride through every 32-bit pattern.
  std::vector<float> floats;
  for (const Probe& p : rounding_probes()) floats.push_back(p.value);
  floats.insert(floats.end(), soft.begin(), soft.end());
  for (std::uint64_t b = 0; b < (1ull << 32); b += 4099) floats.push_back(float_of(static_cast<std::uint32_t>(b)));
  std::vector<std::uint16_t> n_soft(floats.size()), n_hard(floats.size());
  narrow_software(floats, n_soft.data());
  narrow_f16c(floats, n_hard.data());
  for (std::size_t i = 0; i < floats.size(); ++i) {
    ASSERT_EQ(n_hard[i], n_soft[i]) << std::hex << "float 0x" << bits_of(floats[i]);
  }
}

TEST(HalfFloatPaths, RunsOfAnyLengthConvertEveryValueAndNoMore) {
  // Lengths around the eight-wide step, with guards after the end.
  for (std::size_t n = 0; n <= 17; ++n) {
    SCOPED_TRACE(n);
    std::vector<float> in(n);
    for (std::size_t i = 0; i < n; ++i) in[i] = 0.1f * static_cast<float>(i) - 0.7f;
    std::vector<std::uint16_t> halves(n + 1, 0xabcd);
    narrow(in, halves.data());
    std::vector<float> back(n + 1, 7.0f);
    widen(std::span<const std::uint16_t>(halves.data(), n), back.data());
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(halves[i], narrow_one(in[i]));
      EXPECT_EQ(bits_of(back[i]), bits_of(widen_one(halves[i])));
    }
    EXPECT_EQ(halves[n], 0xabcd);
    EXPECT_EQ(back[n], 7.0f);
  }
}

}  // namespace
}  // namespace orv::memory::half_float
