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

void write_stderr(const std::string& line) {
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

// A conversation line's form for comparing with the log's existing lines.
std::string_view normal_form(std::string_view line) {
  std::string_view s = util::trim(line);
  while (s.starts_with('-')) s.remove_prefix(1);
  while (s.starts_with('*')) s.remove_prefix(1);
  return util::trim(s);
}

bool already_remembered(std::string_view line, std::span<const std::string> existing) {
  const std::string_view form = normal_form(line);
  if (form.size() < 15) return false;
  for (const std::string& x : existing) {
    if (mem_health::same_fact(form, x, 0.4)) return true;
  }
  return false;
}

struct StatusPair {
  std::string_view new_tag;
  std::string_view stored_tag;
};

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

std::optional<nlohmann::json> prune_known_lines(const nlohmann::json& message,
                                                std::span<const std::string> known) {
  if (!message.is_object()) return std::nullopt;
  const auto role = message.find("role");
  const auto content = message.find("content");
  if (role == message.end() || !role->is_string() || content == message.end() ||
      !content->is_string()) {
    return std::nullopt;
  }
  std::string_view rest = content->get_ref<const std::string&>();
  std::string kept;
  bool first = true;
  while (!rest.empty()) {
    const std::string_view line = util::next_line(rest);
    if (already_remembered(line, known)) continue;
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

void resolve_status_contradictions(db::Database& db, const std::vector<std::string>& memories,
                                   std::string_view date) {
  const std::string own_log = fmt::format("memory/{}.md", date);
  for (const std::string& memory : memories) {
    const auto status = status_of(memory);
    if (!status) continue;
    const std::string_view body = bullet_body(memory);
    if (body.size() < 10) continue;
    const mem_health::TokenSet words = mem_health::word_set(body);
    if (words.size() < 2) continue;

    std::string query;
    std::size_t taken = 0;
    for (const std::string& word : words) {
      if (taken++ == 8) break;
      if (!query.empty()) query += " OR ";
      query += fmt::format("\"{}\"", word);
    }
    auto candidates = memory::status_fact_candidates(db, query, status->stored_tag, own_log);
    if (!candidates) {
      if (env::is_set("DEBUG")) {
        write_stderr(
            fmt::format("[contradiction] FTS query failed: {}\n", candidates.error().chain()));
      }
      continue;
    }
    for (const memory::StatusFactCandidate& candidate : *candidates) {
      if (!mem_health::near_duplicate(body, candidate_body(candidate.text), 0.35)) continue;
      if (memory::mark_chunk_replaced(db, candidate.id) > 0) {
        write_stderr(fmt::format("[contradiction] [{}] in {} replaced by [{}] bullet: {}\n",
                                 status->stored_tag, candidate.path, status->new_tag,
                                 std::string(first_chars(util::to_valid_utf8(body), 80))));
      }
    }
  }
  db.clear_memory_cache();
}

}  // namespace orv::memory_flush
