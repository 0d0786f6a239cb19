// Captured Claude and ChatGPT pages: the Claude turn reader here, the
// ChatGPT node walk shared with the export importer.
#include "memory/import/captured_claude_chatgpt.h"

#include <optional>
#include <string>

#include "memory/import/chatgpt_export.h"
#include "memory/import/claude_export.h"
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

// Only tests the text and never changes it, so callers can keep the original with its surrounding
// spaces.
bool blank(std::string_view text) { return util::trim(text).empty(); }

}  // namespace

Result<ImportedConversation> parse_claude_conversation(std::string_view json_text) {
  auto parsed = util::parse_json(json_text);
  if (!parsed) return fail(parsed.error().context("parse Claude conversation JSON"));
  const json& doc = *parsed;

  ImportedConversation out;
  if (const std::string* id = as_string(first_present(doc, "uuid", "id"))) out.id = *id;
  const std::string* title = as_string(first_present(doc, "title", "name"));
  out.title = title != nullptr && !blank(*title) ? *title : "Captured Claude chat";

  // Presence decides here too: a null messages hides a usable chat_messages, and the document is
  // refused.
  const json* turns = first_present(doc, "messages", "chat_messages");
  if (turns == nullptr || !turns->is_array())
    return fail("Claude conversation JSON has no messages[] array");

  for (const json& turn : *turns) {
    const std::string* role = as_string(first_present(turn, "role", "sender"));
    if (role == nullptr) continue;
    std::optional<std::string> kept_role = captured::stored_role(*role);
    if (!kept_role) continue;
    std::string text = message_text(turn);
    // A plain string under content, as in a turn {"role": "human", "content": "hello"}, is picked
    // up here when message_text gave nothing usable.
    if (blank(text)) {
      if (const std::string* content = as_string(member(turn, "content"))) text = *content;
    }
    // Tested again because the fallback may be blank as well, for example a content of three
    // spaces.
    if (blank(text)) continue;
    const std::string* at = as_string(member(turn, "created_at"));
    out.messages.push_back(
        {*std::move(kept_role), std::move(text), at != nullptr ? normalize_timestamp(*at) : std::string()});
  }
  if (out.messages.empty()) return fail("Claude conversation had no usable user/assistant turns");
  // Taken from the kept turns, so a skipped system turn with an earlier time does not move the
  // start.
  out.started_at = out.messages.front().created_at;
  out.ended_at = out.messages.back().created_at;
  return out;
}

Result<ImportedConversation> parse_chatgpt_conversation(std::string_view json_text) {
  auto parsed = util::parse_json(json_text);
  if (!parsed) return fail(parsed.error().context("parse ChatGPT conversation JSON"));
  // Takes any valid JSON. A document of the wrong shape, such as [1, 2], comes back without a
  // value just like one with no usable turns, so both share the error below.
  auto conversation = chatgpt_conversation(*parsed);
  if (!conversation) return fail("ChatGPT conversation had no usable user/assistant turns");
  // Moved out of the local result to avoid copying the messages.
  return *std::move(conversation);
}

}  // namespace orv::memory::import
