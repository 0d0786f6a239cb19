// The entries of the benches' golden files: the retrieval bench's query sets
// (`entries`) and the inject bench's must-inject, must-not-leak and
// must-be-silent cases, and the inject bench's whole golden file. Read from
// the golden files' JSON text with config::json_record.
#pragma once

#include <cstdint>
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

// The inject bench's golden file. An absent key keeps its starter value;
// keys the file has beyond these seven are ignored. Only `recall_bar` is
// applied by the bench; `floor`, `gap` and `max_items` are carried along.
struct InjectGolden {
  static constexpr std::string_view kName = "InjectGolden";
  static constexpr bool kStrictArray = true;
  double floor = 0.76;
  double gap = 0.15;
  std::uint64_t max_items = 4;
  double recall_bar = 0.9;
  std::vector<MustInject> must_inject;
  std::vector<SilentEntry> must_be_silent;
  std::vector<MustNotLeak> must_not_leak;
  void fields(auto& f) {
    f("floor", floor);
    f("gap", gap);
    f("max_items", max_items);
    f("recall_bar", recall_bar);
    f("must_inject", must_inject);
    f("must_be_silent", must_be_silent);
    f("must_not_leak", must_not_leak);
  }
  friend bool operator==(const InjectGolden&, const InjectGolden&) = default;
};

}  // namespace orv::records
