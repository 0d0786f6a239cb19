// The sub-commands of `mem entities` and their printed forms.
#include "cli/mem/entities.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

#include "channel/utf8.h"
#include "config/memory_config.h"
#include "db/database.h"
#include "memory/entity_pages.h"
#include "memory/entity_read.h"
#include "memory/entity_relations.h"
#include "memory/entity_scan.h"
#include "mcp_server/entities_lookup.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::cli::mem {
namespace {

namespace ent = memory::entities;
namespace sub = cmd::mem_entities_cmd;
using nlohmann::json;

// Runs one entity sub-command against memory.db and returns its whole output as text. entities()
// opens the database and dispatches on the command's type to a handler, which calls the matching
// entity operation and passes the rows to a text or JSON form. An error from an operation goes
// back unchanged, without partial output. The limits here shorten the text forms of page and
// lookup, except the last, which bounds how many facts a lookup by name requests.
constexpr std::size_t kPageFacts = 25;
constexpr std::size_t kPageFactChars = 140;
constexpr std::size_t kLookupFacts = 5;
constexpr std::size_t kLookupFactChars = 120;
constexpr std::int64_t kMaxFactsPerName = 50;

// Without a line feed, find gives npos and substr returns the whole text.
std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::int64_t as_i64(std::size_t value) {
  // A plain cast would turn the largest size_t into -1; clamping keeps a huge limit a huge
  // positive one.
  return static_cast<std::int64_t>(std::min<std::size_t>(value, std::numeric_limits<std::int64_t>::max()));
}

// A record's JSON form with its keys sorted.
json sorted(const nlohmann::ordered_json& record) { return json::parse(record.dump()); }

// The configuration of the LLM passes; one that does not load is no reason
// to stop them.
config::memory_config::MemoryConfig load_config() {
  auto loaded = config::memory_config::MemoryConfig::load();
  return loaded ? *std::move(loaded) : config::memory_config::MemoryConfig{};
}

Result<std::string> scan(db::Database& memory, const sub::Scan& c) {
  // The option says "no LLM" while the scan takes "use LLM", hence the negation.
  auto stats = ent::run_scan(memory, load_config(), !c.no_llm, c.max_llm_pairs);
  if (!stats) return fail(std::move(stats.error()));
  if (c.json) return ent::stats_json(*stats) + "\n";
  const ent::EntityScanStats& s = *stats;
  return fmt::format(
      "entities: {} chunks \u2192 {} candidates ({} after frequency floor) \u2192 {} entities ({} kept their id, "
      "{} new, {} dropped), {} aliases, {} mentions; LLM asked {} pair(s), merged {}\n",
      s.chunks, s.candidates, s.after_frequency_floor, s.entities, s.entities_reused, s.entities_created,
      s.entities_dropped, s.aliases, s.mentions, s.llm_pairs_asked, s.llm_merges);
}

Result<std::string> relations(db::Database& memory, const sub::Relations& c) {
  auto counts = ent::judge_relations(memory, load_config(), c.min_shared, c.limit);
  if (!counts) return fail(std::move(counts.error()));
  if (c.json) return json{{"judged", counts->judged}, {"related", counts->related}}.dump() + "\n";
  return fmt::format("relations: {} pair(s) judged, {} with a real relation\n", counts->judged, counts->related);
}

// Serves both plain and ranked rows, since the to_json overload is picked by row type. No rows
// give {"entities":[]} and not the hint that the text forms print.
template <class Row>
std::string rows_json(const std::vector<Row>& rows) {
  json list = json::array();
  for (const Row& row : rows) list.push_back(sorted(ent::to_json(row)));
  return json{{"entities", std::move(list)}}.dump() + "\n";
}

Result<std::string> list(db::Database& memory, const sub::List& c) {
  // The kinds filter applies to the ranked list only; the plain list ignores it.
  if (c.ranked) {
    const std::vector<std::string> kinds = split_kinds(c.kinds);
    auto rows = ent::ranked(memory, as_i64(c.limit), kinds);
    if (!rows) return fail(std::move(rows.error()));
    return c.json ? rows_json(*rows) : ranked_text(*rows);
  }
  auto rows = ent::list(memory, as_i64(c.limit));
  if (!rows) return fail(std::move(rows.error()));
  return c.json ? rows_json(*rows) : list_text(*rows);
}

Result<std::string> page(db::Database& memory, db::Database* core, const sub::Page& c) {
  auto loaded = ent::load_page(memory, c.id);
  if (!loaded) return fail(std::move(loaded.error()));
  // The result has two layers: the outer one fails when the read fails, the inner one is empty
  // when the id does not exist. Both must be checked before the page is dereferenced.
  if (!*loaded) return fail(fmt::format("no entity #{} \u2014 `mem entities list --ranked` shows the ids", c.id));
  ent::EntityPage& p = **loaded;
  if (core != nullptr) {
    // Open loops are looked up under the canonical name and every alias, so a loop that mentions
    // only "Bob" can count for "Robert Smith".
    std::vector<std::string> names{p.canonical};
    names.insert(names.end(), p.aliases.begin(), p.aliases.end());
    // A read that fails keeps the page's "unmeasured", "not checked".
    if (ent::Panel panel = ent::loops_for_entity(*core, names); panel.state != "unknown") {
      p.open_loops = std::move(panel);
    }
  }
  if (!c.json) return page_text(p);
  // dump throws on text that is not valid UTF-8; catching it here turns that into an ordinary
  // error result. Unlike rows_json, this output is indented by two spaces and not passed through
  // sorted().
  try {
    return ent::to_json(p).dump(2) + "\n";
  } catch (const json::exception& e) {
    return fail(std::string("entity page: ") + e.what());
  }
}

Result<std::string> lookup(db::Database& memory, const sub::Lookup& c) {
  // The names are handed over as one JSON string with a line feed between them, so a name
  // containing spaces stays distinguishable from two names.
  const std::vector<std::string> names = ent::collect_lookup_names(
      json(joined(c.names, "\n")), c.text ? std::optional<std::string_view>(*c.text) : std::nullopt);
  std::vector<ent::NameLookup> hits;
  // Names win over --top: the ranking is consulted only when neither the arguments nor the text
  // yielded a name.
  if (names.empty()) {
    if (!c.top) return fail(std::string("give at least one name, --text to mine names from, or --top N"));
    const std::vector<std::string> kinds = split_kinds(c.kinds);
    auto top = ent::top_entities_with_facts(memory, as_i64(*c.top), kinds, as_i64(c.top_k));
    if (!top) return fail(std::move(top.error()));
    for (ent::EntityWithFacts& entry : *top) {
      // A top entity becomes a hit whose asked name is its own canonical name, so both branches
      // share the same printers. The facts are moved out, as the entry is not used again.
      hits.push_back({entry.entity.canonical,
                      ent::EntityRef{entry.entity.id, entry.entity.canonical, entry.entity.kind},
                      std::move(entry.facts)});
    }
  } else {
    // Each name gets between 1 and 50 facts: a top_k of 0 becomes 1 and 500 becomes 50.
    auto found = ent::lookup(memory, names, std::clamp<std::int64_t>(as_i64(c.top_k), 1, kMaxFactsPerName));
    if (!found) return fail(std::move(found.error()));
    hits = std::move(*found);
  }
  return c.json ? lookup_json(hits) : lookup_text(hits);
}

Result<std::string> clear(db::Database& memory, const sub::Clear& c) {
  auto removed = ent::clear(memory);
  if (!removed) return fail(std::move(removed.error()));
  if (c.json) return json{{"ok", true}, {"removed_entities", *removed}}.dump() + "\n";
  return fmt::format("cleared {} entities (aliases + mentions cascade)\n", *removed);
}

}  // namespace

// Cuts at one comma per round and handles the piece before testing for the end, so the last piece
// is not lost. For " , org ,," the pieces trim to "", "org", "" and "", which leaves only "org".
std::vector<std::string> split_kinds(std::string_view kinds) {
  std::vector<std::string> out;
  while (true) {
    const std::size_t comma = kinds.find(',');
    if (const std::string_view piece = util::trim(kinds.substr(0, comma)); !piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    kinds.remove_prefix(comma + 1);
  }
  return out;
}

std::string list_text(const std::vector<ent::EntityListItem>& rows) {
  if (rows.empty()) return "no entities \u2014 run `mem entities scan`\n";
  std::string out;
  for (const ent::EntityListItem& row : rows) {
    const std::string aka = row.aliases.empty() ? std::string() : " (aka " + joined(row.aliases, ", ") + ")";
    out += fmt::format("[{} mentions] #{} {} <{}>{}\n", row.mentions, row.id, row.canonical, row.kind, aka);
  }
  return out;
}

std::string ranked_text(const std::vector<ent::RankedEntity>& rows) {
  if (rows.empty()) return "no entities with live mentions \u2014 run `mem entities scan`\n";
  std::string out;
  for (const ent::RankedEntity& row : rows) {
    // The score is padded to six characters with two decimals, so 3.5 prints as "  3.50" and
    // 123.456 as "123.46". A longer score widens the column and is not cut.
    out += fmt::format("[{:>6.2f} \u00b7 {} mentions \u00b7 last {}] #{} {} <{}>\n", row.score, row.mentions,
                       row.last_at.value_or("-"), row.id, row.canonical, row.kind);
  }
  return out;
}

std::string page_text(const ent::EntityPage& p) {
  std::string out = fmt::format("#{} {} <{}>{}\n", p.id, p.canonical, p.kind,
                                p.aliases.empty() ? std::string() : "  aka " + joined(p.aliases, ", "));
  out += fmt::format("{} mentions \u00b7 last {}\n", p.mentions.total, p.mentions.last_at.value_or("-"));
  for (const auto& [host, count] : p.mentions.by_host) out += fmt::format("  {}: {}\n", host, count);
  if (!p.relations.empty()) {
    out += "relations:\n";
    for (const ent::PageRelation& r : p.relations) {
      // Only the direction "out" gets the right arrow; any other value is shown as incoming.
      out += fmt::format("  {} {} {} <{}>\n", r.direction == "out" ? "\u2192" : "\u2190", r.predicate,
                         r.other_canonical, r.other_kind);
    }
  }
  out += fmt::format("open loops: {}{}\n", p.open_loops.state,
                     p.open_loops.note ? " (" + *p.open_loops.note + ")" : std::string());
  // The heading gives the full count even when the loop stops early: 26 facts print "facts (26):"
  // above 25 lines.
  out += fmt::format("facts ({}):\n", p.facts.size());
  for (std::size_t i = 0; i < p.facts.size() && i < kPageFacts; ++i) {
    const ent::EntityFact& f = p.facts[i];
    // The date shown is valid_at, else created_at, else "-". The text is reduced to its first line
    // before the cut, and the cut counts characters, not bytes, so 140 two-byte letters pass
    // whole.
    out += fmt::format("  [{}] {}{}\n", f.valid_at.value_or(f.created_at.value_or("-")),
                       channel::first_scalars(first_line(f.text), kPageFactChars),
                       f.invalid_at ? " (superseded)" : "");
  }
  return out;
}

std::string lookup_text(const std::vector<ent::NameLookup>& hits) {
  std::string out;
  for (const ent::NameLookup& hit : hits) {
    // A hit without an entity gets a single line; the fields read below exist only for a resolved
    // name.
    if (!hit.entity) {
      out += fmt::format("{} \u2192 no memory of this name\n", hit.name);
      continue;
    }
    out += fmt::format("{} \u2192 #{} {} <{}> \u2014 {} fact(s)\n", hit.name, hit.entity->id, hit.entity->canonical,
                       hit.entity->kind, hit.facts.size());
    // Five facts at most are listed, though the line above counts them all.
    for (std::size_t i = 0; i < hit.facts.size() && i < kLookupFacts; ++i) {
      out += fmt::format("    [chunk:{}] {}\n", hit.facts[i].chunk_id,
                         channel::first_scalars(first_line(hit.facts[i].text), kLookupFactChars));
    }
  }
  return out;
}

// Carries every fact with its full text, where lookup_text shortens both. A name that was not
// resolved keeps its entry, with "resolved" set to null.
std::string lookup_json(const std::vector<ent::NameLookup>& hits) {
  json list = json::array();
  for (const ent::NameLookup& hit : hits) {
    json facts = json::array();
    for (const ent::EntityFact& fact : hit.facts) facts.push_back(sorted(ent::to_json(fact)));
    list.push_back({{"facts", std::move(facts)},
                    {"name", hit.name},
                    {"resolved", hit.entity ? sorted(ent::to_json(*hit.entity)) : json(nullptr)}});
  }
  return json{{"hits", std::move(list)}}.dump() + "\n";
}

Result<std::string> entities(const std::filesystem::path& memory_db, db::Database* core,
                             const cmd::MemEntitiesCommand& command) {
  // Checked before the database is opened, and before visit, which needs a chosen sub-command.
  if (command.empty()) return fail(std::string("mem entities: no sub-command chosen"));
  auto opened = db::Database::new_memory(memory_db.string());
  if (!opened) return fail(std::move(opened.error()));
  db::Database& memory = **opened;
  return command.visit([&](const auto& c) -> Result<std::string> {
    using T = std::decay_t<decltype(c)>;
    // The branches must be constexpr: each handler accepts one type, so a plain if would not
    // compile for the others. The final else belongs to Clear; a new sub-command needs its own
    // branch before it.
    if constexpr (std::is_same_v<T, sub::Scan>) return scan(memory, c);
    else if constexpr (std::is_same_v<T, sub::Relations>) return relations(memory, c);
    else if constexpr (std::is_same_v<T, sub::List>) return list(memory, c);
    else if constexpr (std::is_same_v<T, sub::Page>) return page(memory, core, c);
    else if constexpr (std::is_same_v<T, sub::Lookup>) return lookup(memory, c);
    else return clear(memory, c);
  });
}

}  // namespace orv::cli::mem
