// The prompt-targeted selection: topic lane, vector lane, profile lines.
#include "prompt_select/select_prompt.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "daemon_search/search_rows.h"
#include "daemon_search/search_via_daemon.h"
#include "db/database.h"
#include "inject_select/prompt_terms.h"
#include "inject_select/subquestion_jobs.h"
#include "memory_render/profile_store.h"
#include "prompt_select/text_cut.h"
#include "prompt_select/topic_lookup.h"
#include "util/env.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::prompt_select {
namespace {

using daemon_search::LabelRegistry;
using daemon_search::SearchRows;
using Table = std::map<std::string, std::vector<InjectCandidate>>;

constexpr std::size_t kSubquestionRows = 25;
// These limits shorten only the explain output; the selected memories keep their full text.
constexpr std::size_t kExplainEntryChars = 72;
constexpr std::size_t kExplainPoolChars = 64;
constexpr std::size_t kExplainPoolRows = 14;

// Guards g_prefix, which set_inject_scope_prefix writes and inject_scope_prefix reads.
std::mutex g_prefix_mutex;
std::optional<std::string> g_prefix;

// One text offered by the topic or vector leg, noted before duplicates are merged, so the dump can
// show which ones did not last.
struct ExplainEntry {
  std::string_view kind;  // "topic" or "vector"
  double score = -1;      // vector entries carry none
  std::string text;
};

// Returns a reference to the caller's config when one is given, so that config must outlive the
// selection. A null pointer means the process-wide one.
const InjectConfig& config_of(const SelectionSetup& setup) {
  return setup.config ? *setup.config : inject_select::inject_config();
}

// Only the exact value "1" turns the dump on.
bool explaining() { return env::get("ORV_INJECT_EXPLAIN") == "1"; }

daemon_search::SearchRequest subquestion_request(const inject_select::RowSearchQuery& q,
                                                 const std::filesystem::path& memory_db) {
  daemon_search::SearchRequest request;
  request.query = q.query;
  request.limit = q.top_k;
  request.memory_db = memory_db;
  request.fast = q.fast;
  request.include_archived = q.include_archived;
  request.as_of = q.as_of;
  return request;
}

// The candidates of one search's rows: labels recorded first, then the
// scope prefix applied, then each row made a candidate in order.
std::vector<InjectCandidate> row_candidates(SearchRows rows, LabelRegistry& labels,
                                            const std::optional<std::string>& prefix) {
  daemon_search::label_live_rows(labels, rows);
  if (prefix) inject_select::retain_scope_prefix(rows, *prefix);
  std::vector<InjectCandidate> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(daemon_search::row_to_inject_candidate(row));
  return out;
}

// One sub-question's search as its job runs it, made candidates; a failed
// search gives none.
std::vector<InjectCandidate> searched_candidates(const inject_select::RowSearchQuery& q,
                                                 const SelectionSetup& setup,
                                                 const std::filesystem::path& memory_db, LabelRegistry& labels) {
  // Needs setup.search to hold a function. select_prompt_memories fills in the daemon search when
  // the caller left it empty.
  auto rows = setup.search(subquestion_request(q, memory_db));
  if (!rows) return {};
  return row_candidates(*std::move(rows), labels, setup.scope_prefix);
}

// Every sub-question searched on its own thread, its candidates made on
// that thread. A question whose thread could not start is missing from the
// table and left to the vector leg.
Table prefetch(const std::vector<std::string>& questions, const SelectionSetup& setup,
               const std::filesystem::path& memory_db, LabelRegistry& labels) {
  std::mutex mutex;
  Table table;
  // The callback hands its result over through the table and returns empty rows, since the value
  // of the run is thrown away below. A failed search still stores an empty list, so the vector leg
  // finds the question and does not search it again.
  const inject_select::RowSearch search =
      [&](const inject_select::RowSearchQuery& q) -> Result<daemon_search::SearchRows> {
    auto list = searched_candidates(q, setup, memory_db, labels);
    // The search itself runs before the lock is taken, so the jobs wait for each other only while
    // storing their lists.
    std::lock_guard lock(mutex);
    table.emplace(q.query, std::move(list));
    return daemon_search::SearchRows{};
  };
  try {
    (void)inject_select::run_subquestion_jobs(questions, memory_db, search, std::nullopt);
  } catch (const std::system_error&) {
  }
  // The table is read here without the lock, so the jobs must have finished by the time the run
  // returns or throws.
  return table;
}

// Finds memories by topic words instead of by search. Each step that fails or finds nothing
// returns an empty list, and the selection goes on with the vector leg.
std::vector<InjectCandidate> topic_leg(std::string_view prompt, const std::filesystem::path& memory_db,
                                       const SelectionSetup& setup, std::size_t cap, LabelRegistry& labels) {
  const InjectConfig& config = config_of(setup);
  const std::string normalized = normalize_prompt_words(prompt, config.synonyms);
  // The blanks on both sides make these whole-word tests, so "mythology" does not count as "my". A
  // prompt with neither word skips the database altogether.
  if (normalized.find(" my ") == std::string::npos && normalized.find(" our ") == std::string::npos) return {};
  const std::vector<SynonymCluster> clusters = matched_clusters(normalized, config.synonyms);
  if (clusters.empty()) return {};

  TopicQuery query;
  for (const SynonymCluster& cluster : clusters) query.topic_words.push_back(cluster.canonical);
  query.like_patterns = topic_like_patterns(clusters);
  // One placeholder per configured tag; the count has to match the tags bound from the same
  // config.
  query.tag_placeholders = tag_placeholders(config.topic_tags.size());
  // The query only points at the config and the label registry, and both outlive the lookup below.
  query.config = &config;
  query.labels = &labels;

  auto db = daemon_search::memory_db_for_reads(memory_db);
  if (!db) return {};
  auto found = topic_key_lookup(**db, query);
  if (!found) return {};
  std::vector<InjectCandidate> candidates = *std::move(found);
  // The prefix is applied before selection, so a memory outside the scope can neither take one of
  // the cap places nor set the top score that the gap is measured from.
  if (setup.scope_prefix)
    std::erase_if(candidates,
                  [&](const InjectCandidate& c) { return !c.chunk_scope.starts_with(*setup.scope_prefix); });
  return inject_select::select_memories(std::move(candidates), config.floor, config.gap, cap);
}

// A profile line without its lead-in of blanks, dashes and bullets.
std::string profile_line(std::string_view line) {
  // Markers are peeled off one at a time, so a mixed lead-in such as "- - tea" becomes "tea". The
  // bullet takes three bytes in UTF-8, hence the 3; removing fewer would leave a broken character.
  for (;;) {
    if (line.starts_with(' ') || line.starts_with('-')) line.remove_prefix(1);
    else if (line.starts_with("\u2022")) line.remove_prefix(3);
    else break;
  }
  return std::string(util::trim(line));
}

// Adds the stored profile line by line through the same deny and duplicate checks as the other
// legs. A missing database or profile adds nothing.
void profile_leg(const std::filesystem::path& memory_db, const InjectConfig& config, Selected& selected) {
  auto db = daemon_search::memory_db_for_reads(memory_db);
  if (!db) return;
  auto stored = memory::reflection::load_profile(**db);
  if (!stored) return;
  // A view into the stored profile, which next_line shortens with each call; that is what ends the
  // loop.
  std::string_view rest = stored->profile;
  while (!rest.empty()) {
    const std::string line = profile_line(util::next_line(rest));
    if (line.empty()) continue;
    // Once the list is full, later lines are still read but no longer added, and they cannot
    // replace a similar text already kept.
    if (selected.texts.size() < config.max_total) add_memory_text(line, selected, config);
  }
}

bool is_result(const std::vector<std::string>& results, std::string_view text) {
  return std::ranges::find(results, text) != results.end();
}

// Takes the pool by value because it sorts it. The entries stay in the order in which they were
// offered.
std::string explain_dump(std::string_view prompt, std::size_t subs, std::size_t cap, const InjectConfig& config,
                         const std::vector<ExplainEntry>& entries, std::vector<InjectCandidate> pool,
                         const std::vector<std::string>& results) {
  std::string out;
  out += fmt::format("[inject-explain] query: {}\n", prompt);
  out += fmt::format("[inject-explain] subs: {}  topic_cap: {}  max_total: {}  floor: {}  gap: {}\n", subs, cap,
                     config.max_total, config.floor, config.gap);
  std::size_t from_topic = 0;
  for (const ExplainEntry& e : entries) {
    // The text must match a result exactly, so "merged" also covers a text that was denied or gave
    // way to a preferred near duplicate.
    const bool kept = is_result(results, e.text);
    if (kept && e.kind == "topic") ++from_topic;
    out += fmt::format("[inject-explain]   {:<6} {} {} {}\n", e.kind,
                       e.score < 0 ? std::string("  n/a") : fmt::format("{:.3f}", e.score),
                       kept ? "KEPT   " : "merged ", first_chars(e.text, kExplainEntryChars));
  }
  if (!pool.empty()) {
    const double top = std::ranges::max(pool, {}, &InjectCandidate::score).score;
    out += fmt::format("[inject-explain] --- pool as the floor/gap saw it ({} candidates, top={:.3f}) ---\n",
                       pool.size(), top);
    // A stable sort leaves candidates of equal score in the order in which they were collected.
    std::ranges::stable_sort(pool, std::ranges::greater{}, &InjectCandidate::score);
    for (std::size_t i = 0; i < pool.size() && i < kExplainPoolRows; ++i) {
      const InjectCandidate& c = pool[i];
      // With floor 0.5, gap 0.2 and top 0.9, a score of 0.45 is cut by the floor, 0.65 by the gap
      // because it is under 0.7, and 0.75 survives. The floor is tested first, so it is named when
      // both apply.
      const char* verdict = c.score < config.floor ? "CUT floor" : c.score < top - config.gap ? "CUT gap  " : "survives ";
      out += fmt::format("[inject-explain]   {:.3f} {} {}\n", c.score, verdict, first_chars(c.text, kExplainPoolChars));
    }
  }
  const std::size_t n = results.size();
  // Two topic entries with the same text both count as kept, so from_topic can exceed n; the guard
  // stops the unsigned subtraction from wrapping.
  out += fmt::format("[inject-explain] {} injected \u2014 {} from the topic leg, {} from the vector leg\n", n,
                     from_topic, n > from_topic ? n - from_topic : 0);
  return out;
}

}  // namespace

// The first call wins: later ones return false and change nothing. An empty string counts as set
// too, and since the profile leg tests only whether a prefix is present, it would turn that leg
// off.
bool set_inject_scope_prefix(std::string prefix) {
  std::lock_guard lock(g_prefix_mutex);
  if (g_prefix) return false;
  g_prefix = std::move(prefix);
  return true;
}

std::optional<std::string> inject_scope_prefix() {
  // The value is copied while the lock is held, so the caller never holds a reference to the
  // shared string.
  std::lock_guard lock(g_prefix_mutex);
  return g_prefix;
}

// Takes the scope prefix as it is now; a prefix set later does not reach a setup already made.
SelectionSetup SelectionSetup::from_process() {
  return {.config = &inject_select::inject_config(),
          .search = daemon_search::search_via_daemon,
          .scope_prefix = inject_scope_prefix()};
}

bool text_is_denied(std::string_view text, const InjectConfig& config) {
  const std::string lowered = util::to_lower(text);
  return std::ranges::any_of(config.deny_patterns, [&](const std::string& pattern) {
    // Matches anywhere in the text, ignoring case. Empty patterns are skipped because find reports
    // an empty string as present in every text, which would deny them all.
    return !pattern.empty() && lowered.find(util::to_lower(pattern)) != std::string::npos;
  });
}

bool prompt_wants_profile(std::string_view prompt, const InjectConfig& config) {
  const std::string lowered = util::to_lower(prompt);
  return std::ranges::any_of(config.profile_triggers, [&](const std::string& trigger) {
    // This is a substring test as well, so a trigger also fires inside a longer word.
    return lowered.find(util::to_lower(trigger)) != std::string::npos;
  });
}

std::size_t topic_cap(std::size_t sub_questions, const InjectConfig& config) {
  std::size_t cap = config.max_total;
  // Leaves one place per sub-question for the vector leg: with max_total 8 and 3 sub-questions the
  // cap is 5. With 10 sub-questions it would fall to 0, and the line below lifts it to
  // max_per_sub.
  if (sub_questions >= 2) cap = cap > sub_questions ? cap - sub_questions : 0;
  return std::max<std::size_t>(cap, config.max_per_sub);
}

// The one way into the selection for all three legs. It does not check max_total, so callers that
// must respect the limit test it before calling.
void add_memory_text(const std::string& text, Selected& selected, const InjectConfig& config) {
  if (text_is_denied(text, config)) return;
  for (std::string& kept : selected.texts)
    if (inject_select::near_duplicate(kept, text)) {
      // The better wording takes over the place of the kept one, so the order and the number of
      // texts stay the same.
      if (inject_select::prefer_text(kept, text)) kept = text;
      return;
    }
  // Can still catch a repeat after the loop above: when a kept text has been replaced by a better
  // one, its first wording is no longer in texts but remains in seen.
  if (!selected.seen.insert(util::to_lower(text)).second) return;
  selected.texts.push_back(text);
}

// Gathers candidates for each sub-question, applies floor and gap to each list separately, and
// merges the picks. It returns bare texts without labels.
std::vector<std::string> vector_leg(const VectorLegContext& context) {
  const SelectionSetup& setup = *context.setup;
  const InjectConfig& config = config_of(setup);
  const std::vector<std::string> questions = inject_select::prompt_terms(context.prompt);

  auto candidates_of = [&](const std::string& q) {
    std::vector<InjectCandidate> list;
    // A prefetched list is used first, then the caller's rows if the question is the whole prompt,
    // and only then a new search. The last case covers a sub-question whose thread did not start.
    if (context.prefetched && context.prefetched->contains(q)) {
      list = context.prefetched->at(q);
    } else if (context.precomputed && q == util::trim(context.prompt)) {
      // The rows are passed by value, so labelling and scope filtering work on a copy and the
      // caller's rows stay as they were.
      list = row_candidates(*context.precomputed, *context.labels, setup.scope_prefix);
    } else {
      inject_select::RowSearchQuery query;
      query.query = q;
      list = searched_candidates(query, setup, context.memory_db, *context.labels);
    }
    // Collected before the floor and gap are applied, so the dump can also show what was cut.
    if (context.explain_pool) context.explain_pool->insert(context.explain_pool->end(), list.begin(), list.end());
    return list;
  };
  auto texts_of = [](const std::vector<InjectCandidate>& picks) {
    std::vector<std::string> out;
    for (const InjectCandidate& c : picks) out.push_back(c.text);
    return out;
  };

  // With a single question there is nothing to share out, so the limit is max_items and no merge
  // is needed. If the prompt gave no terms, the prompt itself is the question.
  if (questions.size() < 2)
    return texts_of(inject_select::select_memories(candidates_of(questions.empty() ? context.prompt : questions[0]),
                                                   config.floor, config.gap, config.max_items));

  std::vector<std::vector<std::string>> picks;
  std::size_t longest = 0;
  for (const std::string& q : questions) {
    picks.push_back(texts_of(inject_select::select_memories(candidates_of(q), config.floor, config.gap,
                                                            config.max_per_sub)));
    longest = std::max(longest, picks.back().size());
  }
  std::vector<std::string> merged;
  // Takes the best pick of each question, then the second of each, and so on. Picks a1, a2 and b1
  // merge as a1, b1, a2, so one question with many hits cannot crowd out the others when max_total
  // is reached.
  for (std::size_t rank = 0; rank < longest; ++rank)
    for (const auto& list : picks) {
      if (rank >= list.size()) continue;
      const std::string& text = list[rank];
      auto twin = std::ranges::find_if(merged, [&](const std::string& m) { return inject_select::near_duplicate(m, text); });
      if (twin != merged.end()) {
        // A near duplicate uses up no place; at most it improves the wording of the text already
        // merged.
        if (inject_select::prefer_text(*twin, text)) *twin = text;
        continue;
      }
      merged.push_back(text);
      if (merged.size() >= config.max_total) return merged;
    }
  return merged;
}

std::vector<std::string> select_prompt_memories(const std::filesystem::path& memory_db, std::string_view prompt,
                                                const daemon_search::SearchRows* precomputed) {
  return select_prompt_memories(memory_db, prompt, precomputed, SelectionSetup::from_process());
}

std::vector<std::string> select_prompt_memories(const std::filesystem::path& memory_db, std::string_view prompt,
                                                const daemon_search::SearchRows* precomputed,
                                                const SelectionSetup& given) {
  SelectionSetup setup = given;
  // Done on a local copy, so the caller's setup is not changed.
  if (!setup.search) setup.search = daemon_search::search_via_daemon;
  const InjectConfig& config = config_of(setup);
  const bool explain = explaining();

  // Shared by the topic and vector legs, so the last step can look up a label whichever leg found
  // the text.
  LabelRegistry labels;
  Selected selected;
  std::vector<ExplainEntry> entries;
  std::vector<InjectCandidate> pool;

  const std::vector<std::string> questions = inject_select::prompt_terms(prompt);
  const std::size_t subs = questions.size();
  const std::size_t cap = topic_cap(subs, config);

  // Topic picks go in first, so they lead the output and the vector texts fill the places left.
  for (InjectCandidate& pick : topic_leg(prompt, memory_db, setup, cap, labels)) {
    if (explain) entries.push_back({"topic", pick.score, pick.text});
    add_memory_text(pick.text, selected, config);
  }

  // With fewer than two questions the table stays empty, and the vector leg uses the given rows or
  // searches on this thread. The table must stay alive while context points to it.
  const Table prefetched = subs >= 2 ? prefetch(questions, setup, memory_db, labels) : Table{};
  VectorLegContext context{.setup = &setup,
                           .memory_db = memory_db,
                           .prompt = std::string(prompt),
                           .precomputed = precomputed,
                           .labels = &labels,
                           .prefetched = &prefetched,
                           .explain_pool = explain ? &pool : nullptr};
  for (const std::string& text : vector_leg(context)) {
    // Texts past the limit are not even offered, so they do not appear among the explain entries
    // either.
    if (selected.texts.size() >= config.max_total) break;
    if (explain) entries.push_back({"vector", -1, text});
    add_memory_text(text, selected, config);
  }

  // Profile lines carry no scope that could be compared with a prefix, so they are added only when
  // none is set.
  if (prompt_wants_profile(prompt, config) && !setup.scope_prefix) profile_leg(memory_db, config, selected);

  if (explain) fmt::print(stderr, "{}", explain_dump(prompt, subs, cap, config, entries, std::move(pool), selected.texts));

  // Labels are put on last because the duplicate and deny checks compare the bare text. The lookup
  // is by exact text, and a text with no recorded label goes out unchanged.
  const auto prefixes = labels.snapshot();
  std::vector<std::string> out;
  out.reserve(selected.texts.size());
  for (const std::string& text : selected.texts) {
    auto it = prefixes.find(text);
    out.push_back(it == prefixes.end() ? text : it->second + text);
  }
  return out;
}

}  // namespace orv::prompt_select
