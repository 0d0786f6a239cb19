// Regeneration of confused question keys, batch by batch.
#include "memory/keygen_regen.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "config/memory_config.h"
#include "db/database.h"
#include "mem_health/regression.h"
#include "memory/embeddings.h"
#include "memory/keygen.h"
#include "memory/keygen_llm.h"
#include "memory/stderr_line.h"
#include "util/env.h"
#include "util/file.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::memory::keygen {

namespace {

// Facts per LLM call and per write transaction. The numbers in the prompt start again at 1 for
// each batch, so an answer's index is valid only together with its own batch.
constexpr std::size_t kBatch = 20;
// Limit on the stored and added keys of a fact together, checked in append_keys before an insert:
// with four stored, two more go in.
constexpr std::size_t kMaxKeys = 6;

// The length is taken after trimming spaces, so " ab " counts as 2 and is not visible.
constexpr std::string_view kLookup =
    "SELECT id, text FROM memory_chunks WHERE id = ?1 AND invalid_at IS NULL AND archived = 0 AND "
    "length(trim(text)) > 2";

void log(std::string_view line) { write_stderr_line(line); }

// The requested facts that are visible, in request order. An id that finds
// nothing (or whose lookup fails) is left out; only preparing fails.
Result<std::vector<FactItem>> visible_facts(db::Database& db, const std::vector<std::string>& ids) {
  return db.with([&](db::Connection& c) -> Result<std::vector<FactItem>> {
    auto st = c.prepare(kLookup);
    if (!st) return fail(st.error());
    std::vector<FactItem> out;
    // One prepared statement serves the whole list, so it is reset before the next bind; SQLite
    // refuses to bind a statement that is still on a row. The result of the reset is ignored
    // because it may only repeat the failure of the previous step. An id given twice is returned
    // twice.
    for (const std::string& id : ids) {
      (void)st->reset();
      if (!st->bind(1, id)) continue;
      auto row = st->step();
      // A failed step and a step without a row are different results, but both just leave the id
      // out.
      if (!row || !*row) continue;
      auto found_id = st->read_text(0);
      auto text = st->read_text(1);
      if (found_id && text) out.push_back({std::move(*found_id), std::move(*text)});
    }
    return out;
  });
}

// Unlike the lookup above, a failure here is returned, because a short list would give append_keys
// a wrong count and let repeats through. The order is left open: the caller uses the texts as a
// set and their number.
Result<std::vector<std::string>> key_texts(db::Connection& c, std::string_view chunk_id) {
  auto st = c.prepare("SELECT text FROM memory_chunk_keys WHERE chunk_id = ?1");
  if (!st) return fail(st.error());
  if (auto b = st->bind(1, chunk_id); !b) return fail(b.error());
  std::vector<std::string> out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    out.push_back(st->column_text(0));
  }
  return out;
}

// The form used for comparing only, in which "  ALPHA one?  " equals "alpha one?". The key itself
// is stored with the text it came with.
std::string fold(std::string_view text) { return util::to_lower(util::trim(text)); }

// Appends `questions` to the keys of `chunk_id` until it has six, skipping
// texts it has already, each under the first free "#q<k>" from k = the
// number of keys it has.
Status append_keys(db::Connection& c, std::string_view chunk_id, std::size_t existing_count,
                   const std::vector<std::string>& existing,
                   const std::vector<std::string>& questions,
                   std::span<const std::vector<float>> vectors, const std::string& model) {
  // New questions are not added to this set. The answer reader has already removed repeats within
  // one entry, and a second entry for the same fact reads the stored keys again, including those
  // just inserted.
  std::set<std::string> seen;
  for (const auto& t : existing) seen.insert(fold(t));
  auto probe = c.prepare("SELECT 1 FROM memory_chunk_keys WHERE id = ?1");
  if (!probe) return fail(probe.error());
  // Counting starts from the number of keys, not from the highest suffix. With #q1, #q2 and #q3
  // stored, k starts at 3, finds #q3 taken and settles on #q4; the free #q0 is not looked at.
  std::size_t k = existing_count;
  std::size_t added = 0;
  for (std::size_t i = 0; i < questions.size(); ++i) {
    if (existing_count + added >= kMaxKeys) break;
    if (seen.contains(fold(questions[i]))) continue;
    std::string id;
    for (;;) {
      id = fmt::format("{}#q{}", chunk_id, k);
      if (auto r = probe->reset(); !r) return r;
      if (auto b = probe->bind(1, id); !b) return b;
      auto taken = probe->step();
      if (!taken) return fail(taken.error());
      // No row means that the id is free. Otherwise the next number is tried, so an existing key
      // is never the target of the insert.
      if (!*taken) break;
      ++k;
    }
    if (auto s = insert_chunk_key(c, id, chunk_id, questions[i], vectors[i], model); !s) return s;
    ++k;
    ++added;
  }
  return {};
}

// One batch's write: every listed fact inside one transaction.
Status store_batch(db::Database& db, const std::vector<FactItem>& batch,
                   const std::vector<FactQuestions>& entries,
                   const std::vector<std::vector<float>>& vectors) {
  return db.with([&](db::Connection& c) -> Status {
    // IMMEDIATE takes SQLite's write lock at once, so no other connection can change the keys
    // between reading them and adding to them. If this fails there is no transaction yet, hence
    // the plain return without a rollback.
    if (auto s = c.execute_batch("BEGIN IMMEDIATE"); !s) return s;
    // The result of the rollback is ignored so that the caller sees the error that caused it.
    auto abandon = [&c](Error e) -> Status {
      (void)c.execute_batch("ROLLBACK");
      return fail(std::move(e));
    };
    const std::string model = embeddings::active_model_id();
    // `vectors` is one flat list over all entries, and `at` is where the current entry begins.
    // With entries of 4 and 2 questions, the second takes vectors 4 and 5. The list must therefore
    // hold one vector per question, in entry order.
    std::size_t at = 0;
    for (const FactQuestions& e : entries) {
      const std::string& chunk_id = batch[e.index].chunk_id;
      const std::span<const std::vector<float>> mine(vectors.data() + at, e.questions.size());
      at += e.questions.size();
      auto existing = key_texts(c, chunk_id);
      if (!existing) return abandon(existing.error());
      // A fact without keys has nothing to compare with or to number after, so its questions are
      // written as a complete set.
      if (existing->empty()) {
        auto n = replace_chunk_keys(c, chunk_id, e.questions, {mine.begin(), mine.end()});
        if (!n) return abandon(n.error());
        continue;
      }
      if (auto s = append_keys(c, chunk_id, existing->size(), *existing, e.questions, mine, model);
          !s)
        return abandon(s.error());
    }
    // A failed commit can leave the transaction open, and the next BEGIN on this connection would
    // then fail, so this path rolls back too.
    if (auto s = c.execute_batch("COMMIT"); !s) return abandon(s.error());
    return {};
  });
}

}  // namespace

Result<std::vector<std::string>> regen_targets(const std::filesystem::path& regressions_file) {
  auto text = util::read_file(regressions_file);
  if (!text) return fail(text.error());
  auto value = util::parse_json(*text);
  if (!value)
    return fail(value.error().context(fmt::format("parse {}", regressions_file.string())));
  // This check has to precede get_ref below, which throws when the value is not an array.
  if (!value->is_array())
    return fail(fmt::format("{}: expected a JSON array", regressions_file.string()));
  std::vector<std::string> ids =
      mem_health::still_failing_ids(value->get_ref<const nlohmann::json::array_t&>());
  // std::unique removes only neighbouring repeats, so the sort has to come first.
  std::ranges::sort(ids);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

Result<KeygenCounts> regen_confused_keys(db::Database& db,
                                         const config::memory_config::MemoryConfig& config,
                                         const std::vector<std::string>& chunk_ids) {
  // The switch and the provider are checked before the database is touched, so a skipped run does
  // not even create the key tables.
  if (!keygen_enabled()) {
    log("[keygen] regen skipped: disabled via ORV_KEYGEN_ENABLED");
    return KeygenCounts{};
  }
  const std::string provider = config::memory_config::extractor_provider(config);
  if (no_llm_provider(provider)) {
    log(fmt::format("[keygen] regen skipped: no LLM provider (effective='{}')", provider));
    return KeygenCounts{};
  }
  // The statements on memory_chunk_keys in store_batch cannot be prepared unless the table exists.
  if (auto s = ensure_key_tables_locked(db); !s) return fail(s.error());

  auto facts = visible_facts(db, chunk_ids);
  if (!facts) return fail(facts.error());
  if (facts->empty()) {
    log(fmt::format("[keygen] regen: none of the {} requested chunk(s) are visible",
                    chunk_ids.size()));
    return KeygenCounts{};
  }
  log(fmt::format("[keygen] regen: {} of {} requested chunk(s) resolved, provider='{}'",
                  facts->size(), chunk_ids.size(), provider));

  KeygenCounts counts;
  // The last batch may be smaller: 45 facts go out as 20, 20 and 5.
  for (std::size_t start = 0; start < facts->size(); start += kBatch) {
    const std::vector<FactItem> batch(
        facts->begin() + static_cast<std::ptrdiff_t>(start),
        facts->begin() + static_cast<std::ptrdiff_t>(std::min(start + kBatch, facts->size())));
    const std::string user = build_questions_prompt(batch);
    std::vector<FactQuestions> entries;
    // The plain call is made only when the structured one fails. A structured answer that arrives
    // but holds no usable entry is not asked for again; it ends in the skip below.
    if (auto value =
            call_lane_kept_alive(config, user, regen_system_prompt(), "keygen_questions")) {
      entries = parse_structured_keys(*value, batch.size());
    } else {
      if (env::is_set("DEBUG"))
        log(fmt::format("[keygen] regen structured lane unavailable ({}); salvage path",
                        value.error().chain()));
      auto answer = complete_kept_alive(config, user, regen_system_prompt());
      if (!answer) return fail(answer.error().context("regen llm_completion"));
      entries = parse_key_questions(*answer, batch.size());
    }
    // An unusable answer costs only its own batch, whereas a failed call, embedding or write ends
    // the run.
    if (entries.empty()) {
      log(fmt::format("[keygen] regen: batch produced no parseable questions — skipping {} fact(s)",
                      batch.size()));
      continue;
    }

    std::vector<std::string> texts;
    // The questions are laid end to end in entry order, which is the order store_batch relies on
    // when it hands out the vectors.
    for (const auto& e : entries) texts.insert(texts.end(), e.questions.begin(), e.questions.end());
    auto vectors = embed_key_texts(texts);
    if (!vectors) return fail(vectors.error().context("regen embed question keys"));
    if (auto s = store_batch(db, batch, entries, *vectors); !s)
      return fail(s.error().context("regen store question keys"));

    counts.facts += entries.size();
    counts.keys += texts.size();
    log(fmt::format("[keygen] regen: {} fact(s) re-keyed so far", counts.facts));
  }
  return counts;
}

}  // namespace orv::memory::keygen
