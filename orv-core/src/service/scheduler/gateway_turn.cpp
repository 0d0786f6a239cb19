// The gateway turn time-out; see gateway_turn.h.
#include "scheduler/gateway_turn.h"

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <string>

#include "util/env.h"
#include "util/text.h"

namespace orv::scheduler {
namespace {

// Works out a client time-out from two environment variables, both read through one helper that
// yields nothing for an unset or unparsable value, so either case falls to a default. The
// gateway's budget is settled first, because the seconds value is judged against it.
std::optional<std::uint64_t> read_u64(std::string_view var) {
  const auto value = env::get(var);
  if (!value) return std::nullopt;
  return util::parse_u64(util::trim(*value));
}

}  // namespace

std::uint64_t gateway_turn_timeout_secs(std::string_view ms_var, std::uint64_t ms_default,
                                        std::string_view secs_var) {
  const std::uint64_t budget_ms = read_u64(ms_var).value_or(ms_default);
  // Whole seconds, rounded down: 60999 ms gives 60. A budget of 500 ms gives 0, and then every
  // seconds value that parses is accepted, even 0.
  const std::uint64_t cli = budget_ms != 0 ? budget_ms / 1000 : 3600;
  const std::uint64_t fallback = cli + 300;
  const auto v = read_u64(secs_var);
  if (!v) return fallback;
  if (*v >= cli) return *v;
  const std::string line = fmt::format(
      "[scheduler] {}={}s is SHORTER than the gateway's own budget ({}={}s). The client would "
      "abandon turns the gateway is still running and grade them `unknown`. Using {}s instead "
      "\u2014 set {} if you want a shorter budget.\n",
      secs_var, *v, ms_var, cli, fallback, ms_var);
  std::fputs(line.c_str(), stderr);
  return fallback;
}

}  // namespace orv::scheduler
