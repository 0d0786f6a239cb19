// The known-memory checks; see known_memory.h.
#include "memory_flush/known_memory.h"

#include <fmt/format.h>
#include <unistd.h>

#include <optional>

#include "channel/utf8.h"
#include "db/database.h"
#include "mem_health/fact_match.h"
#include "memory/bullet_tags.h"
#include "memory/chunk_store.h"
#include "util/env.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::memory_flush {
namespace {

using memory::bullet_body;
using memory::strip_bullet_markers;

// The line goes out in one unbuffered write. A failed or short write is ignored, since a lost
// diagnostic must not disturb the flush.
void write_stderr(const std::string& line) {
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

// stored_tag selects the chunks to retire; new_tag only appears in the message. Both views point
// at string literals, so they outlive the lowered copy in status_of.
struct StatusPair {
  std::string_view new_tag;
  std::string_view stored_tag;
};

// Markers go first and case is folded, so "> - [ISSUE] x" gives ISSUE over DONE. Memories with
// another tag or none retire nothing.
std::optional<StatusPair> status_of(std::string_view memory) {
  const std::string lower = util::to_lower(strip_bullet_markers(memory));
  if (lower.starts_with("[done]")) return StatusPair{"DONE", "PLANNED"};
  if (lower.starts_with("[issue]")) return StatusPair{"ISSUE", "DONE"};
  return std::nullopt;
}

// The first `n` characters of `text`.
std::string_view first_chars(std::string_view text, std::size_t n) {
  return channel::first_scalars_view(text, n);
}

std::string_view candidate_body(std::string_view text) {
  const std::string_view trimmed = util::trim(text);
  return trimmed.starts_with('[') ? bullet_body(text) : trimmed;
}

}  // namespace

bool is_new_line(std::string_view line, std::span<const std::string> known) {
  std::string_view core = util::trim(line);
  while (core.starts_with('-')) core.remove_prefix(1);
  while (core.starts_with('*')) core.remove_prefix(1);
  core = util::trim(core);
  // Bytes are counted, not characters: "日本語です" has five characters but 15 bytes, so it is
  // compared.
  if (core.size() < 15) return true;
  for (const std::string& fact : known) {
    if (mem_health::same_fact(core, fact, 0.4)) return false;
  }
  return true;
}

std::vector<std::string_view> keep_new_lines(std::string_view text,
                                             std::span<const std::string> known) {
  // Not util::next_line: a "\r" goes only with the "\n" after it, so a last
  // line without one keeps its "\r".
  std::vector<std::string_view> kept;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // The unterminated rest is the last line, and emptying the text ends the loop. After a final
    // "\n" the text is already empty here, so no extra line appears.
    if (nl == std::string_view::npos) {
      text = {};
    } else {
      text.remove_prefix(nl + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    if (is_new_line(line, known)) kept.push_back(line);
  }
  return kept;
}

std::optional<nlohmann::json> prune_known_lines(const nlohmann::json& message,
                                                std::span<const std::string> known) {
  if (!message.is_object()) return std::nullopt;
  const auto role = message.find("role");
  const auto content = message.find("content");
  // The type checks must come before get_ref below, which throws when the value is not a string.
  if (role == message.end() || !role->is_string() || content == message.end() ||
      !content->is_string()) {
    return std::nullopt;
  }
  std::string kept;
  bool first = true;
  // The views point into the message's own string, so the message must stay unchanged until the
  // loop has joined them.
  for (const std::string_view line :
       keep_new_lines(content->get_ref<const std::string&>(), known)) {
    if (!first) kept += '\n';
    kept += line;
    first = false;
  }
  const std::string_view text = util::trim(kept);
  if (text.empty()) return std::nullopt;
  return nlohmann::json{{"role", *role}, {"content", std::string(text)}};
}

std::vector<nlohmann::json> prefilter_messages(std::span<const nlohmann::json> messages,
                                               std::span<const std::string> existing) {
  std::vector<nlohmann::json> kept_messages;
  for (const nlohmann::json& message : messages) {
    if (auto pruned = prune_known_lines(message, existing)) {
      kept_messages.push_back(std::move(*pruned));
    }
  }
  return kept_messages;
}

// Works in two steps: a broad full-text query built from the memory's words finds chunks with the
// opposite status, then near_duplicate decides which of them really state the same fact.
void resolve_status_contradictions(db::Database& db, const std::vector<std::string>& memories,
                                   std::string_view date) {
  const std::string own_log = fmt::format("memory/{}.md", date);
  for (const std::string& memory : memories) {
    const auto status = status_of(memory);
    if (!status) continue;
    const std::string_view body = bullet_body(memory);
    if (body.size() < 10) continue;
    const mem_health::TokenSet words = mem_health::word_set(body);
    // One word is too little to tell facts apart: "[DONE] billing run now" passes the byte check
    // with 15 but yields a single word, so it is skipped.
    if (words.size() < 2) continue;

    std::string query;
    std::size_t taken = 0;
    for (const std::string& word : words) {
      // The old count is tested, so eight words enter the query and the ninth ends the loop.
      if (taken++ == 8) break;
      if (!query.empty()) query += " OR ";
      // The quotes make each word a literal term in the query syntax. Joined by OR, one shared
      // word is enough to make a chunk a candidate.
      query += fmt::format("\"{}\"", word);
    }
    auto candidates = memory::status_fact_candidates(db, query, status->stored_tag, own_log);
    if (!candidates) {
      if (env::is_set("DEBUG")) {
        write_stderr(
            fmt::format("[contradiction] FTS query failed: {}\n", candidates.error().chain()));
      }
      // A failed query costs only this memory; the next ones are still tried.
      continue;
    }
    for (const memory::StatusFactCandidate& candidate : *candidates) {
      if (!mem_health::near_duplicate(body, candidate_body(candidate.text), 0.35)) continue;
      // A line is printed only when the update reports a changed row.
      if (memory::mark_chunk_replaced(db, candidate.id) > 0) {
        write_stderr(fmt::format("[contradiction] [{}] in {} replaced by [{}] bullet: {}\n",
                                 status->stored_tag, candidate.path, status->new_tag,
                                 std::string(first_chars(util::to_valid_utf8(body), 80))));
      }
    }
  }
  // Runs once after the loop, even when every memory was skipped or its query failed.
  db.clear_memory_cache();
}

}  // namespace orv::memory_flush
