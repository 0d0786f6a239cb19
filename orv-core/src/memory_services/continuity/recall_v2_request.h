// The JSON body of the HTTP API's principal-scoped recall, and its scope
// filter: all surfaces, some surfaces, or one conversation. Both are
// config::json_record records read straight from the request's text, so a
// key given twice is seen (a parsed value would have lost it). Pure;
// thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/json_record.h"
#include "util/error.h"

namespace orv::continuity {

struct ScopeFilter {
  // A bare text (such as "all").
  struct Named {
    std::string value;
    friend bool operator==(const Named&, const Named&) = default;
  };
  struct Surfaces {
    std::vector<std::string> surfaces;
    friend bool operator==(const Surfaces&, const Surfaces&) = default;
  };
  struct Conversation {
    std::string conversation_id;
    friend bool operator==(const Conversation&, const Conversation&) = default;
  };
  std::variant<Named, Surfaces, Conversation> value;
  friend bool operator==(const ScopeFilter&, const ScopeFilter&) = default;

  // The value at the cursor, read whole, then tried as each form in turn:
  // a string; an object whose "surfaces" occurs once, as an array of
  // strings; an object whose "conversation_id" occurs once, as a string
  // (other keys skipped). Anything else fails with kScopeFilterMismatch,
  // placed just past the value.
  static config::json_record::Read<ScopeFilter> read_text(config::json_record::Cursor& cursor);
};

inline constexpr std::string_view kScopeFilterMismatch =
    "data did not match any variant of untagged enum ScopeFilter";

struct RecallV2Request {
  static constexpr std::string_view kName = "RecallV2Request";
  std::optional<std::string> principal_id;
  std::string tenant_id = "self";
  std::string query;
  std::optional<ScopeFilter> scope_filter;
  std::uint64_t k = 5;
  std::optional<std::uint64_t> max_age_secs;
  bool include_unverified = false;
  bool provenance = true;
  std::optional<std::string> project;
  void fields(auto& f) {
    f("principal_id", principal_id);
    f("tenant_id", tenant_id);
    f.required("query", query);
    f("scope_filter", scope_filter);
    f("k", k);
    f("max_age_secs", max_age_secs);
    f("include_unverified", include_unverified);
    f("provenance", provenance);
    f("project", project);
  }
  friend bool operator==(const RecallV2Request&, const RecallV2Request&) = default;
};

// Reads a request body. Unknown keys are skipped; a known key given twice, a
// value of the wrong type, a bad scope filter or a missing "query" is the
// error, naming the key.
Result<RecallV2Request> read_recall_v2_request(std::string_view body);

}  // namespace orv::continuity
