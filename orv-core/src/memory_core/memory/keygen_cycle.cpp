// One question key cycle and its tag pass.
#include "memory/keygen_cycle.h"

#include <fmt/format.h>

#include <set>

#include "channel/utf8.h"
#include "config/memory_config.h"
#include "db/database.h"
#include "db/question_keys.h"
#include "memory/keygen.h"
#include "memory/keygen_llm.h"
#include "memory/stderr_line.h"
#include "util/env.h"
#include "util/json_instances.h"

namespace orv::memory::keygen {

namespace {

// Self keys are ignored in the NOT EXISTS, so a fact that has only its provisional key is still
// selected. Untagged chunks are left out, which is why the tag pass runs earlier in the cycle.
// Texts of one or two characters after trimming are skipped.
constexpr std::string_view kSelectFacts =
    "SELECT mc.id, mc.text FROM memory_chunks mc WHERE mc.chunk_tag IS NOT NULL AND mc.archived = "
    "0 AND "
    "mc.invalid_at IS NULL AND length(trim(mc.text)) > 2 AND NOT EXISTS (SELECT 1 FROM "
    "memory_chunk_keys k "
    "WHERE k.chunk_id = mc.id AND k.kind != 'self') ORDER BY mc.created_at DESC LIMIT ?1";

// The join keeps only chunks whose path is a registered source and supplies the name shown with
// the passage. The column order id, text, name is relied on by position in
// `select_unkeyed_passages`.
constexpr std::string_view kSelectPassages =
    "SELECT mc.id, mc.text, s.display_name FROM memory_chunks mc JOIN memory_sources s ON "
    "s.source_key = "
    "mc.path WHERE mc.archived = 0 AND mc.invalid_at IS NULL AND mc.scope != 'doc:card' AND "
    "length(trim(mc.text)) > 2 AND NOT EXISTS (SELECT 1 FROM memory_chunk_keys k WHERE k.chunk_id "
    "= mc.id "
    "AND k.kind != 'self') ORDER BY mc.created_at DESC LIMIT ?1";

// Covers only imported and captured chunks; an untagged chunk from elsewhere is not classified.
// NULL and the empty string both count as untagged.
constexpr std::string_view kSelectUntagged =
    "SELECT mc.id, mc.text FROM memory_chunks mc WHERE (mc.chunk_tag IS NULL OR mc.chunk_tag = '') "
    "AND "
    "mc.archived = 0 AND mc.invalid_at IS NULL AND length(trim(mc.text)) > 2 AND (mc.path LIKE "
    "'memory/imports/%' OR mc.scope LIKE 'import:%' OR mc.scope LIKE 'capture:%') ORDER BY "
    "mc.created_at "
    "DESC LIMIT ?1";

// Tests again that the tag is empty, because another writer may have set one while the model was
// answering. That tag is kept and the row is not counted as changed.
constexpr std::string_view kSetTag =
    "UPDATE memory_chunks SET chunk_tag = ?2 WHERE id = ?1 AND (chunk_tag IS NULL OR chunk_tag = "
    "'')";

void log(std::string_view line) { write_stderr_line(line); }

// Every row of `sql` (bound to `limit`) as its text columns.
Result<std::vector<std::vector<std::string>>> select_rows(db::Database& db, std::string_view sql,
                                                          std::size_t limit, int columns) {
  return db.with([&](db::Connection& c) -> Result<std::vector<std::vector<std::string>>> {
    auto st = c.prepare(sql);
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, static_cast<std::int64_t>(limit)); !b) return fail(b.error());
    std::vector<std::vector<std::string>> rows;
    for (;;) {
      auto row = st->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      std::vector<std::string> cells;
      for (int i = 0; i < columns; ++i) {
        auto text = st->read_text(i);
        if (!text) return fail(text.error());
        cells.push_back(std::move(*text));
      }
      rows.push_back(std::move(cells));
    }
    return rows;
  });
}

Result<std::vector<FactItem>> select_facts(db::Database& db, std::string_view sql,
                                           std::size_t limit) {
  auto rows = select_rows(db, sql, limit, 2);
  if (!rows) return fail(rows.error());
  std::vector<FactItem> out;
  for (auto& r : *rows) out.push_back({std::move(r[0]), std::move(r[1])});
  return out;
}

// The entries of the LLM's answer about `n` items: the structured lane
// first, the plain completion when it is unavailable.
Result<std::vector<FactQuestions>> ask_for_keys(const MemoryConfig& config, std::string_view user,
                                                std::string_view system, std::size_t n) {
  auto value = call_lane_kept_alive(config, user, system, "keygen_questions");
  if (value) {
    // A lane that answers is final even when it yields no entries: the empty list is returned as a
    // success without trying the plain completion, and `run_keygen_cycle` turns it into an error.
    auto entries = parse_structured_keys(*value, n);
    log(fmt::format("[keygen] structured lane returned {} fact(s)", entries.size()));
    return entries;
  }
  if (env::is_set("DEBUG"))
    log(fmt::format("[keygen] structured lane unavailable ({}); using salvage path",
                    value.error().chain()));
  auto answer = complete_kept_alive(config, user, system);
  if (!answer) return fail(answer.error().context("keygen llm_completion"));
  auto entries = parse_key_questions(*answer, n);
  log(fmt::format("[keygen] LLM returned {} chars → {} parsed fact(s)", answer->size(),
                  entries.size()));
  // Here an empty result is an error at once, and the message quotes the first 200 characters of
  // the answer to show what could not be parsed. The cut is made on whole characters, so the
  // quoted text is not split inside one.
  if (entries.empty())
    return fail(fmt::format("keygen: no parseable questions in LLM output ({} chars): {}",
                            answer->size(), channel::first_scalars_view(*answer, 200)));
  return entries;
}

}  // namespace

Result<std::vector<FactItem>> select_unkeyed_facts(db::Database& db, std::size_t limit) {
  auto facts = select_facts(db, kSelectFacts, limit);
  if (!facts) return fail(facts.error().context("select unkeyed chunks"));
  return facts;
}

Result<std::vector<DocPassage>> select_unkeyed_passages(db::Database& db, std::size_t limit) {
  auto rows = select_rows(db, kSelectPassages, limit, 3);
  if (!rows) return fail(rows.error().context("select unkeyed document chunks"));
  std::vector<DocPassage> out;
  for (auto& r : *rows) out.push_back({std::move(r[0]), std::move(r[1]), std::move(r[2])});
  return out;
}

// Returns nothing on purpose of its contract: a failure is logged and the cycle goes on to the
// keys, while the facts left untagged can be picked up by the next cycle.
void classify_untagged(db::Database& db, const MemoryConfig& config) {
  auto non_fatal = [](const Error& e) {
    log(fmt::format("[keygen] tag-classify non-fatal: {}", e.chain()));
  };
  auto facts = select_facts(db, kSelectUntagged, max_per_cycle());
  if (!facts) return non_fatal(facts.error().context("select untagged fact chunks"));
  if (facts->empty()) return;
  log(fmt::format("[keygen] tag-classify: {} untagged fact(s), calling LLM…", facts->size()));

  // The user prompt is built by the same function as for questions; the system prompt alone makes
  // this a tagging request.
  const std::string user = build_questions_prompt(*facts);
  std::vector<TagAssignment> assignments;
  if (auto value = call_lane_kept_alive(config, user, tag_system_prompt(), "tag_classify")) {
    assignments = tag_assignments(*value, facts->size());
  } else {
    if (env::is_set("DEBUG"))
      log(fmt::format("[keygen] tag-classify structured lane unavailable ({}); salvage path",
                      value.error().chain()));
    auto answer = complete_kept_alive(config, user, tag_system_prompt());
    if (!answer) return non_fatal(answer.error().context("tag-classify llm_completion"));
    assignments = tag_assignments_from_text(*answer, facts->size());
  }
  if (assignments.empty()) {
    log("[keygen] tag-classify: no valid assignments parsed (facts stay untagged for next cycle)");
    return;
  }

  // No transaction: each update stands alone, and those before a failure stay.
  auto tagged = db.with([&](db::Connection& c) -> Result<std::int64_t> {
    std::int64_t changed = 0;
    for (const TagAssignment& a : assignments) {
      // `a.index` is a position in `facts`, counted from 0 in the order the prompt was built from,
      // so the list must not be reordered between the prompt and this loop.
      auto n = c.execute(kSetTag, (*facts)[a.index].chunk_id, a.tag);
      if (!n) return fail(n.error());
      // Adds the rows really changed, so three assignments of which one chunk was tagged meanwhile
      // give 2.
      changed += *n;
    }
    return changed;
  });
  if (!tagged) return non_fatal(tagged.error());
  log(fmt::format("[keygen] tag-classify: {} fact(s) tagged", *tagged));
}

Result<KeygenCounts> run_keygen_cycle(db::Database& db, const MemoryConfig& config) {
  // A switched-off cycle and a missing provider are normal outcomes: they return zero counts, not
  // an error, before the database is touched.
  if (!keygen_enabled()) {
    log("[keygen] skipped: disabled via ORV_KEYGEN_ENABLED");
    return KeygenCounts{};
  }
  const std::string provider = config::memory_config::extractor_provider(config);
  if (no_llm_provider(provider)) {
    log(fmt::format("[keygen] skipped: no LLM provider (effective='{}')", provider));
    return KeygenCounts{};
  }
  // Needed before the selects below, which name `memory_chunk_keys` and would fail to prepare if
  // it were missing.
  if (auto s = ensure_key_tables_locked(db); !s) return fail(s.error());

  // Comes before the fact selection so that a chunk tagged now can get its keys in this same
  // cycle.
  classify_untagged(db, config);

  const std::size_t limit = max_per_cycle();
  auto passages = select_unkeyed_passages(db, limit);
  if (!passages) return fail(passages.error());

  std::vector<std::string> chunk_ids;
  std::string user;
  std::string_view system;
  // One cycle handles either passages or facts, and passages go first. With a cap of 10, 25
  // waiting passages and each one answered, three cycles go to documents before facts get a turn.
  if (!passages->empty()) {
    log(fmt::format("[keygen] {} unkeyed document passage(s) — using the document prompt",
                    passages->size()));
    // The ids are kept in prompt order, because the answer refers to items by position and
    // `e.index` is turned back into a chunk id through this list.
    for (const auto& p : *passages) chunk_ids.push_back(p.chunk_id);
    user = build_passages_prompt(*passages);
    system = document_system_prompt();
  } else {
    auto facts = select_unkeyed_facts(db, limit);
    if (!facts) return fail(facts.error());
    if (facts->empty()) {
      log(fmt::format("[keygen] no unkeyed facts or documents selected (provider='{}')", provider));
      return KeygenCounts{};
    }
    for (const auto& f : *facts) chunk_ids.push_back(f.chunk_id);
    user = build_questions_prompt(*facts);
    system = fact_system_prompt();
  }
  log(fmt::format("[keygen] selected {} item(s), provider='{}', calling LLM…", chunk_ids.size(),
                  provider));

  auto entries = ask_for_keys(config, user, system, chunk_ids.size());
  if (!entries) return fail(entries.error());
  if (entries->empty()) return fail("keygen: structured lane returned zero usable facts");

  // The same questions are held in two shapes: `pairs` is the flat list that gives the embedding
  // order, `keys` groups them by chunk for storing. Entries with two questions for item 0 and one
  // for item 2 give three pairs and two groups.
  db::KeysByChunk keys;
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const FactQuestions& e : *entries) {
    for (const std::string& q : e.questions) {
      pairs.emplace_back(chunk_ids[e.index], q);
      keys[chunk_ids[e.index]].push_back(q);
    }
  }
  std::vector<std::string> texts;
  texts.reserve(pairs.size());
  for (const auto& p : pairs) texts.push_back(p.second);
  auto vectors = embed_key_texts(texts);
  if (!vectors) return fail(vectors.error().context("embed question keys"));

  db::KeyEmbeddings embedded;
  // Looked up by chunk id and question text together, so the same question on two chunks has an
  // entry for each.
  for (std::size_t i = 0; i < pairs.size(); ++i) embedded.emplace(pairs[i], (*vectors)[i]);
  // `replace_chunk_keys` is passed in as the writer and clears a chunk's earlier keys, so the
  // provisional self key gives way to the new ones.
  if (auto s = db::store_question_keys(db, keys, embedded, replace_chunk_keys); !s)
    return fail(s.error().context("store question keys"));

  // The answer may contain several entries for one chunk, so chunks are counted through a set.
  // Three questions over two chunks are reported as 2 and 3.
  std::set<std::string> distinct;
  for (const auto& p : pairs) distinct.insert(p.first);
  return KeygenCounts{distinct.size(), pairs.size()};
}

}  // namespace orv::memory::keygen
