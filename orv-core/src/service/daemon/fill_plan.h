// The fill plan's answer for one page form, `FillPlan` with its
// `FillProposal`s, and their two JSON forms: the text form keeps the keys in
// the order declared below (what `mem fill-plan` prints), the value form is
// a JSON object and so writes them sorted (what the daemon's page_fill_plan
// answers). Both leave out absent optional keys rather than writing null,
// and write a confidence that is not finite as null.
//
// Pure and thread-safe.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace orv::daemon {

struct FillProposal {
  std::string id;  // the form field's id
  std::string value;
  double confidence = 0.0;
  std::string kind;
  std::optional<std::string> source_id;
  std::optional<std::string> source;

  // Keys id, value, confidence, kind, source_id, source.
  std::string to_json() const;
  Result<nlohmann::json> to_value() const;
};

struct FillPlan {
  bool ok = false;  // false when the plan refused the request
  std::string page_key;
  std::string host;
  std::vector<FillProposal> proposals;
  std::uint64_t asked_llm = 0;
  std::optional<std::string> llm_note;

  // Keys ok, page_key, host, proposals, asked_llm, llm_note.
  std::string to_json() const;
  Result<nlohmann::json> to_value() const;
};

}  // namespace orv::daemon
