// The JSON body of POST /api/intents/analyze: an object with the text
// `query` (other keys skipped), or an array holding only that text. Pure
// value; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace orv::api_http::routes::intents {

struct AnalyzeRequest {
  static constexpr std::string_view kName = "AnalyzeRequest";
  // The empty text is read; what it means is the analysis's.
  std::string query;

  void fields(auto& f) { f.required("query", query); }
  friend bool operator==(const AnalyzeRequest&, const AnalyzeRequest&) = default;
};

}  // namespace orv::api_http::routes::intents
