#include "continuity/recall_v2_request.h"

#include <nlohmann/json.hpp>

#include "config/json_record.h"

namespace orv::continuity {

namespace {

// The body as the reader meets it; the scope filter is taken as a JSON value
// and shaped afterwards, since its three forms share no key.
struct Wire {
  static constexpr std::string_view kName = "RecallV2Request";
  std::optional<std::string> principal_id;
  std::string tenant_id = "self";
  std::string query;
  std::optional<nlohmann::json> scope_filter;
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
};

bool all_strings(const nlohmann::json& list) {
  if (!list.is_array()) return false;
  for (const auto& item : list) {
    if (!item.is_string()) return false;
  }
  return true;
}

// The forms are tried in order, the first that fits wins: a text, an
// object whose "surfaces" is a list of texts, an object whose
// "conversation_id" is a text. Other keys of an object are ignored.
std::optional<ScopeFilter> shape_scope_filter(const nlohmann::json& v) {
  if (v.is_string()) return ScopeFilter{ScopeFilter::Named{v.get<std::string>()}};
  if (!v.is_object()) return std::nullopt;
  if (auto it = v.find("surfaces"); it != v.end() && all_strings(*it)) {
    ScopeFilter::Surfaces out;
    for (const auto& s : *it) out.surfaces.push_back(s.get<std::string>());
    return ScopeFilter{std::move(out)};
  }
  if (auto it = v.find("conversation_id"); it != v.end() && it->is_string()) {
    return ScopeFilter{ScopeFilter::Conversation{it->get<std::string>()}};
  }
  return std::nullopt;
}

}  // namespace

Result<RecallV2Request> read_recall_v2_request(std::string_view body) {
  auto wire = config::json_record::read_text<Wire>(body);
  if (!wire) return fail(wire.error());
  RecallV2Request out;
  out.principal_id = std::move(wire->principal_id);
  out.tenant_id = std::move(wire->tenant_id);
  out.query = std::move(wire->query);
  if (wire->scope_filter && !wire->scope_filter->is_null()) {
    auto shaped = shape_scope_filter(*wire->scope_filter);
    if (!shaped) return fail(std::string(kScopeFilterMismatch));
    out.scope_filter = std::move(shaped);
  }
  out.k = wire->k;
  out.max_age_secs = wire->max_age_secs;
  out.include_unverified = wire->include_unverified;
  out.provenance = wire->provenance;
  out.project = std::move(wire->project);
  return out;
}

}  // namespace orv::continuity
