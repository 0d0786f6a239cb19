// One self-test miss, as `.orv/health-regressions.json` (a JSON array) holds
// them. Every key is required. Read from the file's text with
// config::json_record.
#pragma once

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

}  // namespace orv::mem_health
