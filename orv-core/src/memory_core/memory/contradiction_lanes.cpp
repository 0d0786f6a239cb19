// Loading the two sides of the contradiction scan and the three lanes that
// propose pairs of them. The loading holds the lock once for a consistent
// picture; the lanes work on the copies without it.
#include "memory/contradiction_lanes.h"

#include <algorithm>
#include <array>
#include <map>
#include <string>

#include "db/database.h"
#include "memory/fact_pairs.h"
#include "memory/org_names.h"
#include "memory/stderr_line.h"
#include "util/env.h"
#include "util/progress.h"
#include "util/text.h"

namespace orv::memory::contradictions {

namespace {

// The views point at string literals, which live as long as the program, so nothing is copied.
// Phrases must be written in lower case, because slot_keys searches for them in lower-cased text
// and a capital letter here would never match.
struct SlotRow {
  std::string_view name;
  std::vector<std::string_view> phrases;
};

// The keyed contract and business terms, in the order they are reported.
const std::vector<SlotRow>& slot_table() {
  // Built once, on the first call, and shared afterwards. Phrases match as plain substrings, so a
  // stem such as "indemnif" covers both "indemnify" and "indemnification", while a short phrase
  // also matches inside longer words.
  static const std::vector<SlotRow> table = {
      {"governing_law",
       {"governing law", "governed by the laws", "choice of law", "jurisdiction and venue", "exclusive jurisdiction"}},
      {"venue", {"oakland county", "venue", "forum selection"}},
      {"liability_cap",
       {"limitation of liability", "liability cap", "aggregate liability", "liable for", "cap on liability"}},
      {"license_terms",
       {"apache license", "apache-2.0", "mit license", "mit-licensed", "gpl", "open source license", "licensed under"}},
      {"payment_terms", {"net 30", "net thirty", "payment terms", "invoice", "due within", "non-refundable"}},
      {"termination",
       {"termination", "terminate this agreement", "notice of termination", "wind-down", "cure period"}},
      {"ip_ownership",
       {"intellectual property", "ip ownership", "work made for hire", "assigns all right", "owns all right"}},
      {"confidentiality", {"confidential information", "non-disclosure", "nda", "confidentiality obligations"}},
      {"indemnity", {"indemnif", "hold harmless", "defend against"}},
      {"warranty", {"warrant", "as is", "disclaimer of warranties"}},
      {"exclusivity", {"exclusivity", "exclusive license", "non-compete", "most-favored"}},
      {"data_retention", {"data retention", "deletion", "retention period", "purge", "delete your data"}},
      {"breach_notice", {"breach notification", "72 hours", "notify within", "incident notice"}},
      {"pricing", {"price", "pricing", "fee schedule", "per seat", "per month", "arr", "subscription fee"}},
      {"entity", {"incorporated in", "delaware corporation", "michigan", "llc", "inc."}},
      {"arbitration", {"arbitration", "aaa rules", "class waiver", "binding arbitration"}},
      {"support_sla", {"service level", "sla", "uptime", "response target", "support hours"}},
  };
  return table;
}

// Both sides pass the same filters: not archived, of the class, not marked
// superseded in their text, with a stored vector. A NULL text is let
// through so that the reader reports the row instead of dropping it unseen.
std::string side_sql(ChunkClass cls) {
  std::string sql =
      "SELECT mc.id, COALESCE(mc.scope, 'web'), mc.text, me.embedding, mc.created_at "
      "FROM memory_chunks mc JOIN memory_embeddings me ON me.chunk_id = mc.id "
      "WHERE mc.archived = 0 AND (";
  // The condition sits inside its own parentheses, so an OR in it cannot loosen the archived test
  // before it or the superseded test after it.
  sql += class_condition(cls);
  // Only a marker at the very start of the text, with or without a list dash, excludes a row. The
  // oldest-first order matters beyond display: entity_lane takes the newest mentions from the end
  // of its lists, and path settles equal timestamps.
  sql +=
      ") AND (mc.text IS NULL OR (mc.text NOT LIKE '[SUPERSEDED]%' AND mc.text NOT LIKE '- [SUPERSEDED]%')) "
      "ORDER BY mc.created_at ASC, mc.path ASC";
  return sql;
}

// One row of a side, or the reason it cannot be read.
Result<ScanChunk> read_chunk(db::Statement& st) {
  // The column numbers follow the SELECT list in side_sql, so the two must change together.
  auto id = st.read_text(0);
  if (!id) return fail(id.error());
  auto scope = st.read_text(1);
  if (!scope) return fail(scope.error());
  auto text = st.read_text(2);
  if (!text) return fail(text.error());
  auto blob = st.read_blob(3);
  if (!blob) return fail(blob.error());
  ScanChunk chunk;
  chunk.id = std::move(*id);
  chunk.scope = std::move(*scope);
  chunk.text = std::move(*text);
  chunk.embedding = fact_groups::decode_embedding(
      std::string_view(reinterpret_cast<const char*>(blob->data()), blob->size()));
  // A NULL date stays empty instead of failing the row. cosine_lane never treats such a chunk as
  // old, so the watermark cannot skip it.
  chunk.created_at = st.column_optional_text(4);
  return chunk;
}

double pair_cosine(const ScanChunk& a, const ScanChunk& b) {
  return fact_groups::cosine(a.embedding, b.embedding);
}

// Highest cosine first; equal cosines keep their order.
void sort_by_cosine(std::vector<CandidatePair>& pairs) {
  // Stability makes the result repeatable: among equal cosines, pairs stay in the order in which
  // the lane's loops produced them.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const CandidatePair& a, const CandidatePair& b) { return a.cosine > b.cosine; });
}

// An unset variable and a value that does not parse, such as "7x" or a number too large for 64
// bits, both give the fallback. Zero is a valid number, so each caller decides whether it counts
// as a setting or as "use the default".
std::size_t setting(const char* name, std::size_t fallback, bool zero_is_fallback) {
  const auto raw = env::get(name);
  const auto value = util::parse_u64(raw ? std::optional<std::string_view>(*raw) : std::nullopt);
  if (!value) return fallback;
  if (*value == 0 && zero_is_fallback) return fallback;
  return static_cast<std::size_t>(*value);
}

// Makes spellings comparable: "Acme Corp." and "ACME Corp" both become "acme corp". Native and
// import names must both go through it, or entity_lane would take one organisation for two.
std::string org_key(std::string_view name) {
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return util::to_lower(util::trim(name));
}

std::string in_quotes(std::string_view s) {
  std::string out = "\"";
  out += s;
  out += '"';
  return out;
}

// [("name", count), ...]
std::string count_list(const std::vector<std::pair<std::string, std::size_t>>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += "(" + in_quotes(items[i].first) + ", " + std::to_string(items[i].second) + ")";
  }
  return out + "]";
}

// Names with the longest lists first; equal lengths keep first-seen order.
std::vector<std::pair<std::string, std::size_t>> ranked_counts(
    const std::vector<std::string>& order, const std::map<std::string, std::vector<std::size_t>>& lists,
    std::size_t limit) {
  std::vector<std::pair<std::string, std::size_t>> out;
  out.reserve(order.size());
  // Each name in order must be a key of lists, since at() throws on a missing one. Both callers
  // take their names from the same map.
  for (const auto& name : order) out.emplace_back(name, lists.at(name).size());
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (out.size() > limit) out.resize(limit);
  return out;
}

// Indexes the native chunks by slot, then scores each import chunk against the natives that share
// a slot with it. There is no minimum cosine here: a shared term is reason enough to propose a
// pair, and the cosine only ranks and trims.
std::vector<CandidatePair> slot_lane(const ScanInput& input, const LaneSettings& settings, bool debug) {
  const auto& table = slot_table();
  std::map<std::string, std::vector<std::size_t>> by_slot;
  for (std::size_t j = 0; j < input.native_side.size(); ++j) {
    for (const auto& slot : slot_keys(input.native_side[j].text)) by_slot[slot].push_back(j);
  }

  std::vector<CandidatePair> pairs;
  for (std::size_t i = 0; i < input.import_side.size(); ++i) {
    const ScanChunk& a = input.import_side[i];
    // Two chunks that share two slots are proposed once for each slot. The repeats stay in this
    // lane's result and its debug count, and candidate_lanes drops them.
    for (const auto& slot : slot_keys(a.text)) {
      auto it = by_slot.find(slot);
      if (it == by_slot.end()) continue;
      std::vector<CandidatePair> scored;
      scored.reserve(it->second.size());
      for (std::size_t j : it->second) scored.push_back({i, j, pair_cosine(a, input.native_side[j])});
      sort_by_cosine(scored);
      // A short list is kept whole, a longer one is cut to its closest slot_k. With the defaults,
      // 8 natives in a slot give 8 pairs but 9 give only 3. With slot_all_below at 0 the cut
      // applies to every list, and min covers a slot_k larger than the list.
      const std::size_t keep = scored.size() <= settings.slot_all_below ? scored.size()
                                                                         : std::min(settings.slot_k, scored.size());
      pairs.insert(pairs.end(), scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(keep));
    }
  }
  // The lists were sorted one import chunk and slot at a time; this ranks the whole lane, so the
  // closest pairs come first whichever import they belong to.
  sort_by_cosine(pairs);

  if (debug) {
    std::vector<std::string> order;
    for (const auto& row : table) {
      if (by_slot.contains(std::string(row.name))) order.emplace_back(row.name);
    }
    write_stderr_line("[contradictions] right-side slots (top 6): " + count_list(ranked_counts(order, by_slot, 6)));
    write_stderr_line("[contradictions] slot-lane pairs: " + std::to_string(pairs.size()));
  }
  return pairs;
}

// Finds the three organisations the native side names most, then pairs each import chunk that
// names some other organisation with recent native mentions of them. The cosine is recorded but
// neither filters nor sorts, so pairs stay in order of import chunk, then organisation rank, then
// newest mention.
std::vector<CandidatePair> entity_lane(const ScanInput& input, bool debug) {
  std::map<std::string, std::vector<std::size_t>> by_org;
  std::vector<std::string> first_seen;
  for (std::size_t j = 0; j < input.native_side.size(); ++j) {
    for (const auto& name : entities::org_names(input.native_side[j].text)) {
      std::string key = org_key(name);
      // try_emplace leaves an existing list alone, and fresh is true only for a new key. That
      // keeps first_seen free of repeats and in load order, which ranked_counts uses to settle
      // equal counts.
      auto [it, fresh] = by_org.try_emplace(key);
      if (fresh) first_seen.push_back(key);
      it->second.push_back(j);
    }
  }
  const auto dominant = ranked_counts(first_seen, by_org, 3);

  if (debug) {
    write_stderr_line("[contradictions] native orgs (top 8): " + count_list(ranked_counts(first_seen, by_org, 8)));
    std::string names = "[";
    for (std::size_t k = 0; k < dominant.size(); ++k) {
      if (k) names += ", ";
      names += in_quotes(dominant[k].first);
    }
    write_stderr_line("[contradictions] dominant: " + names + "]");
  }

  std::vector<CandidatePair> pairs;
  if (dominant.empty()) return pairs;
  for (std::size_t i = 0; i < input.import_side.size(); ++i) {
    const ScanChunk& a = input.import_side[i];
    const auto names = entities::org_names(a.text);
    // An import chunk without a recognised name gives no sign of being about somebody else, so it
    // gets no pairs from this lane.
    if (names.empty()) continue;
    std::set<std::string> own;
    for (const auto& name : names) own.insert(org_key(name));
    for (const auto& [org, count] : dominant) {
      // Only the organisation the import names itself is passed over; the other dominant ones
      // still pair with it.
      if (own.contains(org)) continue;
      const auto& mentions = by_org.at(org);
      // With three organisations and four mentions each, an import chunk adds at most 12 pairs.
      const std::size_t take = std::min<std::size_t>(4, mentions.size());
      for (std::size_t k = 0; k < take; ++k) {
        // Positions were added oldest first, so counting back from the end gives the newest.
        // Mentions {0, 1, 2, 5, 6} yield 6, 5, 2 and 1.
        const std::size_t j = mentions[mentions.size() - 1 - k];
        pairs.push_back({i, j, pair_cosine(a, input.native_side[j])});
      }
    }
  }
  return pairs;
}

// Compares each import chunk with the whole native side and keeps its closest few, so the cost
// grows with the product of both sizes. skipped is added to, not reset, so the caller must start
// it at zero.
std::vector<CandidatePair> cosine_lane(const ScanInput& input, double min_cosine,
                                       const std::optional<std::string>& watermark, std::size_t neighbors,
                                       std::uint64_t& skipped) {
  std::vector<CandidatePair> pairs;
  std::vector<CandidatePair> near;
  for (std::size_t i = 0; i < input.import_side.size(); ++i) {
    if (i % 512 == 0) util::mark_progress();
    const ScanChunk& a = input.import_side[i];
    // Dates are compared as text, which is only right while chunks and watermark share one format
    // that sorts by time. A chunk dated exactly at the watermark counts as old.
    const bool a_old = watermark && a.created_at && *a.created_at <= *watermark;
    near.clear();
    for (std::size_t j = 0; j < input.native_side.size(); ++j) {
      const ScanChunk& b = input.native_side[j];
      // a_old can be true only when a watermark is set, so reading *watermark here has a value
      // behind it. The skip comes before the cosine, so the count also includes pairs that would
      // have missed the minimum.
      if (a_old && b.created_at && *b.created_at <= *watermark) {
        ++skipped;
        continue;
      }
      const double cos = pair_cosine(a, b);
      if (cos >= min_cosine) near.push_back({i, j, cos});
    }
    sort_by_cosine(near);
    // The limit is per import chunk. One native chunk may still appear with many imports.
    if (near.size() > neighbors) near.resize(neighbors);
    pairs.insert(pairs.end(), near.begin(), near.end());
  }
  sort_by_cosine(pairs);
  return pairs;
}

}  // namespace

// A failing prepare or step ends the whole load with an error, while a row that steps but cannot
// be read is only reported and left out.
Result<std::vector<ScanChunk>> load_side(db::Connection& c, ChunkClass cls) {
  auto st = c.prepare(side_sql(cls));
  if (!st) return fail(st.error());
  std::vector<ScanChunk> out;
  for (;;) {
    auto more = st->step();
    if (!more) return fail(more.error());
    if (!*more) break;
    auto chunk = read_chunk(*st);
    if (!chunk) {
      // One bad row must not fail every scan from now on.
      const auto id = st->column_optional_text(0);
      write_stderr_line("[contradictions] skipped unreadable chunk " + id.value_or("(no id)") + ": " +
                        chunk.error().message());
      continue;
    }
    out.push_back(std::move(*chunk));
  }
  return out;
}

Result<ScanInput> load_scan_input(db::Database& db, ChunkClass import_side, ChunkClass native_side) {
  return db.with([&](db::Connection& c) -> Result<ScanInput> {
    // Runs before the queries so that memory_contradictions exists when it is read below, even in
    // a database that has had no scan yet.
    if (auto s = ensure_tables(c); !s) return fail(s.error());
    ScanInput input;
    auto imports = load_side(c, import_side);
    if (!imports) return fail(imports.error());
    input.import_side = std::move(*imports);
    auto natives = load_side(c, native_side);
    if (!natives) return fail(natives.error());
    input.native_side = std::move(*natives);

    // No filter on status: a pair counts as judged whatever the outcome. The lanes do not look at
    // this set, so candidate_lanes can propose a pair that is already in it.
    auto st = c.prepare("SELECT import_chunk_id, native_chunk_id FROM memory_contradictions");
    if (!st) return fail(st.error());
    for (;;) {
      auto more = st->step();
      if (!more) return fail(more.error());
      if (!*more) break;
      auto a = st->read_text(0);
      auto b = st->read_text(1);
      if (!a || !b) continue;
      input.judged.emplace(std::move(*a), std::move(*b));
    }
    return input;
  });
}

std::set<std::string> slot_keys(std::string_view text) {
  const std::string lower = util::to_lower(text);
  std::set<std::string> out;
  for (const auto& row : slot_table()) {
    for (std::string_view phrase : row.phrases) {
      if (lower.find(phrase) != std::string::npos) {
        out.emplace(row.name);
        // One phrase is enough for a slot. The break leaves only the phrase loop, so later rows
        // are still tried and a text can touch several slots.
        break;
      }
    }
  }
  return out;
}

// Zero falls back for the two limits, where it would leave a list empty, but is kept for
// slot_all_below, where it means that no slot list is kept whole.
LaneSettings LaneSettings::from_env() {
  LaneSettings s;
  s.neighbors = setting("ORV_CONTRADICTIONS_NEIGHBORS", 3, true);
  s.slot_k = setting("ORV_CONTRADICTIONS_SLOT_K", 3, true);
  s.slot_all_below = setting("ORV_CONTRADICTIONS_SLOT_ALL_BELOW", 8, false);
  return s;
}

// Runs the three lanes on the loaded copies and joins their pairs, keeping each position pair
// once.
LaneResult candidate_lanes(const ScanInput& input, double min_cosine, const std::optional<std::string>& watermark,
                           const LaneSettings& settings) {
  const bool debug = env::is_set("DEBUG");
  LaneResult out;
  const auto slot = slot_lane(input, settings, debug);
  const auto entity = entity_lane(input, debug);
  const auto cosine = cosine_lane(input, min_cosine, watermark, settings.neighbors, out.skipped_by_watermark);
  if (debug) {
    write_stderr_line("[contradictions] lanes: " + std::to_string(entity.size()) + " entity pairs, " +
                      std::to_string(cosine.size()) + " cosine pairs");
  }

  // A repeated pair keeps its first place. All lanes score through pair_cosine, so the dropped
  // copy carried the same cosine and nothing is lost.
  std::set<std::pair<std::size_t, std::size_t>> seen;
  for (const auto* lane : {&slot, &entity, &cosine}) {
    for (const auto& pair : *lane) {
      if (seen.emplace(pair.import_pos, pair.native_pos).second) out.pairs.push_back(pair);
    }
  }
  return out;
}

}  // namespace orv::memory::contradictions
