// Matching the open commitments of orv-core.db to an entity's names.
#include "memory/entity_commitments.h"

#include "db/database.h"
#include "memory/entity_names.h"
#include "memory/entity_tables.h"
#include "util/text.h"

namespace orv::memory::entities {
namespace {

// Scans the open commitments and keeps those whose party matches one of an entity's names, giving
// a panel with a state, items and an optional note. loops_for_entity turns the names into two key
// sets, open_loops_matching runs the scan while it has the connection, and to_json renders the
// panel. The state tells an empty result ("ok") from a table that is absent or cannot be checked
// ("unmeasured") and from a failed read ("unknown").
constexpr std::string_view kTableSql = "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'open_loops'";
// The scan reads columns by position, 0 to 4, so the order here must match it. A commitment
// without a due date is sorted by when it was opened.
constexpr std::string_view kOpenCommitmentsSql =
    "SELECT id, ref, opened_at, due_at, host_opened FROM open_loops "
    "WHERE kind = 'commitment' AND closed_at IS NULL ORDER BY COALESCE(due_at, opened_at)";

constexpr std::string_view kNotExtractedNote =
    "commitments are not yet extracted (PLAN-COMMITMENTS-LANE has not shipped)";

// Steps over whole UTF-8 characters, taking continuation bytes (10xxxxxx) along with their lead
// byte, and asks trim about each one. White space of several bytes thus reaches trim unbroken.
bool has_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    while (i + len < text.size() && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80) ++len;
    if (util::trim(text.substr(i, len)).empty()) return true;
    i += len;
  }
  return false;
}

nlohmann::json member_or_null(const nlohmann::json& ref, const char* key) {
  if (!ref.is_object()) return nullptr;
  const auto it = ref.find(key);
  return it == ref.end() ? nlohmann::json(nullptr) : *it;
}

nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const Panel& panel) {
  nlohmann::ordered_json out;
  out["state"] = panel.state;
  out["items"] = nlohmann::ordered_json::array();
  // The items are plain json, which sorts its keys, and pass through text to become ordered_json.
  // Their keys therefore come out alphabetically, while state, items and note keep the order set
  // here.
  for (const nlohmann::json& item : panel.items) out["items"].push_back(nlohmann::ordered_json::parse(item.dump()));
  if (panel.note) out["note"] = *panel.note;
  return out;
}

Panel open_loops_matching(db::Database& core, const std::set<std::string>& full_keys,
                          const std::set<std::string>& word_keys) {
  return core.with([&](db::Connection& c) -> Panel {
    auto exists = c.query_exists(kTableSql);
    if (!exists || !*exists) return Panel{"unmeasured", {}, std::string(kNotExtractedNote)};

    auto st = c.prepare(kOpenCommitmentsSql);
    if (!st) return Panel{"unknown", {}, "open_loops unreadable: " + st.error().message()};
    Panel panel{"ok", {}, std::nullopt};
    for (;;) {
      auto row = st->step();
      // An error midway drops the matches collected so far, so a partial list is not shown as
      // complete.
      if (!row) return Panel{"unknown", {}, "open_loops unreadable: " + row.error().message()};
      if (!*row) break;
      auto id = st->read_int(0);
      auto ref_text = st->read_optional_text(1);
      auto opened_at = st->read_optional_text(2);
      auto due_at = st->read_optional_text(3);
      auto host = st->read_optional_text(4);
      // A failed read skips the row; a NULL column is not a failure and arrives as an empty
      // optional.
      if (!id || !ref_text || !opened_at || !due_at || !host) continue;

      nlohmann::json ref = nullptr;
      if (*ref_text) ref = nlohmann::json::parse(**ref_text, nullptr, /*allow_exceptions=*/false);
      // Malformed JSON counts as no ref: the party is then null, its key is empty, and the row
      // does not match.
      if (ref.is_discarded()) ref = nullptr;
      const nlohmann::json party = member_or_null(ref, "party");
      const std::string key = alias_key(party.is_string() ? party.get<std::string>() : std::string());
      // A party of several words, such as "Robert Jones", must be among the full keys. Only a key
      // without white space may match on a single word, so sharing a first name is not enough.
      const bool matches =
          !key.empty() && (full_keys.contains(key) || (!has_white_space(key) && word_keys.contains(key)));
      if (!matches) continue;

      const nlohmann::json due_text = member_or_null(ref, "due_text");
      nlohmann::json item;
      item["id"] = *id;
      item["what"] = member_or_null(ref, "what");
      item["direction"] = member_or_null(ref, "direction");
      item["due_text"] = due_text.is_string() ? due_text : nlohmann::json(nullptr);
      item["due_at"] = text_or_null(*due_at);
      item["opened_at"] = text_or_null(*opened_at);
      item["host"] = text_or_null(*host);
      panel.items.push_back(std::move(item));
    }
    return panel;
  });
}

Panel loops_for_entity(db::Database& core, std::span<const std::string> names) {
  std::set<std::string> full_keys;
  std::set<std::string> word_keys;
  extend_with_alias_keys(full_keys, names);
  extend_with_first_last_words(word_keys, names);
  return open_loops_matching(core, full_keys, word_keys);
}

}  // namespace orv::memory::entities
