// The memory hygiene report: the counting queries, the folding by scope
// family and the text and JSON forms.
#include "mem_hygiene/hygiene.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>

#include "db/database.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::mem_hygiene {

// Counts stored personal facts whose text matches patterns that make them lean on outside context,
// and reports the result as text or JSON. The run function opens the database, stops early when
// the population is empty, then gathers the per-rule counts, the union count and, on request, the
// scope families into one Counts value. One of two printers renders it: the JSON form uses those
// counts alone, while the text form queries again for examples and eras. The rule and era tables
// hold raw SQL that is spliced into the queries, and the order of the rules ties their counts to
// their examples by index.
const std::array<HygieneRule, 4> HYGIENE_RULES = {{
    {"markdown heading",
     "the fact carries the SECTION it was chunked from, so the reranker scores the heading too. "
     "NOTE this rule OVER-COUNTS: a PROSE chunk keeps its header on purpose (`with_header_prefix`) "
     "because a paragraph needs the context a bullet does not. Read it with the era split below "
     "\u2014 the fixable population is the pre-P3b one.",
     "text LIKE '#%'"},
    {"internal scope token",
     "`scope:web` / `scope:workbench:\u2026` is a routing key, not something a person says. F7 "
     "removed it from what users SEE; this is the same taxonomy still sitting in what they are "
     "stored AS.",
     "(text LIKE '%scope:web%' OR text LIKE '%scope:workbench%' OR text LIKE '%scope:capture%' OR "
     "text LIKE '%scope:tenant%' OR text LIKE '%scope:import%' OR text LIKE '%scope:skill%' OR "
     "text LIKE '%scope:doc%' OR text LIKE '%scope:gateway%' OR text LIKE '%scope:channel%' OR "
     "text LIKE '%scope:pinned%')"},
    {"extractor tag marker",
     "`[PREF]` / `[DECISION]` / `[DONE]` are the extractor talking to itself.",
     "(text LIKE '%[PREF]%' OR text LIKE '%[DECISION]%' OR text LIKE '%[DONE]%' OR "
     "text LIKE '%[RESEARCH]%' OR text LIKE '%[METRIC]%' OR text LIKE '%[GOTCHA]%')"},
    {"conversational deixis",
     "\"this conversation\", \"we discussed\", \"from earlier\" \u2014 the fact points at a "
     "context "
     "the reader does not have. This is the mode F25 was filed on, and it is now the RAREST of "
     "the four.",
     "(text LIKE '%this conversation%' OR text LIKE '%we discussed%' OR text LIKE '%(from "
     "earlier%' "
     "OR text LIKE '%as mentioned%' OR text LIKE '%you asked%')"},
}};

// The two conditions share one boundary and do not overlap. A stamp inside the boundary month is
// longer than the bare year and month, so as text it sorts after it and lands in the later era. A
// NULL created_at would satisfy neither condition.
const std::array<HygieneEra, 2> HYGIENE_ERAS = {{
    {"before 2026-07 (pre-P3b)", "created_at < '2026-07'"},
    {"2026-07 onward", "created_at >= '2026-07'"},
}};

namespace {

// Printed in place of either form, so a JSON request over an empty population also gets this plain
// line.
constexpr std::string_view kEmpty =
    "no personal facts stored yet \u2014 nothing to check, which is not the same as clean";

// Starts with a line feed to leave a blank line after the era table. The test keeps its own copy
// of this text, so a change of wording must be made in both places.
constexpr std::string_view kClosingNote =
    "\n"
    "  This is a RANKING number, not a tidiness one: the reranker scores the stored\n"
    "  string, and F25 measured a polluted twin beating its own clean fact 0.736 to\n"
    "  0.294. But read the era split first \u2014 `emit_chunk` already extracts scope/tag\n"
    "  into COLUMNS and calls `strip_provenance` on what it stores, so the bulk of\n"
    "  this is a backlog that stopped growing, not an ongoing defect.\n"
    "  Do NOT bulk-rewrite it: retiring 1,555 chunks in one pass on 2026-08-21\n"
    "  dropped recall@5 from 0.911 to 0.711 and had to be reverted.\n";

// Ends inside the WHERE clause, so callers narrow it by appending " AND " and a condition.
// Anything appended that contains a top-level OR needs parentheses.
const std::string kCountPrefix =
    "SELECT COUNT(*) FROM memory_chunks WHERE " + std::string(PERSONAL_LIVE);

Result<std::int64_t> count_where(db::Database& memory_db, const std::string& sql) {
  return memory_db.with([&](db::Connection& c) { return c.query_int(sql); });
}

// part × 100 / whole, truncated; a zero whole is 0 %.
std::int64_t percent(std::int64_t part, std::int64_t whole) {
  // Multiplying first keeps the integer division useful: 3 of 7 is 300 / 7 = 42, whereas 3 / 7
  // first would give 0. An era without facts is what brings a zero whole here.
  return whole == 0 ? 0 : part * 100 / whole;
}

// Stable: largest count first, equal counts by label in byte order.
template <class Row, class Label, class Count>
void order_by_count(std::span<Row> rows, Label label, Count count) {
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    // The label decides only between equal counts, so the result does not depend on the input
    // order unless both count and label are equal.
    if (count(a) != count(b)) return count(a) > count(b);
    return label(a) < label(b);
  });
}

// Filled by run and then only read by the printers, which are reached only with a personal count
// other than zero.
struct Counts {
  std::int64_t personal = 0;
  // The examples loop reads this with the index of HYGIENE_RULES, so it needs one entry for each
  // rule, including those that count zero.
  std::vector<RuleCount> by_rule;  // rule order
  // Distinct facts, not the sum of by_rule: a fact under three rules adds three there and one
  // here.
  std::int64_t flagged = 0;
  // Stays empty unless the by_scope switch is set.
  std::vector<ScopeFamilyCount> by_scope;
};

Status print_json(const Counts& counts, bool by_scope, std::ostream& out) {
  try {
    nlohmann::json report = nlohmann::json::object();
    report["by_rule"] = rule_count_rows(counts.by_rule);
    if (by_scope) report["by_scope"] = scope_rows(counts.by_scope);
    report["not_standing_alone"] = counts.flagged;
    report["personal_facts"] = counts.personal;
    // The division relies on run having returned already for an empty population.
    const double ratio = static_cast<double>(counts.flagged) / static_cast<double>(counts.personal);
    // Rounds to two decimals, unlike the truncated percentages of the text form: 3 of 7 is 0.43
    // here and 42% there.
    report["rate"] = std::round(ratio * 100.0) / 100.0;
    // The dump builds the whole string before anything is written, so text it cannot serialise,
    // such as invalid UTF-8 in a scope, ends in the catch below with no partial JSON on the
    // stream.
    out << report.dump(2) << '\n';
  } catch (const std::exception& e) {
    return fail(Error(e.what()).context("serialise the hygiene report"));
  }
  return {};
}

Status print_text(db::Database& memory_db, const Counts& counts, const Switches& switches,
                  std::ostream& out) {
  const std::int64_t p = counts.personal;
  out << "Does a stored fact stand alone for a stranger?\n\n";
  out << fmt::format("  {} personal facts (IDENTITY / PREF / USER, live)\n\n", p);
  for (const RuleCount& r : counts.by_rule)
    out << fmt::format("  {:>5}  {:>3}%  {}\n", r.count, percent(r.count, p), r.rule);
  out << fmt::format("\n  {} of {} ({}%) carry at least one.\n", counts.flagged, p,
                     percent(counts.flagged, p));

  if (switches.by_scope) {
    out << "\n  by scope family:\n";
    for (const ScopeFamilyCount& f : counts.by_scope)
      out << fmt::format("  {:>5} of {:>5}  {:>3}%  {}\n", f.not_standing_alone, f.personal_facts,
                         percent(f.not_standing_alone, f.personal_facts), f.scope);
  }

  if (switches.examples) {
    out << '\n';
    for (std::size_t i = 0; i < HYGIENE_RULES.size(); ++i) {
      // A rule without matches gets neither a query nor a heading.
      if (counts.by_rule[i].count == 0) continue;
      const HygieneRule& rule = HYGIENE_RULES[i];
      // Fetched before the heading is written, so a failing query leaves no heading without its
      // examples.
      auto examples = rule_examples(memory_db, rule);
      if (!examples) return fail(examples.error());
      out << "  " << rule.name << " \u2014 " << rule.why << '\n';
      for (const std::string& e : *examples) out << "      " << e << '\n';
      out << '\n';
    }
  }

  // All era counts are collected before the table starts, so an error in one of them prints no
  // half-finished table.
  std::array<std::pair<std::int64_t, std::int64_t>, HYGIENE_ERAS.size()> eras{};
  for (std::size_t i = 0; i < HYGIENE_ERAS.size(); ++i) {
    auto flagged = count_flagged_era(memory_db, HYGIENE_ERAS[i]);
    if (!flagged) return fail(flagged.error());
    auto total = count_era(memory_db, HYGIENE_ERAS[i]);
    if (!total) return fail(total.error());
    eras[i] = {*flagged, *total};
  }
  out << "\n  by era \u2014 the chunker began stripping provenance at ingest (P3b) in July:\n";
  for (std::size_t i = 0; i < HYGIENE_ERAS.size(); ++i) {
    const auto [flagged, total] = eras[i];
    out << fmt::format("    {:<26} {:>4} of {:<5} ({}%)\n", HYGIENE_ERAS[i].label, flagged, total,
                       percent(flagged, total));
  }
  out << kClosingNote;
  return {};
}

}  // namespace

std::string scope_family(std::optional<std::string_view> scope) {
  if (!scope) return "(none)";
  const std::string_view s = util::trim(*scope);
  // A blank scope joins the absent ones instead of forming a family with an empty name.
  if (s.empty()) return "(none)";
  const std::size_t first = s.find(':');
  if (first == std::string_view::npos) return std::string(s);
  const std::size_t second = s.find(':', first + 1);
  // Without a second colon the length is npos and substr returns the whole text. For
  // capture:ide:cursor the colons are at 7 and 11, so the first 11 characters, capture:ide,
  // remain.
  return std::string(s.substr(0, second));
}

std::string union_condition() {
  std::string out;
  for (const HygieneRule& rule : HYGIENE_RULES) {
    if (!out.empty()) out += " OR ";
    out += "(" + std::string(rule.condition) + ")";
  }
  return out;
}

Result<std::int64_t> count_personal(db::Database& memory_db) {
  return count_where(memory_db, kCountPrefix);
}

Result<std::int64_t> count_rule(db::Database& memory_db, const HygieneRule& rule) {
  // The condition goes in without added parentheses, so a rule made of several OR terms must bring
  // its own, as those in the table do.
  return count_where(memory_db, kCountPrefix + " AND " + std::string(rule.condition));
}

Result<std::int64_t> count_flagged(db::Database& memory_db) {
  // The outer parentheses matter because AND binds tighter than OR. Without them the population
  // filter would cover only the first rule, and archived facts matching a later rule would be
  // counted.
  return count_where(memory_db, kCountPrefix + " AND (" + union_condition() + ")");
}

Result<std::int64_t> count_era(db::Database& memory_db, const HygieneEra& era) {
  return count_where(memory_db, kCountPrefix + " AND " + std::string(era.condition));
}

Result<std::int64_t> count_flagged_era(db::Database& memory_db, const HygieneEra& era) {
  return count_where(memory_db, kCountPrefix + " AND " + std::string(era.condition) + " AND (" +
                                    union_condition() + ")");
}

Result<std::vector<ScopeRow>> flagged_by_scope(db::Database& memory_db) {
  // One pass gives both numbers for each stored scope. The CASE turns a condition that is NULL
  // into 0, and a group has at least one row, so the sum is a number.
  const std::string sql = "SELECT scope, COUNT(*), SUM(CASE WHEN (" + union_condition() +
                          ") THEN 1 ELSE 0 END) FROM memory_chunks WHERE " +
                          std::string(PERSONAL_LIVE) + " GROUP BY scope";
  return memory_db.with([&](db::Connection& c) -> Result<std::vector<ScopeRow>> {
    auto st = c.prepare(sql);
    if (!st) return fail(st.error());
    std::vector<ScopeRow> rows;
    while (true) {
      // A failing step ends the list early, like every memory read.
      auto more = st->step();
      if (!more || !*more) break;
      auto scope = st->read_optional_text(0);
      auto total = st->read_int(1);
      auto flagged = st->read_int(2);
      // These test whether the reads worked, not whether a scope is present: a NULL scope reads as
      // an empty optional, passes, and later folds into "(none)".
      if (!scope || !total || !flagged) continue;
      rows.push_back({std::move(*scope), *total, *flagged});
    }
    return rows;
  });
}

Result<std::vector<std::string>> rule_examples(db::Database& memory_db, const HygieneRule& rule) {
  // Replacing line feeds keeps each excerpt on one line of the report. SQLite's substr counts
  // characters rather than bytes, so an accented letter is not cut in half.
  const std::string sql =
      "SELECT substr(replace(text, char(10), ' '), 1, 96) FROM memory_chunks WHERE " +
      std::string(PERSONAL_LIVE) + " AND " + std::string(rule.condition) + " LIMIT 2";
  return memory_db.with([&](db::Connection& c) -> Result<std::vector<std::string>> {
    auto st = c.prepare(sql);
    if (!st) return fail(st.error());
    std::vector<std::string> out;
    while (true) {
      // A failing step ends the list early, like every memory read.
      auto more = st->step();
      if (!more || !*more) break;
      if (auto text = st->read_text(0)) out.push_back(std::move(*text));
    }
    return out;
  });
}

std::vector<ScopeFamilyCount> fold_scope_families(std::span<const ScopeRow> rows) {
  std::map<std::string, ScopeFamilyCount> families;
  for (const ScopeRow& row : rows) {
    // The view borrows from the row, which outlives the call, and scope_family returns a string of
    // its own.
    const std::string family =
        scope_family(row.scope ? std::optional<std::string_view>(*row.scope) : std::nullopt);
    // A family met for the first time starts with both counts at zero, so the additions below need
    // no special case.
    ScopeFamilyCount& f = families[family];
    f.scope = family;
    f.personal_facts += row.total;
    f.not_standing_alone += row.flagged;
  }
  std::vector<ScopeFamilyCount> out;
  out.reserve(families.size());
  for (auto& [name, f] : families) out.push_back(std::move(f));
  // The map yields families in name order; this puts the largest total first and keeps name order
  // for ties.
  order_by_count(
      std::span(out), [](const ScopeFamilyCount& f) -> const std::string& { return f.scope; },
      [](const ScopeFamilyCount& f) { return f.personal_facts; });
  return out;
}

void order_rows(std::span<RuleCount> rows) {
  order_by_count(
      rows, [](const RuleCount& r) -> const std::string& { return r.rule; },
      [](const RuleCount& r) { return r.count; });
}

Status run(const std::filesystem::path& memory_db_path, const Switches& switches,
           std::ostream& out) {
  auto opened = db::Database::new_memory(memory_db_path.string());
  if (!opened) return fail(opened.error());
  // The first star unwraps the Result and the second the pointer in it. The reference is used
  // until the report is printed, so opened has to stay in scope.
  db::Database& memory_db = **opened;

  Counts counts;
  auto personal = count_personal(memory_db);
  if (!personal) return fail(personal.error());
  counts.personal = *personal;
  // Success, not an error, and it must come before the printers because the JSON rate divides by
  // this count.
  if (counts.personal == 0) {
    out << kEmpty << '\n';
    return {};
  }
  for (const HygieneRule& rule : HYGIENE_RULES) {
    auto n = count_rule(memory_db, rule);
    if (!n) return fail(n.error());
    counts.by_rule.push_back({std::string(rule.name), *n});
  }
  // Needs its own query because adding up the rule counts would count a fact once for each rule it
  // matches.
  auto flagged = count_flagged(memory_db);
  if (!flagged) return fail(flagged.error());
  counts.flagged = *flagged;
  if (switches.by_scope) {
    auto rows = flagged_by_scope(memory_db);
    if (!rows) return fail(rows.error());
    counts.by_scope = fold_scope_families(*rows);
  }
  // JSON takes precedence: the examples switch has no effect on it, and the era queries are not
  // run.
  if (switches.json) return print_json(counts, switches.by_scope, out);
  return print_text(memory_db, counts, switches, out);
}

}  // namespace orv::mem_hygiene
