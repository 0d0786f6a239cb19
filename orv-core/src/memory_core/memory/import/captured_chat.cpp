// The generic captured-chat reader of the web sources.
#include "memory/import/captured_chat.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "memory/import/captured_fields.h"
#include "memory/import/import_file.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::memory::import {
namespace {
using nlohmann::json;
using captured::as_string;
using captured::first_present;
using captured::member;
}  // namespace

// Every step after parsing tolerates values of the wrong type. A failure is returned only for
// unparsable JSON, a missing messages array or no kept turn.
Result<ImportedConversation> parse_captured_conversation(std::string_view json_text,
                                                         std::string_view source) {
  auto parsed = util::parse_json(json_text);
  if (!parsed) return fail(parsed.error().context(fmt::format("parse {} conversation JSON", source)));
  const json& doc = *parsed;

  ImportedConversation out;
  // The key is chosen by presence before its type is looked at, so a null uuid hides a good id and
  // leaves the id empty.
  if (const std::string* id = as_string(first_present(doc, "uuid", "id")))
    out.id = std::string(util::trim(*id));
  if (const std::string* title = as_string(first_present(doc, "title", "name")))
    out.title = std::string(util::trim(*title));
  // This one check covers a missing title, one that is not a string and one that trimming emptied.
  if (out.title.empty()) out.title = "Captured chat";

  const json* turns = member(doc, "messages");
  if (turns == nullptr || !turns->is_array())
    return fail(fmt::format("{} conversation JSON has no messages[] array", source));

  for (const json& turn : *turns) {
    const std::string* role = as_string(member(turn, "role"));
    // Elements that are not objects, such as a bare string, also end here, since they have no role
    // to read.
    if (role == nullptr) continue;
    std::optional<std::string> kept_role = captured::stored_role(*role);
    if (!kept_role) continue;
    const std::string* text = as_string(first_present(turn, "text", "content"));
    if (text == nullptr || util::trim(*text).empty()) continue;
    const std::string* at = as_string(member(turn, "created_at"));
    out.messages.push_back(
        {*std::move(kept_role), *text, at != nullptr ? normalize_timestamp(*at) : std::string()});
  }
  if (out.messages.empty())
    return fail(fmt::format(
        "{} capture had no usable user/assistant turns — the page's selectors have probably "
        "drifted, or the chat had not finished loading when it was saved",
        source));
  // The check above guarantees a first and a last message. Times follow document order without
  // sorting, and either is empty when that turn had no string time.
  out.started_at = out.messages.front().created_at;
  out.ended_at = out.messages.back().created_at;
  return out;
}

}  // namespace orv::memory::import
