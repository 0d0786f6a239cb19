// The injection policy: how good, how many and which memories may be
// injected into an assistant's prompt, read once per process from
// `.orv/inject-config.json` (or the file ORV_INJECT_CONFIG names) and shared
// read-only from then on.
//
// Thread-safe: the process-wide record is installed exactly once (the first
// filler wins, others wait for it) and never changed afterwards, so readers
// take no lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "records/upkeep_records.h"

namespace orv::inject_select {

// Words the prompt-side matching folds to one canonical word; the built-in
// ones are vocabulary::default_synonym_clusters().
using SynonymCluster = records::SynonymCluster;

struct InjectConfig {
  double floor = 0.76;
  double gap = 0.15;
  std::uint64_t max_items = 4;
  std::uint64_t max_per_sub = 2;
  std::uint64_t max_total = 8;
  std::vector<std::string> scope_deny;
  std::vector<std::string> leak_needles;
  std::vector<SynonymCluster> synonyms;
  std::vector<std::string> topic_tags;
  double bypass_margin = 0.0;
  double topic_key_relevance = 0.85;
  std::vector<std::string> profile_triggers;
  std::vector<std::string> deny_patterns;
  double ide_floor_margin = 0.05;

  // Every key at its default.
  static InjectConfig defaults();
  friend bool operator==(const InjectConfig&, const InjectConfig&) = default;
};

// Reads the file at `path`. Never fails: a missing or unreadable file, bytes
// that are not UTF-8, or text that is not a valid policy in every key give
// InjectConfig::defaults() whole. A valid file gets the built-in synonym
// clusters merged into its own.
InjectConfig load_inject_config(const std::filesystem::path& path);

// Loads the policy (the path of ORV_INJECT_CONFIG when that variable is
// present, even empty; else `<folder>/inject-config.json`) and installs it
// process-wide, unless a record is installed already (then the loaded one
// is dropped). Reports nothing.
void inject_config_path(const std::filesystem::path& folder);

// The installed record; installs the defaults first when nothing is yet.
const InjectConfig& inject_config();

}  // namespace orv::inject_select
