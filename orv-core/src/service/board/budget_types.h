// What a task has spent and how that stands against its caps: the values of
// BoardDatabase::task_spend and check_budget, the rule that turns a task's
// caps and spend into the answer, and their JSON forms (keys in field
// order). Plain values; the rule and the writers are pure.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "board/board_records.h"

namespace orv::board {

// The sums over a task's runs; runtime is each run's whole seconds (an open
// run counted to now), added up.
struct TaskSpend {
  double usd = 0.0;
  std::int64_t tokens = 0;
  std::int64_t runtime_secs = 0;

  friend bool operator==(const TaskSpend&, const TaskSpend&) = default;
};

// Which hard cap was reached; JSON "usd", "tokens", "runtime_secs".
enum class CapKind { Usd, Tokens, RuntimeSecs };
std::string_view cap_kind_text(CapKind kind);

// A task's standing against its caps. JSON: {"state": "ok"},
// {"state": "soft_warn", "used", "soft"} or
// {"state": "hard_exceeded", "kind", "used", "cap"}.
struct BudgetCheck {
  struct WithinBudget {
    friend bool operator==(const WithinBudget&, const WithinBudget&) = default;
  };
  // Dollars spent have reached the soft threshold and no warning was given.
  struct SoftWarning {
    double used = 0.0;
    double soft = 0.0;
    friend bool operator==(const SoftWarning&, const SoftWarning&) = default;
  };
  // A hard cap was reached; integer spends and caps widened to reals.
  struct Exceeded {
    CapKind kind = CapKind::Usd;
    double used = 0.0;
    double cap = 0.0;
    friend bool operator==(const Exceeded&, const Exceeded&) = default;
  };

  std::variant<WithinBudget, SoftWarning, Exceeded> state;

  bool within() const { return std::holds_alternative<WithinBudget>(state); }
  friend bool operator==(const BudgetCheck&, const BudgetCheck&) = default;
};

// The budget rule: the first of the dollar cap, the token cap, the runtime
// cap (each reached when spend >= cap) and the soft threshold (reached, and
// not yet warned), else WithinBudget. A NaN never reaches anything.
BudgetCheck judge_budget(const Task& task, const TaskSpend& spend);

nlohmann::ordered_json to_json(const TaskSpend& spend);
nlohmann::ordered_json to_json(const BudgetCheck& check);

}  // namespace orv::board
