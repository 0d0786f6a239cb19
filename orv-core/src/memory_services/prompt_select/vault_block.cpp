// The vault context block and its items.
#include "prompt_select/vault_block.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "daemon_search/search_rows.h"
#include "db/database.h"
#include "memory/age_label.h"
#include "memory/vault_resolve.h"
#include "memory/vaults.h"
#include "memory_render/profile_store.h"
#include "prompt_select/text_cut.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::prompt_select {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Applies to the finished item text, so an age label in front uses up part of the 280.
constexpr std::size_t kMaxItemChars = 280;
// Counts the item texts only; the head line, the fences and the "- " before each bullet come on
// top.
constexpr std::size_t kMaxBlockBytes = 6000;

// The steady clock keeps the timings right when the system time is changed; parts of a millisecond
// are cut off.
std::int64_t ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The member's string value, or nothing.
std::optional<std::string> text_at(const json& row, std::string_view key) {
  if (!row.is_object()) return std::nullopt;
  auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Gives an explicit null for a missing or non-text member, so each item carries the same keys.
json value_or_null(const json& row, std::string_view key) {
  if (auto text = text_at(row, key)) return *text;
  return nullptr;
}

// The vector similarity wins over the score: 0.7 and 0.2 give 0.7. A row with neither gets 0, as
// the vault members made into rows do. NaN and infinity become null because JSON has no number for
// them.
json relevance_of(const json& row) {
  double value = 0;
  auto number_at = [&](std::string_view key) -> std::optional<double> {
    auto it = row.find(key);
    if (it == row.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
  };
  if (auto sim = number_at("raw_vector_sim")) value = *sim;
  else if (auto score = number_at("score")) value = *score;
  if (!std::isfinite(value)) return nullptr;
  return value;
}

// `resolved` tells a vault without members from one whose members could not be read; both leave
// `members` empty.
struct VaultView {
  bool exists = false;
  bool include_profile = false;
  std::vector<memory::vaults::VaultChunk> members;
  bool resolved = false;
};

// Does not fail: a vault that is not found gives the default view, and a failed resolve leaves
// `resolved` false. The block is then still built from the search rows, with its items marked as
// outside the vault.
VaultView look_up(db::Database& memory_db, std::string_view name) {
  VaultView view;
  auto vault = memory::vaults::get_by_name(memory_db, name);
  if (!vault) return view;
  view.exists = true;
  view.include_profile = vault->rules.include_profile;
  if (auto members = memory::vaults::resolve(memory_db, *vault)) {
    view.members = *std::move(members);
    view.resolved = true;
  }
  return view;
}

// Uses the key names of a search row, so add_vault_item handles both alike. There is no
// similarity, score or superseded_at in it.
json member_row(const memory::vaults::VaultChunk& member) {
  json row = json::object();
  row["text"] = member.text;
  row["chunk_id"] = member.id;
  row["chunk_tag"] = member.chunk_tag ? json(*member.chunk_tag) : json(nullptr);
  row["chunk_scope"] = member.scope;
  row["created_at"] = member.created_at ? json(*member.created_at) : json(nullptr);
  return row;
}

}  // namespace

// The result steers the caller's loop: true means go on, even when the row was skipped, and false
// means the budget is used up. The caller passes the same `used_bytes`, `items` and `seen_ids` for
// search rows and backfill, which makes the budget and the repeat check span both.
bool add_vault_item(const std::unordered_set<std::string>& members, const json& row, std::size_t& used_bytes,
                    json& items, std::unordered_set<std::string>& seen_ids) {
  const std::string raw = text_at(row, "text").value_or("");
  const std::string_view trimmed = util::trim(raw);
  if (trimmed.empty()) return true;
  const std::string cleaned = daemon_search::clean_memory_text(one_line(trimmed));
  if (cleaned.empty()) return true;

  const std::optional<std::string> tag = text_at(row, "chunk_tag");
  const std::optional<std::string> created = text_at(row, "created_at");
  const std::optional<std::string> superseded = text_at(row, "superseded_at");
  const auto label = memory::age_label::age_label(tag, created, superseded);
  // The label goes on before the cut, so a long text loses its end and not its label.
  const std::string text = first_chars(label ? "(" + *label + ") " + cleaned : cleaned, kMaxItemChars);

  // Reaching the limit exactly is allowed: 5990 + 10 passes, 5990 + 11 does not. The check comes
  // before the id is recorded, so a row that does not fit is not marked as seen.
  if (used_bytes + text.size() > kMaxBlockBytes) return false;
  const std::optional<std::string> id = text_at(row, "chunk_id");
  // Only rows with an id can repeat; rows without one are each listed.
  if (id && !seen_ids.insert(*id).second) return true;

  json item = json::object();
  item["created_at"] = value_or_null(row, "created_at");
  item["id"] = id ? json(*id) : json(nullptr);
  item["in_vault"] = id.has_value() && members.contains(*id);
  item["relevance"] = relevance_of(row);
  item["scope"] = value_or_null(row, "chunk_scope");
  item["tag"] = value_or_null(row, "chunk_tag");
  item["text"] = text;
  used_bytes += text.size();
  items.push_back(std::move(item));
  return true;
}

std::vector<std::string> selected_bullets(const json& items, bool all_memory) {
  std::vector<std::string> out;
  for (const json& item : items) {
    if (all_memory) {
      auto in_vault = item.find("in_vault");
      // An item without the flag counts as outside the vault.
      if (in_vault == item.end() || *in_vault != true) continue;
    }
    if (auto text = text_at(item, "text")) out.push_back("- " + *text);
  }
  return out;
}

std::vector<std::string> item_chunk_ids(const json& items) {
  std::vector<std::string> out;
  for (const json& item : items)
    if (auto id = text_at(item, "id")) out.push_back(*id);
  return out;
}

Result<json> vault_context_block(const VaultBlockRequest& request, const Search& search,
                                 const SelectionSetup* setup) {
  const auto start = Clock::now();
  daemon_search::SearchRequest asked;
  asked.query = request.query;
  asked.limit = request.limit;
  // Leaving the vault unset is what widens the search to all memory.
  if (!request.all_memory) asked.vault = request.vault;
  asked.memory_db = request.memory_db;
  auto rows = search ? search(asked) : daemon_search::search_via_daemon(asked);
  if (!rows) return fail(rows.error());
  const std::int64_t search_ms = ms_since(start);

  const std::string db_path = request.memory_db.string();
  auto db = db::Database::new_memory(db_path);
  if (!db) return fail(db.error());
  const VaultView vault = look_up(**db, request.vault);
  // The view holds its own copies, so the connection can be closed here; later steps open a new
  // one when they need it.
  db->reset();
  std::unordered_set<std::string> members;
  for (const auto& member : vault.members) members.insert(member.id);

  json items = json::array();
  std::size_t used = 0;
  std::unordered_set<std::string> seen;
  for (const json& row : *rows)
    if (!add_vault_item(members, row, used, items, seen)) break;

  // Fills up to the limit from the vault itself. This also runs when the byte budget ended the
  // loop above: with 5900 bytes used, a 200-byte row stops the search rows, but a 100-byte member
  // still fits.
  if (!request.all_memory && items.size() < request.limit) {
    auto again = db::Database::new_memory(db_path);
    if (!again) return fail(again.error());
    VaultView fill = look_up(**again, request.vault);
    if (fill.exists && fill.resolved) {
      // Newest first, undated members last. The dates are texts of the form "2025-05-01 08:00:00",
      // whose text order is their time order. The stable sort keeps the resolved order among equal
      // dates.
      std::ranges::stable_sort(fill.members, [](const auto& a, const auto& b) {
        if (a.created_at && b.created_at) return *a.created_at > *b.created_at;
        return a.created_at.has_value() && !b.created_at.has_value();
      });
      for (const auto& member : fill.members) {
        if (items.size() >= request.limit) break;
        if (!add_vault_item(members, member_row(member), used, items, seen)) break;
      }
    }
  }

  const std::vector<std::string> bullets = selected_bullets(items, request.all_memory);
  const std::string head = "Relevant context from my personal memory (vault: " + request.vault + "):";
  std::string block;
  // Without bullets the context stays an empty string, with no fences around nothing; the head is
  // still returned on its own.
  if (!bullets.empty()) {
    block = std::string(kContextOpen) + "\n" + head;
    for (const std::string& bullet : bullets) block += "\n" + bullet;
    block += "\n" + std::string(kContextClose);
  }

  const auto selection_start = Clock::now();
  std::vector<std::string> selected;
  if (request.all_memory) {
    // A setup whose search is empty is ignored as a whole, its other settings included.
    const SelectionSetup chosen = setup && setup->search ? *setup : SelectionSetup::from_process();
    // From a limit of 25 on, the rows already found are handed over and the selection does not
    // search the query again; below that it gets null and runs its own search.
    selected = select_prompt_memories(request.memory_db, request.query, request.limit >= 25 ? &*rows : nullptr,
                                      chosen);
  }
  const std::int64_t selected_ms = ms_since(selection_start);

  std::string profile;
  // A database that does not open fails the call, while a profile that cannot be loaded only
  // leaves the text empty.
  if (vault.include_profile) {
    auto again = db::Database::new_memory(db_path);
    if (!again) return fail(again.error());
    if (auto stored = memory::reflection::load_profile(**again)) profile = stored->profile;
  }

  json doc = json::object();
  doc["all_memory"] = request.all_memory;
  doc["bullets"] = bullets.size();
  doc["chunk_ids"] = item_chunk_ids(items);
  doc["close"] = std::string(kContextClose);
  doc["context"] = block;
  doc["head"] = head;
  // The items are moved out here, so whatever reads them, such as item_chunk_ids, has to come
  // before.
  doc["items"] = std::move(items);
  doc["open"] = std::string(kContextOpen);
  doc["profile"] = profile;
  doc["selected"] = selected;
  // The total also covers the vault lookups, the backfill and the profile, so it can exceed the
  // sum of the other two.
  doc["timing"] = {{"search_ms", search_ms}, {"selected_ms", selected_ms}, {"total_ms", ms_since(start)}};
  doc["vault"] = request.vault;
  return doc;
}

}  // namespace orv::prompt_select
