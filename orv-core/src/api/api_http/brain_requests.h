// The JSON body of POST /api/brain/execute. A record of config/json_record.h:
// unknown keys are skipped, a key given twice is refused naming it, null in
// an optional key reads as absent, and the array form takes the values in
// declared order (query, clean, scope, project), ending early where it
// likes after the query. Pure value; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::api_http::routes::brain {

struct ExecuteRequest {
  static constexpr std::string_view kName = "ExecuteRequest";
  // Passed to the loader as sent: no trimming, no length check.
  std::string query;
  bool clean = false;
  // The empty text counts as absent, like null.
  std::optional<std::string> memory_active_scope;
  std::optional<std::string> memory_active_project;

  void fields(auto& f) {
    f.required("query", query);
    f("clean", clean);
    f("memory_active_scope", memory_active_scope);
    f("memory_active_project", memory_active_project);
  }
  friend bool operator==(const ExecuteRequest&, const ExecuteRequest&) = default;
};

}  // namespace orv::api_http::routes::brain
