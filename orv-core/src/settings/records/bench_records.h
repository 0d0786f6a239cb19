// The entries of the benches' golden files: the retrieval bench's query sets
// (`entries`) and the inject bench's must-inject, must-not-leak and
// must-be-silent cases. Read from the golden files' JSON text with
// config::json_record.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::records {

struct GoldenEntry {
  static constexpr std::string_view kName = "GoldenEntry";
  static constexpr bool kStrictArray = true;
  std::string id;
  std::vector<std::string> expect;
  std::vector<std::string> queries;
  std::optional<std::string> note;
  void fields(auto& f) {
    f.required("id", id);
    f.required("expect", expect);
    f.required("queries", queries);
    f("note", note);
  }
  friend bool operator==(const GoldenEntry&, const GoldenEntry&) = default;
};

struct MustInject {
  static constexpr std::string_view kName = "MustInject";
  static constexpr bool kStrictArray = true;
  std::string q;
  std::vector<std::string> expect;
  void fields(auto& f) {
    f.required("q", q);
    f.required("expect", expect);
  }
  friend bool operator==(const MustInject&, const MustInject&) = default;
};

struct MustNotLeak {
  static constexpr std::string_view kName = "MustNotLeak";
  static constexpr bool kStrictArray = true;
  std::string q;
  std::vector<std::string> forbid;
  void fields(auto& f) {
    f.required("q", q);
    f.required("forbid", forbid);
  }
  friend bool operator==(const MustNotLeak&, const MustNotLeak&) = default;
};

struct SilentEntry {
  static constexpr std::string_view kName = "SilentEntry";
  static constexpr bool kStrictArray = true;
  std::string q;
  void fields(auto& f) { f.required("q", q); }
  friend bool operator==(const SilentEntry&, const SilentEntry&) = default;
};

}  // namespace orv::records
