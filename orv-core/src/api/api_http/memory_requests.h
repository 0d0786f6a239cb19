// The bodies of the memory routes: POST /api/memory/search, POST
// /api/memory/flush and POST /api/v2/memory/recall. Records of
// config/json_record.h, read by read_json_body (api.h); the recall's body
// and its scope filter are continuity's (continuity/recall_v2_request.h),
// named here so every route body of this family is found in one place.
// Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "continuity/recall_v2_request.h"

namespace orv::api_http::routes::memory {

// POST /api/memory/search. In the array form all four values must be there
// (null where optional); `top_k` may not be negative or fractional.
struct SearchRequest {
  static constexpr std::string_view kName = "SearchRequest";
  std::string query;
  std::uint64_t top_k = 10;
  std::optional<std::string> scope;
  std::optional<std::string> project;

  void fields(auto& f) {
    f.required("query", query);
    f("top_k", top_k);
    f.item_required("scope", scope);
    f.item_required("project", project);
  }
  friend bool operator==(const SearchRequest&, const SearchRequest&) = default;
};

// POST /api/memory/flush: a session transcript (any text, the empty one
// included).
struct FlushRequest {
  static constexpr std::string_view kName = "FlushRequest";
  std::string session_text;

  void fields(auto& f) { f.required("session_text", session_text); }
  friend bool operator==(const FlushRequest&, const FlushRequest&) = default;
};

// POST /api/v2/memory/recall, with its ScopeFilter member.
using RecallV2Request = continuity::RecallV2Request;
using continuity::ScopeFilter;

}  // namespace orv::api_http::routes::memory
