// Small records read from parsed JSON values: one choice of an orchestration
// directive (`options` list) and how far one onboarding-interview question
// has got (each value of the task ledger's `interview` object). Read with
// config::json_record::read_value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json_instances.h"

namespace orv::records {

struct OrchestrationOption {
  static constexpr std::string_view kName = "OrchestrationOption";
  static constexpr bool kStrictArray = true;
  std::string label;
  std::string intent;
  std::optional<nlohmann::json> parameters;
  void fields(auto& f) {
    f.required("label", label);
    f.required("intent", intent);
    f.item_required("parameters", parameters);
  }
  friend bool operator==(const OrchestrationOption&, const OrchestrationOption&) = default;
};

struct KeyState {
  static constexpr std::string_view kName = "KeyState";
  static constexpr bool kStrictArray = true;
  std::uint32_t asked = 0;
  std::uint32_t skipped = 0;
  std::optional<std::string> answered_at;
  std::optional<std::string> answer_hint;
  void fields(auto& f) {
    f("asked", asked);
    f("skipped", skipped);
    f("answered_at", answered_at);
    f("answer_hint", answer_hint);
  }
  friend bool operator==(const KeyState&, const KeyState&) = default;
};

}  // namespace orv::records
