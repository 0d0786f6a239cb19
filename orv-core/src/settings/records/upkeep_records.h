// Records of upkeep and selection files: one janitor run of the janitor
// state's `history`, one synonym cluster of `inject-config.json`, and one
// site of the capture registry `sites.json`. Read from the files' JSON text
// with config::json_record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::records {

struct NightCount {
  static constexpr std::string_view kName = "NightCount";
  static constexpr bool kStrictArray = true;
  std::string at;
  std::string mode;
  std::int64_t rows = 0;
  std::int64_t hidden = 0;
  std::int64_t archived = 0;
  std::int64_t removed = 0;
  std::optional<std::int64_t> hidden_unclassified;
  std::optional<bool> reindex_receipts;
  void fields(auto& f) {
    f.required("at", at);
    f.required("mode", mode);
    f.required("rows", rows);
    f.required("hidden", hidden);
    f.required("archived", archived);
    f.required("removed", removed);
    f("hidden_unclassified", hidden_unclassified);
    f("reindex_receipts", reindex_receipts);
  }
  friend bool operator==(const NightCount&, const NightCount&) = default;
};

struct SynonymCluster {
  static constexpr std::string_view kName = "SynonymCluster";
  static constexpr bool kStrictArray = true;
  std::string canonical;
  std::vector<std::string> words;
  void fields(auto& f) {
    f.required("canonical", canonical);
    f.required("words", words);
  }
  friend bool operator==(const SynonymCluster&, const SynonymCluster&) = default;
};

struct RegistrySite {
  static constexpr std::string_view kName = "RegistrySite";
  static constexpr bool kStrictArray = true;
  std::string key;
  std::string label;
  std::string capture;
  std::string mechanism;
  bool has_save = false;
  void fields(auto& f) {
    f.required("key", key);
    f.required("label", label);
    f.required("capture", capture);
    f("mechanism", mechanism);
    f("has_save", has_save);
  }
  friend bool operator==(const RegistrySite&, const RegistrySite&) = default;
};

}  // namespace orv::records
