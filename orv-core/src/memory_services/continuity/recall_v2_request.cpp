#include "continuity/recall_v2_request.h"

#include <nlohmann/json.hpp>

namespace orv::continuity {

namespace {

namespace jr = config::json_record;

bool all_strings(const nlohmann::json& list) {
  if (!list.is_array()) return false;
  for (const auto& item : list) {
    if (!item.is_string()) return false;
  }
  return true;
}

// What the object forms need of an object: the two keys they look at, each
// kept only when the object names it exactly once.
struct ObjectKeys {
  std::optional<nlohmann::json> surfaces;
  std::optional<nlohmann::json> conversation_id;
};

// The forms are tried in order, the first that fits wins: a text, an
// object whose "surfaces" is a list of texts, an object whose
// "conversation_id" is a text.
std::optional<ScopeFilter> shape(const ObjectKeys& keys) {
  if (keys.surfaces && all_strings(*keys.surfaces)) {
    ScopeFilter::Surfaces out;
    for (const auto& s : *keys.surfaces) out.surfaces.push_back(s.get<std::string>());
    return ScopeFilter{std::move(out)};
  }
  if (keys.conversation_id && keys.conversation_id->is_string()) {
    return ScopeFilter{ScopeFilter::Conversation{keys.conversation_id->get<std::string>()}};
  }
  return std::nullopt;
}

}  // namespace

jr::Read<ScopeFilter> ScopeFilter::read_text(jr::Cursor& c) {
  const auto p = c.peek();
  if (p != '{') {
    auto value = c.value();
    if (!value) return std::unexpected(std::move(value.error()));
    if (value->is_string()) return ScopeFilter{Named{value->get<std::string>()}};
    return std::unexpected(c.error(std::string(kScopeFilterMismatch)));
  }
  ObjectKeys keys;
  int surfaces_seen = 0;
  int conversation_seen = 0;
  auto walked = c.each_entry([&](std::string key) -> jr::Step {
    const bool is_surfaces = key == "surfaces";
    const bool is_conversation = key == "conversation_id";
    if (!is_surfaces && !is_conversation) return c.skip();
    auto value = c.value();
    if (!value) return std::unexpected(std::move(value.error()));
    (is_surfaces ? keys.surfaces : keys.conversation_id) = *std::move(value);
    ++(is_surfaces ? surfaces_seen : conversation_seen);
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  // A form whose key repeats does not fit; the next form is tried.
  if (surfaces_seen > 1) keys.surfaces.reset();
  if (conversation_seen > 1) keys.conversation_id.reset();
  if (auto shaped = shape(keys)) return *std::move(shaped);
  return std::unexpected(c.error(std::string(kScopeFilterMismatch)));
}

Result<RecallV2Request> read_recall_v2_request(std::string_view body) {
  return jr::read_text<RecallV2Request>(body);
}

}  // namespace orv::continuity
