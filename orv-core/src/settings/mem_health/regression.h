// One self-test miss, as `.orv/health-regressions.json` (a JSON array) holds
// them. Every key is required. Read from the file's text with
// config::json_record. Also the two small rules over the set: making the
// entry for a missed question, and the ids still failing. Pure;
// thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv::mem_health {

struct Regression {
  static constexpr std::string_view kName = "Regression";
  static constexpr bool kStrictArray = true;
  std::string id;
  std::vector<std::string> expect;
  std::string query;
  std::string added;
  bool recovered = false;
  void fields(auto& f) {
    f.required("id", id);
    f.required("expect", expect);
    f.required("query", query);
    f.required("added", added);
    f.required("recovered", recovered);
  }
  friend bool operator==(const Regression&, const Regression&) = default;
};

// A fact the self-test asked about: its chunk id and the texts a search hit
// must show for the question to pass.
struct SampledFact {
  std::string id;
  std::vector<std::string> expect;
};

// A question memory search did not answer, and the id of the fact it asks
// about.
struct MissedQuestion {
  std::string fact_id;
  std::string question;
};

// The regression entry for `missed`, dated `today`: the id, the expected
// texts of the sampled fact with that id, the question, not recovered.
// Nothing when no sampled fact has the missed question's fact id.
std::optional<Regression> regression_entry(const MissedQuestion& missed,
                                           std::span<const SampledFact> sampled,
                                           std::string_view today);

// The "id" of every entry whose "recovered" is not true, in entry order
// (repeats kept). An entry without a string "id" is skipped; a missing or
// non-boolean "recovered" counts as not recovered.
std::vector<std::string> still_failing_ids(std::span<const nlohmann::json> entries);

}  // namespace orv::mem_health
