// The records of the skill registry (`skills_registry`) as the skill
// operations of Database return them. Plain values that own their texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::db {

// One registered skill. NULL columns read as the defaults noted beside them.
struct SkillRecord {
  std::int64_t id = 0;
  std::string name;
  std::string description;  // "" when NULL
  std::string version;      // "1.0.0" when NULL
  std::string file_path;    // as the indexer stored it, absolute or relative
  std::optional<std::string> directory_path;
  // Empty unless the column holds a JSON array of strings and nothing else.
  std::vector<std::string> required_tools;
  std::optional<std::string> metadata;  // unparsed JSON text
  std::string content_hash;             // "" when NULL
  bool is_active = true;

  friend bool operator==(const SkillRecord&, const SkillRecord&) = default;
};

// Where a skill lies and how far along its lifecycle it is.
struct SkillLifecycleRow {
  std::string file_path;
  std::string lifecycle_state;  // "trusted" when NULL
  std::optional<std::string> verify_status;

  friend bool operator==(const SkillLifecycleRow&, const SkillLifecycleRow&) = default;
};

}  // namespace orv::db
