// The report of a brand folder check: every problem found, each under the
// file it concerns, with what the folder declares as its id and mode. Plain
// values owned by the caller; writing is pure and thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::brand {

// One problem: the file it concerns ("brand.toml", "persona.md",
// "connectors.toml", "seeds/", or "." for the folder itself) and what is
// wrong.
struct BrandCheckProblem {
  std::string file;
  std::string message;
  friend bool operator==(const BrandCheckProblem&, const BrandCheckProblem&) = default;
};

struct BrandCheckReport {
  std::string dir;                          // the folder as it was passed in, for display
  std::vector<BrandCheckProblem> problems;  // in the order they were found
  std::optional<std::string> id;            // `[brand].id` whenever it is a text, valid or not
  std::optional<std::string> mode;          // `[brand].mode` whenever it is a text, allowed or not

  void add(std::string_view file, std::string message) {
    problems.push_back({std::string(file), std::move(message)});
  }
  // A clean folder: no problem at all.
  bool ok() const { return problems.empty(); }
};

// The problems as an array of {"file", "message"} objects, in order.
nlohmann::ordered_json problems_json(const std::vector<BrandCheckProblem>& problems);

// The report as {"dir", "ok", "id", "mode", "problems"} in this order; a
// missing id or mode is null.
nlohmann::ordered_json check_report_json(const BrandCheckReport& report);

}  // namespace orv::brand
