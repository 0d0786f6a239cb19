// IEEE 754 binary16 ("half precision"), the form in which the vector cache
// holds its vectors: narrowing from 32-bit floats with round-to-nearest-even
// and exact widening back.
//
// Two paths give the same bits: the processor's F16C instructions, chosen
// at run time when the CPU and the operating system offer them, and a
// software path for every other machine. NaNs are quieted on both: the top
// ten bits of a float NaN's payload become the half's payload, and a half
// NaN's payload moves to the top of the float mantissa, with the quiet bit
// set either way. Every function is pure and thread-safe.
#pragma once

#include <cstdint>
#include <span>

namespace orv::memory::half_float {

// Whether the F16C path is available here (CPUID's F16C and AVX bits, and
// the operating system saving the AVX registers). Decided once.
bool has_f16c();

// One value, by the software path.
std::uint16_t narrow_one(float value);
float widen_one(std::uint16_t half);

// `in` into `out`, which must hold at least in.size() values; by F16C when
// has_f16c(), else by software.
void narrow(std::span<const float> in, std::uint16_t* out);
void widen(std::span<const std::uint16_t> in, float* out);

// The two paths on their own, so that each can be checked against the
// other. The F16C forms must only be called when has_f16c() is true.
void narrow_software(std::span<const float> in, std::uint16_t* out);
void widen_software(std::span<const std::uint16_t> in, float* out);
void narrow_f16c(std::span<const float> in, std::uint16_t* out);
void widen_f16c(std::span<const std::uint16_t> in, float* out);

}  // namespace orv::memory::half_float
