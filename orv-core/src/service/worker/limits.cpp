// The time limit of one worker request; see limits.h.
#include "worker/limits.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

#include "util/json.h"
#include "util/text.h"

namespace orv::worker {
namespace {

using std::chrono::milliseconds;

constexpr std::uint64_t kDefaultBudgetMs = 15500;
constexpr std::uint64_t kBudgetMarginMs = 500;
constexpr std::uint64_t kCapFloorMs = 20000;
constexpr std::uint64_t kCapDefaultMs = 120000;
constexpr milliseconds kOtherVerbs{110000};

// The caller's budget of a brain request, margin included.
std::uint64_t caller_budget_ms(const nlohmann::json* args) {
  if (args == nullptr || !args->is_object()) return kDefaultBudgetMs;
  auto it = args->find("timeout_ms");
  if (it == args->end()) it = args->find("deadline_ms");
  if (it == args->end() || !it->is_number_integer()) return kDefaultBudgetMs;
  // Parsed text keeps a non-negative integer unsigned; a value built in
  // code may hold it signed.
  if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return kDefaultBudgetMs;
  const auto value = it->get<std::uint64_t>();
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  return value > kMax - kBudgetMarginMs ? kMax : value + kBudgetMarginMs;
}

std::uint64_t brain_cap_ms() {
  const char* raw = std::getenv("ORV_BRAIN_MAX_DEADLINE_MS");
  if (raw == nullptr) return kCapDefaultMs;
  const auto cap = util::parse_u64(std::string_view(raw));
  if (!cap) return kCapDefaultMs;
  return *cap > kCapFloorMs ? *cap : kCapFloorMs;
}

// milliseconds holds a signed 64-bit count; a limit past it is no limit.
milliseconds as_limit(std::uint64_t ms) {
  constexpr auto kMaxRep = static_cast<std::uint64_t>(std::numeric_limits<milliseconds::rep>::max());
  return milliseconds(static_cast<milliseconds::rep>(ms > kMaxRep ? kMaxRep : ms));
}

}  // namespace

milliseconds dispatch_limit(std::string_view verb, const nlohmann::json* args) {
  if (verb != "brain") return kOtherVerbs;
  const std::uint64_t budget = caller_budget_ms(args);
  const std::uint64_t cap = brain_cap_ms();
  return as_limit(budget < cap ? budget : cap);
}

milliseconds dispatch_limit_of_line(std::string_view line) {
  auto parsed = util::parse_json(util::trim(line));
  if (!parsed) return dispatch_limit("", nullptr);
  const nlohmann::json& request = *parsed;
  std::string verb;
  const nlohmann::json* args = nullptr;
  if (request.is_object()) {
    if (auto it = request.find("cmd"); it != request.end() && it->is_string())
      verb = it->get<std::string>();
    if (auto it = request.find("args"); it != request.end()) args = &*it;
  }
  return dispatch_limit(verb, args);
}

}  // namespace orv::worker
