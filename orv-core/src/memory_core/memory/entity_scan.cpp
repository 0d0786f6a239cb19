// The entity scan: candidates, merges, the capped judge and the rebuild.
#include "memory/entity_scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numeric>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "config/memory_config.h"
#include "db/database.h"
#include "db/record_transaction.h"
#include "memory/entity_services.h"
#include "memory/entity_tables.h"
#include "memory/stderr_line.h"
#include "tokenizer/regex.h"
#include "tokenizer/unicode.h"
#include "util/progress.h"
#include "util/text.h"

namespace orv::memory::entities {
namespace {

// Names found in unarchived chunks are grouped into entities, and the alias and mention tables are
// rewritten from the result. `scan` collects candidates by alias key, drops the infrequent ones
// and sorts the remaining keys; from then on a candidate is known by its position in that list. A
// union-find over the positions gathers merges from earlier entities, then from shared name
// tokens, then from the judge's verdicts. `rebuild` turns the resulting groups into rows inside
// one write transaction. Several maps hold views into the keys and the candidate table, so neither
// may change once the grouping has begun.
constexpr std::size_t kProgressEvery = 512;

// Union-find over candidate positions, with path halving.
class Forest {
 public:
  explicit Forest(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), 0); }
  // Finding also rewrites parents, pointing visited nodes at their grandparents, so even a lookup
  // needs a mutable forest. `x` must be below the size given at construction.
  std::size_t find(std::size_t x) {
    while (parent_[x] != x) {
      parent_[x] = parent_[parent_[x]];
      x = parent_[x];
    }
    return x;
  }
  // Joins are transitive and cannot be undone: joining A with B and B with C also puts A with C.
  // Which root survives has no meaning, so callers only compare roots or group by them.
  void join(std::size_t x, std::size_t y) {
    const std::size_t rx = find(x);
    const std::size_t ry = find(y);
    if (rx != ry) parent_[rx] = ry;
  }

 private:
  std::vector<std::size_t> parent_;
};

// Whether a non-ASCII run of letters and digits is written in lower case.
bool lower_case_run(std::string_view run) {
  // Compiled once, on first use. The pattern is a constant, so a compile failure cannot come from
  // input and ends the process.
  static const tokenizer::Regex pattern = [] {
    auto r = tokenizer::Regex::compile(R"(\A(?:[0-9]|\p{Lowercase})+\z)");
    if (!r) {
      std::fprintf(stderr, "lower-case word regex: %s\n", r.error().message().c_str());
      std::abort();
    }
    return *r;
  }();
  // The anchors make the search a test of the whole run: "élan" passes and "Élan" does not.
  // Letters of scripts without case are not lower case either, so such words fail.
  return pattern.search(run).has_value();
}

// Adds the words of `text` written wholly in lower case (ASCII letters and
// digits, or non-ASCII lower-case letters), longer than 3 bytes.
void add_lower_case_words(std::string_view text, std::unordered_set<std::string>& vocabulary) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    std::size_t end = i;
    bool ascii = true;
    bool lower_ascii = true;
    for (;;) {
      if (end >= text.size()) break;
      std::size_t next = end;
      // Decodes one code point and moves `next` past it. `end` follows only when the character
      // belongs to the word, so it never lands inside a multi-byte character.
      const char32_t cp = tokenizer::unicode::next(text, next);
      if (!tokenizer::unicode::is_alphanumeric(cp)) break;
      if (cp >= 0x80) {
        ascii = false;
      } else if (!((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9'))) {
        // One ASCII capital disqualifies the word, but the loop still runs to the word's end, so
        // that its tail is not taken for a word of its own.
        lower_ascii = false;
      }
      end = next;
    }
    if (end == start) {
      // Steps over one separator; without this `i` would stay put and the outer loop would never
      // end.
      tokenizer::unicode::next(text, i);  // a separator
      continue;
    }
    i = end;
    // The length is in bytes: "the" (3) is dropped, while "acme" and "für" (both 4) are kept. The
    // surname check in `rebuild` uses the same limit.
    if (end - start <= 3 || !lower_ascii) continue;
    const std::string_view run = text.substr(start, end - start);
    // A pure ASCII run has already been proved lower case by the loop, so the regex is spent only
    // on runs with other letters.
    if (ascii || lower_case_run(run)) vocabulary.emplace(run);
  }
}

// Steps a statement bound anew with `args` to its end.
template <class... Args>
Status run(db::Statement& st, const Args&... args) {
  (void)st.reset();
  // SQLite refuses new bindings on a statement that is still being stepped, which is why the reset
  // comes first.
  if (auto b = st.bind_all(args...); !b) return b;
  for (;;) {
    auto row = st.step();
    if (!row) return fail(row.error());
    if (!*row) return {};
  }
}

// The sorted, distinct name tokens of a key.
std::vector<std::string> token_set(std::string_view text) {
  // Sorting is what std::includes requires later, and removing repeats makes the set size count
  // distinct tokens: b, a, b becomes a, b with size 2.
  std::vector<std::string> tokens = name_tokens(text);
  std::sort(tokens.begin(), tokens.end());
  tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
  return tokens;
}

// Joins every two candidates when the smaller token set (of at least two
// tokens) lies wholly in the other. Each set of two or more tokens looks up
// the candidates holding its rarest token, which finds the same pairs as
// comparing every two.
void merge_by_tokens(std::span<const std::string> keys, Forest& forest) {
  std::vector<std::vector<std::string>> sets(keys.size());
  std::unordered_map<std::string, std::vector<std::size_t>> holders;
  for (std::size_t p = 0; p < keys.size(); ++p) {
    sets[p] = token_set(keys[p]);
    for (const std::string& t : sets[p]) holders[t].push_back(p);
  }
  for (std::size_t p = 0; p < keys.size(); ++p) {
    const auto& mine = sets[p];
    // A single token is too weak to merge on: a bare surname would otherwise join every full name
    // containing it, and through it those names with each other.
    if (mine.size() < 2) continue;
    const std::vector<std::size_t>* rarest = nullptr;
    for (const std::string& t : mine) {
      const auto& h = holders[t];
      // A set that contains all of these tokens also contains the rarest, so its holders are the
      // only possible matches. If one token has 40 holders and the other 2, just the 2 are
      // compared.
      if (!rarest || h.size() < rarest->size()) rarest = &h;
    }
    for (std::size_t q : *rarest) {
      // A smaller set cannot contain this one. Sets of equal size meet from both sides, and the
      // second join changes nothing.
      if (q == p || sets[q].size() < mine.size()) continue;
      if (std::includes(sets[q].begin(), sets[q].end(), mine.begin(), mine.end()))
        forest.join(p, q);
    }
    if (p % kProgressEvery == 0) util::mark_progress();
  }
}

// Alias rows of the previous rebuild that were seen in text: key and
// entity id. Rows that cannot be read are left out.
Result<std::vector<std::pair<std::string, std::int64_t>>> previous_aliases(db::Connection& c) {
  // Derived surnames are left out because they were inferred and not read in text; they must
  // neither carry an entity id forward nor hold a group together.
  auto st = c.prepare("SELECT alias_key, entity_id FROM memory_entity_aliases WHERE derived = 0");
  if (!st) return fail(st.error());
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto key = st->read_text(0);
    auto id = st->read_int(1);
    if (key && id) out.emplace_back(std::move(*key), *id);
  }
  return out;
}

// The pairs to put before the judge: co-mentioned candidates in pair
// order, leaving out judged pairs, pairs already joined and pairs of two
// organisations, at most `cap`.
std::vector<std::pair<std::size_t, std::size_t>> pairs_to_ask(std::span<const std::string> keys,
                                                              const CandidateMap& table,
                                                              Forest& forest,
                                                              const std::set<KeyPair>& judged,
                                                              std::uint64_t cap) {
  // The keys are views into the candidate table's chunk ids, so the table must stay unchanged
  // while this map lives.
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_chunk;
  for (std::size_t p = 0; p < keys.size(); ++p)
    for (const std::string& chunk : table.at(keys[p]).chunk_ids) by_chunk[chunk].push_back(p);
  // Two candidates that share several chunks would come up once per chunk; the set, with the
  // smaller position first, keeps one copy.
  std::set<std::pair<std::size_t, std::size_t>> distinct;
  for (const auto& [chunk, positions] : by_chunk)
    for (std::size_t i = 0; i < positions.size(); ++i)
      for (std::size_t j = i + 1; j < positions.size(); ++j)
        distinct.emplace(std::min(positions[i], positions[j]),
                         std::max(positions[i], positions[j]));
  std::vector<std::pair<std::size_t, std::size_t>> sorted(distinct.begin(), distinct.end());
  // Makes the order depend on the names alone, so that the cap cuts at the same place whatever
  // order the hash map was walked in.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](const auto& a, const auto& b) { return pair_order(keys, a, b); });
  std::vector<std::pair<std::size_t, std::size_t>> ask;
  for (const auto& [p, q] : sorted) {
    // Only pairs that will be asked count towards the cap. Skipped pairs use none of it, so later
    // scans move on to pairs further down the list.
    if (ask.size() >= cap) break;
    // The two keys are put in a fixed order before the lookup, so a verdict is found whichever of
    // them comes first here.
    if (judged.contains(ordered_keys(keys[p], keys[q]))) continue;
    // Besides merged pairs, this drops a candidate paired with itself, which would arise if one
    // chunk were listed twice for it.
    if (forest.find(p) == forest.find(q)) continue;
    if (table.at(keys[p]).kind == "org" && table.at(keys[q]).kind == "org") continue;
    ask.emplace_back(p, q);
  }
  return ask;
}

// Asks the judge, stores its verdicts and joins the pairs it called the
// same. A failing judge is printed and leaves the merges as they are; a
// failing verdict write ends the scan.
Status judge_pairs(db::Connection& c, std::span<const std::string> keys, const CandidateMap& table,
                   Forest& forest, std::uint64_t cap, const AliasJudge& judge,
                   EntityScanStats& stats) {
  auto judged = read_judged_pairs(c);
  if (!judged) return fail(judged.error());
  const auto ask = pairs_to_ask(keys, table, forest, *judged, cap);
  if (ask.empty()) return {};
  // Set before the call, so a failing judge still shows how many pairs were put to it.
  stats.llm_pairs_asked = ask.size();
  const std::vector<AliasPair> texts = judge_pair_texts(ask, keys, table);
  auto verdicts = judge(texts);
  util::mark_progress();
  // Verdicts are matched to pairs by index, so a wrong count makes the whole answer unusable. With
  // 9 verdicts for 10 pairs nothing is stored, and all 10 can be asked again.
  if (verdicts && verdicts->size() != ask.size())
    verdicts =
        fail(fmt::format("judge returned {} verdicts for {} pairs", verdicts->size(), ask.size()));
  if (!verdicts) {
    write_stderr_line("[entities] alias judge failed (continuing with deterministic merges): " +
                      verdicts.error().message());
    return {};
  }
  const std::string judged_at = rfc3339_now();
  for (std::size_t i = 0; i < ask.size(); ++i) {
    const bool same = (*verdicts)[i];
    const auto [p, q] = ask[i];
    // Negative verdicts are stored too; otherwise the same unrelated names would take up the cap
    // on every scan.
    if (auto s = store_alias_verdict(c, keys[p], keys[q], same, judged_at); !s) return s;
    if (same) {
      forest.join(p, q);
      // Counts positive verdicts, not actual unions. Yes to A-B, B-C and A-C counts three,
      // although the third pair is already joined by then.
      ++stats.llm_merges;
    }
  }
  return {};
}

// The rebuild: every alias and mention row rewritten, ids kept where an
// alias was seen before, unclaimed entities dropped, surnames derived. Runs
// inside the caller's write transaction.
Status rebuild(db::Connection& c, std::span<const std::string> keys, const CandidateMap& table,
               Forest& forest, const std::unordered_map<std::string_view, std::int64_t>& previous,
               const std::unordered_set<std::string>& vocabulary, EntityScanStats& stats) {
  // The entity rows are left in place, because their ids have to outlive the rebuild for clusters
  // to take them over.
  if (auto s =
          c.execute_batch("DELETE FROM memory_entity_mentions; DELETE FROM memory_entity_aliases;");
      !s)
    return s;

  std::unordered_map<std::size_t, std::vector<std::size_t>> by_root;
  for (std::size_t p = 0; p < keys.size(); ++p) by_root[forest.find(p)].push_back(p);
  std::vector<std::vector<std::size_t>> clusters;
  clusters.reserve(by_root.size());
  for (auto& [root, members] : by_root) clusters.push_back(std::move(members));
  // Hash map order is unspecified. Sorting by smallest key fixes which cluster claims a contested
  // id first and the order in which new entities are inserted.
  std::stable_sort(clusters.begin(), clusters.end(),
                   [&](const auto& a, const auto& b) { return cluster_order(keys, a, b); });

  // A kind that came from the LLM is kept, while any other is overwritten with the kind of the
  // candidate that names the cluster.
  auto update = c.prepare(
      "UPDATE memory_entities SET canonical = ?1, kind = CASE WHEN kind_source = 'llm' THEN kind "
      "ELSE ?2 END WHERE id = ?3");
  if (!update) return fail(update.error());
  auto insert = c.prepare("INSERT INTO memory_entities (canonical, kind) VALUES (?1, ?2)");
  if (!insert) return fail(insert.error());
  auto alias = c.prepare(
      "INSERT OR REPLACE INTO memory_entity_aliases (alias_key, entity_id, display, derived) "
      "VALUES (?1, ?2, ?3, 0)");
  if (!alias) return fail(alias.error());
  auto mention = c.prepare(
      "INSERT OR IGNORE INTO memory_entity_mentions (chunk_id, entity_id) VALUES (?1, ?2)");
  if (!mention) return fail(mention.error());

  std::unordered_set<std::int64_t> claimed;
  std::vector<std::string> member_keys;
  std::size_t done = 0;
  for (const auto& cluster : clusters) {
    member_keys.clear();
    for (std::size_t p : cluster) member_keys.push_back(keys[p]);
    const CandidateEntry& named = table.at(cluster_representative(member_keys, table));

    // Each key votes for the entity that held it before, unless an earlier cluster has taken that
    // entity. Keys formerly held by 7, 7 and 4 keep id 7. When an old entity has split in two,
    // only the first cluster keeps its id, and the other falls back on its remaining votes or gets
    // a new one.
    std::map<std::int64_t, std::size_t> votes;
    for (const std::string& key : member_keys) {
      const auto old = previous.find(key);
      if (old != previous.end() && !claimed.contains(old->second)) ++votes[old->second];
    }
    std::optional<std::int64_t> kept;
    std::size_t most = 0;
    for (const auto& [id, n] : votes)  // ascending ids: the smaller wins a tie
      if (n > most) {
        most = n;
        kept = id;
      }
    std::int64_t id = 0;
    if (kept) {
      id = *kept;
      if (auto s = run(*update, named.display, named.kind, id); !s) return s;
      ++stats.entities_reused;
    } else {
      if (auto s = run(*insert, named.display, named.kind); !s) return s;
      // Has to be read before the alias and mention inserts below, since each insert on the
      // connection can change it.
      id = c.last_insert_rowid();
      ++stats.entities_created;
    }
    // Claimed at once, so the next cluster's votes cannot pick the same id, and the clean-up
    // further down spares it.
    claimed.insert(id);
    ++stats.entities;

    // Several aliases of one entity may occur in the same chunk; the set turns them into one
    // mention, and the statistic counts distinct chunks.
    std::set<std::string_view> chunks;
    for (std::size_t p : cluster) {
      const CandidateEntry& entry = table.at(keys[p]);
      if (auto s = run(*alias, keys[p], id, entry.display); !s) return s;
      ++stats.aliases;
      chunks.insert(entry.chunk_ids.begin(), entry.chunk_ids.end());
    }
    for (std::string_view chunk : chunks) {
      if (auto s = run(*mention, chunk, id); !s) return s;
      ++stats.mentions;
    }
    if (++done % kProgressEvery == 0) util::mark_progress();
  }

  // Entities that no cluster claimed go, with their aliases, mentions and
  // relations (the foreign keys cascade).
  std::vector<std::int64_t> unclaimed;
  {
    // The ids are collected first and deleted after the block has closed the statement, so no row
    // is removed from under a running query.
    auto ids = c.prepare("SELECT id FROM memory_entities");
    if (!ids) return fail(ids.error());
    for (;;) {
      auto row = ids->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      auto id = ids->read_int(0);
      if (id && !claimed.contains(*id)) unclaimed.push_back(*id);
    }
  }
  for (std::int64_t id : unclaimed) {
    auto n = c.execute("DELETE FROM memory_entities WHERE id = ?1", id);
    if (!n) return fail(n.error());
    ++stats.entities_dropped;
  }

  // A person's surname becomes an alias of their own when no other person
  // ends in it and it never stands as a lower-case word in memory.
  std::map<std::string, std::set<std::int64_t>> surnames;
  {
    // Runs after the aliases are written and the unclaimed entities are gone, so surnames are
    // compared among the entities of this rebuild only.
    auto rows = c.prepare(
        "SELECT a.entity_id, a.display FROM memory_entity_aliases a JOIN memory_entities e ON e.id "
        "= a.entity_id WHERE e.kind = 'name' AND a.derived = 0");
    if (!rows) return fail(rows.error());
    for (;;) {
      auto row = rows->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      auto id = rows->read_int(0);
      auto display = rows->read_text(1);
      if (!id || !display) continue;
      const auto tokens = name_tokens(*display);
      if (tokens.empty()) continue;
      const std::string& last = tokens.back();
      // Words of up to 3 bytes never enter the vocabulary, so a short surname could not be checked
      // against it and is skipped. Ids are kept in a set, so two spellings of one person that end
      // alike count once.
      if (last.size() > 3 && !vocabulary.contains(last)) surnames[last].insert(*id);
    }
  }
  for (const auto& [surname, ids] : surnames) {
    // A surname shared by two entities would be ambiguous, so neither gets it. Derived rows carry
    // derived = 1, which keeps them out of the next scan's grouping, and they are not added to the
    // alias count.
    if (ids.size() != 1) continue;
    (void)c.execute(
        "INSERT OR IGNORE INTO memory_entity_aliases (alias_key, entity_id, display, derived) "
        "VALUES (?1, ?2, ?3, 1)",
        surname, *ids.begin(), surname);
  }
  return {};
}

}  // namespace

std::string stats_json(const EntityScanStats& s) {
  // Doubled braces are fmt's escape for literal ones. The values are all numbers, so nothing needs
  // JSON escaping.
  return fmt::format(
      "{{\"chunks\":{},\"candidates\":{},\"after_frequency_floor\":{},\"entities\":{},"
      "\"aliases\":{},\"mentions\":{},\"llm_pairs_asked\":{},\"llm_merges\":{},"
      "\"entities_reused\":{},\"entities_created\":{},\"entities_dropped\":{}}}",
      s.chunks, s.candidates, s.after_frequency_floor, s.entities, s.aliases, s.mentions,
      s.llm_pairs_asked, s.llm_merges, s.entities_reused, s.entities_created, s.entities_dropped);
}

bool cluster_order(std::span<const std::string> keys, std::span<const std::size_t> a,
                   std::span<const std::size_t> b) {
  auto smallest = [&](std::span<const std::size_t> cluster) -> const std::string& {
    // Takes the first member without a check, so a cluster must not be empty. With keys a, b, c,
    // the cluster {2, 0} sorts by "a" and comes before {1}.
    const std::string* best = &keys[cluster.front()];
    for (std::size_t p : cluster.subspan(1))
      if (keys[p] < *best) best = &keys[p];
    return *best;
  };
  return smallest(a) < smallest(b);
}

bool pair_order(std::span<const std::string> keys, std::pair<std::size_t, std::size_t> a,
                std::pair<std::size_t, std::size_t> b) {
  // Compares the names and not the positions, first members before second ones, so the order holds
  // even for a key list that is not sorted.
  if (keys[a.first] != keys[b.first]) return keys[a.first] < keys[b.first];
  return keys[a.second] < keys[b.second];
}

Status scan(db::Connection& c, bool use_llm, std::uint64_t max_llm_pairs, const AliasJudge& judge,
            EntityScanStats& stats) {
  if (auto s = ensure_tables(c); !s) return s;

  CandidateMap table;
  std::unordered_set<std::string> vocabulary;
  {
    auto rows = c.prepare("SELECT id, text FROM memory_chunks WHERE archived = 0");
    if (!rows) return fail(rows.error());
    for (;;) {
      auto row = rows->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      auto id = rows->read_text(0);
      if (!id) return fail(id.error());
      // The text is a view into the current row and is valid only until the next step, so
      // everything taken from it is copied within this iteration.
      auto text = rows->read_text_view(1);
      if (!text) return fail(text.error());
      ++stats.chunks;
      for (EntityCandidate& found : extract_candidates(*text)) {
        // The first candidate with a given key sets the display form and the kind; later ones only
        // add their chunk. The key is computed before the display is moved away.
        auto [entry, fresh] = table.try_emplace(alias_key(found.display));
        if (fresh) {
          entry->second.display = std::move(found.display);
          entry->second.kind = std::move(found.kind);
        }
        entry->second.chunk_ids.push_back(*id);
      }
      add_lower_case_words(*text, vocabulary);
      if (stats.chunks % kProgressEvery == 0) util::mark_progress();
    }
  }
  stats.candidates = table.size();
  // The floor has to be applied before the keys are listed: positions, forest and clusters cover
  // only the survivors.
  apply_frequency_floor(table);
  stats.after_frequency_floor = table.size();

  // Alias-key order: the same memory gives the same list, and so the same
  // pairs under the judge's cap, in every run.
  std::vector<std::string> keys;
  keys.reserve(table.size());
  for (const auto& [key, entry] : table) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  // Holds views into `keys`, which must not be resized or reordered from here on.
  std::unordered_map<std::string_view, std::size_t> position;
  for (std::size_t p = 0; p < keys.size(); ++p) position.emplace(keys[p], p);
  Forest forest(keys.size());

  // Read ahead of the rebuild, which deletes these rows. They serve twice: to group the keys now
  // and to choose the ids to keep later.
  auto previous = previous_aliases(c);
  if (!previous) return fail(previous.error());
  {
    // Aliases that one entity held stay together.
    std::map<std::int64_t, std::vector<std::size_t>> groups;
    // An old alias that is no longer among the candidates has no position and is passed over, so
    // it neither joins nor votes.
    for (const auto& [key, id] : *previous)
      if (const auto at = position.find(key); at != position.end())
        groups[id].push_back(at->second);
    // Joining neighbours is enough to unite a group: members 2, 5 and 9 need only 2-5 and 5-9.
    // This also carries forward merges the judge made in earlier scans, since judged pairs are not
    // asked again.
    for (const auto& [id, members] : groups)
      for (std::size_t i = 1; i < members.size(); ++i) forest.join(members[i - 1], members[i]);
  }
  merge_by_tokens(keys, forest);

  // The judge comes after the free merges, so no question is spent on pairs they already joined. A
  // maximum of zero turns it off.
  if (use_llm && max_llm_pairs > 0)
    if (auto s = judge_pairs(c, keys, table, forest, max_llm_pairs, judge, stats); !s) return s;

  // The verdict writes leave the alias table alone, so the rows read above
  // are still the previous rebuild's.
  std::unordered_map<std::string_view, std::int64_t> previous_ids;
  for (const auto& [key, id] : *previous) previous_ids.emplace(key, id);

  // Only the rebuild runs in this write transaction; the judge has answered by now, so the
  // transaction never waits for a model.
  return db::in_write_transaction<void>(c, [&](db::Connection& tx) {
    return rebuild(tx, keys, table, forest, previous_ids, vocabulary, stats);
  });
}

Result<EntityScanStats> run_scan(db::Database& memory,
                                 const config::memory_config::MemoryConfig& config, bool use_llm,
                                 std::uint64_t max_llm_pairs) {
  return memory.with([&](db::Connection& c) -> Result<EntityScanStats> {
    // Captures the config by reference, which is fine because the judge is used only during this
    // call.
    const AliasJudge judge = [&config](std::span<const AliasPair> pairs) {
      return judge_alias_pairs(config, pairs);
    };
    EntityScanStats stats;
    // On failure the partly filled counters are dropped and only the error is returned.
    if (auto s = scan(c, use_llm, max_llm_pairs, judge, stats); !s) return fail(s.error());
    return stats;
  });
}

std::uint64_t max_llm_pairs_setting() {
  const char* value = std::getenv("ORV_ENTITIES_MAX_LLM_PAIRS");
  if (!value) return 40;
  // Text that is not a number gives the same 40 as an unset variable, while "0" is a valid value
  // that switches the judge off in `scan`.
  return util::parse_u64(std::string_view(value)).value_or(40);
}

}  // namespace orv::memory::entities
