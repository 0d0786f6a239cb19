#include "context_aggregator/duration_text.h"

#include <cstdint>

#include <fmt/format.h>

namespace orv::context_aggregator {
namespace {

// `whole` and the `digits`-digit fraction `frac`, trailing zeros dropped.
std::string with_fraction(std::uint64_t whole, std::uint64_t frac, int digits, const char* unit) {
  if (frac == 0) return fmt::format("{}{}", whole, unit);
  auto text = fmt::format("{}.{:0{}}", whole, frac, digits);
  while (text.back() == '0') text.pop_back();
  return text + unit;
}

}  // namespace

std::string duration_text(std::chrono::nanoseconds duration) {
  // A negative span cannot come from a monotonic clock; it reads as zero.
  const auto ns = duration.count() < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(duration.count());
  if (ns >= 1'000'000'000) return with_fraction(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return with_fraction(ns / 1'000'000, ns % 1'000'000, 6, "ms");
  if (ns >= 1'000) return with_fraction(ns / 1'000, ns % 1'000, 3, "µs");
  return fmt::format("{}ns", ns);
}

}  // namespace orv::context_aggregator
