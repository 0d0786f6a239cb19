// The self-test's fact sample, key lookup, headline and circular-question
// rule; see facts.h.
#include "selftest/facts.h"

#include <algorithm>

#include "channel/utf8.h"
#include "mem_health/fact_match.h"
#include "sqlite/sqlite.h"
#include "util/text.h"

namespace orv::mem_health {
namespace {

// The same bar serves both comparisons in drop_circular_questions, so a question is measured
// against stored keys exactly as strictly as against the questions already kept.
constexpr double kCircularThreshold = 0.55;
constexpr std::size_t kHeadlineChars = 60;
// Compared with a byte count, while kHeadlineChars counts characters, so accented text reaches
// this minimum with fewer than 15 letters.
constexpr std::size_t kShortestHeadline = 15;

// Because of the create flag, a missing memory.db does not by itself make this fail. sample_facts
// then fails when it prepares its query on the absent table, while sample_chunk_keys finds no key
// table and returns an empty map.
Result<sqlite::Connection> open_memory(const std::filesystem::path& memory_db) {
  auto conn = sqlite::Connection::open(
      memory_db.string(), sqlite::kReadWrite | sqlite::kCreate | sqlite::kUri | sqlite::kNoMutex);
  if (!conn) return fail(conn.error());
  conn->set_busy_timeout(2000);
  return conn;
}

}  // namespace

Result<std::vector<std::pair<std::string, std::string>>> sample_facts(
    const std::filesystem::path& memory_db, std::size_t limit) {
  auto conn = open_memory(memory_db);
  if (!conn) return fail(conn.error());
  // The random order is applied to the whole set of matching rows before the limit, so one call
  // does not return the same row twice. SQLite's trim removes spaces before the length is taken: '
  // ab  ' counts as 2 and is left out.
  auto stmt = conn->prepare(
      "SELECT mc.id, mc.text FROM memory_chunks mc WHERE mc.chunk_tag IS NOT NULL "
      "AND mc.archived = 0 AND mc.invalid_at IS NULL AND length(trim(mc.text)) > 2 "
      "ORDER BY RANDOM() LIMIT ?1");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind(1, static_cast<std::int64_t>(limit)); !bound)
    return fail(bound.error());
  std::vector<std::pair<std::string, std::string>> facts;
  for (;;) {
    auto more = stmt->step();
    if (!more || !*more) break;  // a failing step ends the sample
    auto id = stmt->read_text(0);
    auto text = stmt->read_text(1);
    if (id && text) facts.emplace_back(std::move(*id), std::move(*text));
  }
  return facts;
}

Result<std::map<std::string, std::vector<std::string>>> sample_chunk_keys(
    const std::filesystem::path& memory_db, const std::vector<std::string>& chunk_ids) {
  auto conn = open_memory(memory_db);
  if (!conn) return fail(conn.error());
  std::map<std::string, std::vector<std::string>> keys;
  // The key table is made with the first key; before that no fact has one.
  auto made = conn->table_exists("memory_chunk_keys");
  if (!made) return fail(made.error());
  if (!*made) return keys;
  auto stmt = conn->prepare("SELECT text FROM memory_chunk_keys WHERE chunk_id = ?1");
  if (!stmt) return fail(stmt.error());
  for (const std::string& id : chunk_ids) {
    // One prepared statement serves all the ids. SQLite refuses new bindings on a statement that
    // has been stepped and not reset, so the reset has to come before the bind.
    if (auto reset = stmt->reset(); !reset) return fail(reset.error());
    if (auto bound = stmt->bind(1, id); !bound) return fail(bound.error());
    std::vector<std::string> texts;
    for (;;) {
      auto more = stmt->step();
      if (!more || !*more) break;
      if (auto text = stmt->read_text(0)) texts.push_back(std::move(*text));
    }
    if (texts.empty()) {
      keys.erase(id);  // a repeated id keeps the last answer
    } else {
      keys[id] = std::move(texts);
    }
  }
  return keys;
}

std::string fact_headline(std::string_view text) {
  std::string_view line;
  // next_line takes the line off the front of `rest`, which is what ends the loop when the text
  // holds only blank lines.
  for (std::string_view rest = text; !rest.empty();) {
    const std::string_view trimmed = util::trim(util::next_line(rest));
    if (!trimmed.empty()) {
      line = trimmed;
      break;
    }
  }
  if (line.empty()) return {};

  std::string_view body = line;
  // Searching from the right drops everything up to the last bar, however many there are. The
  // space that usually follows the bar stays for now, and the dash loop below only matches a dash
  // at the very start.
  if (const std::size_t bar = body.rfind('|'); bar != std::string_view::npos)
    body = body.substr(bar + 1);
  while (body.starts_with("- ")) body.remove_prefix(2);
  body = util::trim(body);
  // Only one bracketed piece is removed: "[A] [B] text" becomes "[B] text". A bracket that is
  // never closed leaves the body as it is.
  if (body.starts_with('[')) {
    if (const std::size_t close = body.find(']'); close != std::string_view::npos)
      body = util::trim(body.substr(close + 1));
  }
  const std::string_view cut = channel::first_scalars_view(body, kHeadlineChars);
  if (util::trim(cut).size() >= kShortestHeadline) return std::string(cut);
  return channel::first_scalars(line, kHeadlineChars);
}

KeptQuestions drop_circular_questions(const std::vector<std::string>& questions,
                                      const std::vector<std::string>& keys) {
  KeptQuestions out;
  // Builds the predicate for one question. It holds that question by reference, which is fine
  // because each predicate is used up inside the any_of call that receives it.
  const auto near = [](const std::string& q) {
    return [&q](const std::string& other) { return near_duplicate(q, other, kCircularThreshold); };
  };
  for (const std::string& question : questions) {
    // Keys are checked before kept questions, so a circular question that appears twice is counted
    // twice. A repeat of a kept question is dropped without being counted, so kept plus circular
    // can be less than the number of questions.
    if (std::ranges::any_of(keys, near(question))) {
      ++out.circular;
      continue;
    }
    if (std::ranges::any_of(out.kept, near(question))) continue;
    out.kept.push_back(question);
  }
  return out;
}

}  // namespace orv::mem_health
