// The records of skill learning (metrics, drafts, the practice queue and the
// outcomes of keyword routing) as the skill-learning operations of Database
// return them. Plain values that own their texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/json_instances.h"

namespace orv::db {

// A skill's effectiveness counters.
struct SkillMetrics {
  std::int64_t invocations = 0;
  std::int64_t successes = 0;
  std::int64_t failures = 0;
  std::optional<double> rolling_success_rate;

  friend bool operator==(const SkillMetrics&, const SkillMetrics&) = default;
};

// A draft or candidate skill awaiting promotion.
struct SkillDraftRow {
  std::string name;
  std::string description;      // "" when NULL
  std::string origin;           // "human" when NULL
  std::string lifecycle_state;  // "trusted" when NULL
  std::optional<std::string> verify_status;
  std::optional<std::string> provenance;

  friend bool operator==(const SkillDraftRow&, const SkillDraftRow&) = default;
};

// A pending practice task.
struct PracticeItem {
  std::int64_t id = 0;
  std::string gap_label;
  std::string practice_prompt;

  friend bool operator==(const PracticeItem&, const PracticeItem&) = default;
};

// A pending gap and how many failures it was mined from.
struct PracticeGap {
  std::string gap_label;
  std::int64_t source_size = 0;

  friend bool operator==(const PracticeGap&, const PracticeGap&) = default;
};

// Automatic routings of a skill's keywords and how they ended.
struct RouteOutcomeCounts {
  std::int64_t fired = 0;
  std::int64_t succeeded = 0;
  std::int64_t failed = 0;

  friend bool operator==(const RouteOutcomeCounts&, const RouteOutcomeCounts&) = default;
};

// A self-made skill with the provenance its drafting stored.
struct SelfMadeProvenance {
  std::string name;
  std::string lifecycle_state;  // "" when NULL
  std::optional<std::string> provenance;

  friend bool operator==(const SelfMadeProvenance&, const SelfMadeProvenance&) = default;
};

// How often a skill was offered (all time) and the newest "declined offer".
struct OfferHistory {
  std::int64_t offered = 0;
  std::optional<std::string> last_declined_at;

  friend bool operator==(const OfferHistory&, const OfferHistory&) = default;
};

// A disabled automation proposed beside a learned draft. created_at is UTC
// "YYYY-MM-DD HH:MM:SS"; the JSON values are stored compact.
struct ProposedAutomationRow {
  std::string name;
  std::string description;
  nlohmann::json trigger;
  nlohmann::json actions;
  nlohmann::json state;
  std::string created_at;
};

}  // namespace orv::db
