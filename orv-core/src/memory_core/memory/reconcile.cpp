// The reconcile of new facts: load, gather neighbours, ask, apply.
#include "memory/reconcile.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_set>

#include "config/memory_config.h"
#include "db/database.h"
#include "db/one_row.h"
#include "db/record_transaction.h"
#include "llm/llm_complete.h"
#include "memory/fact_group_store.h"
#include "memory/similar_chunks.h"
#include "memory/stderr_line.h"
#include "tokenizer/unicode.h"
#include "util/env.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::memory::reconcile {

namespace {

// Facts per call when the environment gives no usable number.
constexpr std::size_t kDefaultBatch = 20;
// Also bounds the letters of the refs: a fact's neighbours run from "a" to "d".
constexpr std::size_t kMaxNeighbours = 4;
constexpr double kMinCosine = 0.55;
// Counted in characters after whitespace is collapsed, not in bytes; the ellipsis comes on top.
constexpr std::size_t kPromptChars = 400;
// An import may not supersede a native fact dated this much later (32 days).
constexpr std::int64_t kBackwardsSeconds = 2'764'800;

// A NULL importance marks a fact that has not been reconciled. apply_verdicts fills it in, so a
// scored fact is not loaded again, while one the answer left out comes back in the next pass.
constexpr std::string_view kLoadBatch =
    "SELECT id, text, COALESCE(valid_at, created_at) FROM memory_chunks "
    "WHERE path = ?1 AND importance IS NULL AND invalid_at IS NULL "
    "ORDER BY start_line ASC LIMIT ?2";
// Reads a neighbour again by id and yields no row once it has been invalidated, which keeps
// retired facts out of the prompt.
constexpr std::string_view kLiveTextAndDate =
    "SELECT text, COALESCE(valid_at, created_at) FROM memory_chunks "
    "WHERE id = ?1 AND invalid_at IS NULL";
constexpr std::string_view kSetImportance =
    "UPDATE memory_chunks SET importance = ?2 WHERE id = ?1";

// The key names, the four action words and the "ref" notation are a contract with parse_verdicts
// and user_text, so a change to one needs a change to the others. The date rule is only a request
// to the model; may_supersede enforces part of it, for imports against native facts.
constexpr std::string_view kSystemText =
    "You keep a personal memory store up to date. You are given NEW facts that were just "
    "extracted from a conversation, each followed by the most similar EXISTING facts already in "
    "the store. For each NEW fact, decide exactly ONE action.\n"
    "\n"
    "Actions:\n"
    "- ADD: the NEW fact is genuinely new information. This is the default whenever you are "
    "unsure.\n"
    "- UPDATE: the NEW fact gives the CURRENT value of something an EXISTING fact gives an OLD "
    "value for: the same subject with a changed value (for example, the pet's name is now "
    "Biscuit where it used to be Max). Set target to that EXISTING fact's ref.\n"
    "- DELETE: the NEW fact says an EXISTING fact is no longer true and gives no replacement "
    "value (for example, the user sold the car). Set target to that ref.\n"
    "- NOOP: the NEW fact repeats an EXISTING fact and adds nothing. Set target to that ref.\n"
    "Never UPDATE, DELETE or NOOP across different subjects. When in doubt, ADD.\n"
    "\n"
    "Dates: every fact shows in brackets the date it was TRUE. NEW means newly ingested, not "
    "newer in the world: a fact distilled from an old imported archive can be years older than "
    "the fact beside it. UPDATE or DELETE only when the NEW fact's date is the later one; when "
    "it is older, the EXISTING fact is the current one, so ADD. On the SAME date the NEW fact was "
    "said after the EXISTING one, so UPDATE when it changes the value. \"undated\" means the "
    "date is unknown: fall back to ADD.\n"
    "\n"
    "Importance: rate every NEW fact from 1 to 10 by how durable and defining it is for the "
    "user. 10: core identity or a hard constraint (name, family, an allergy, a founding role). "
    "7: a lasting preference or a key decision. 4: an ordinary project fact. 1: trivia that "
    "will soon be obsolete.\n"
    "\n"
    "Output strict JSON only, with no prose and no code fences: one array holding one object "
    "per NEW fact, each with the keys \"fact\" (the NEW fact's number), \"action\" (one of ADD, "
    "UPDATE, DELETE, NOOP), \"target\" (the EXISTING fact's ref, or null) and \"importance\" "
    "(an integer from 1 to 10).";

constexpr std::string_view kClosing =
    "Decide the action and importance for each NEW fact. JSON array only.";

// The calendar date of a stored date: its first ten characters once
// trimmed, or nothing when it is shorter.
std::optional<std::string> calendar_date(const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  const std::string_view t = util::trim(*stored);
  // Only the length is tested here, as the result is just shown in the prompt; date_days does the
  // checking where dates are compared.
  if (t.size() < 10) return std::nullopt;
  return std::string(t.substr(0, 10));
}

// Days from 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the very end of a year. January and
  // February therefore belong to the year before.
  y -= m <= 2 ? 1 : 0;
  // An era is 400 years. The adjustment for negative years makes the division round down, so the
  // year of the era stays within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 gives the days before that month: 0 for March, 31
  // for April, 61 for May.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For 2000-03-01
  // the era is 5 and the day of the era 0, giving 730485 - 719468 = 11017.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// `width` ASCII digits at `text[at]`.
std::optional<unsigned> digits(std::string_view text, std::size_t at, std::size_t width) {
  // Text that is too short counts as not a number, so callers may pass any string without checking
  // its length first.
  if (at + width > text.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return v;
}

// "YYYY-MM-DD" at the start of `text`, as days since the epoch.
std::optional<std::int64_t> date_days(std::string_view text) {
  const auto y = digits(text, 0, 4);
  const auto m = digits(text, 5, 2);
  const auto d = digits(text, 8, 2);
  // The order of the tests matters: a day that was read proves at least ten characters, so
  // positions 4 and 7 exist when the dashes are looked at.
  if (!y || !m || !d || text[4] != '-' || text[7] != '-') return std::nullopt;
  // February is given 29 days here, and the leap test below takes the last one away in common
  // years: 1900-02-29 is refused, 2000-02-29 accepted.
  static constexpr unsigned kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (*m < 1 || *m > 12 || *d < 1 || *d > kMonthDays[*m - 1]) return std::nullopt;
  const bool leap = (*y % 4 == 0 && *y % 100 != 0) || *y % 400 == 0;
  if (*m == 2 && *d == 29 && !leap) return std::nullopt;
  return days_from_civil(*y, *m, *d);
}

// Seconds since the epoch of a stored date: the whole trimmed text as
// "YYYY-MM-DD HH:MM:SS", else its first ten characters as a date at
// midnight.
std::optional<std::int64_t> date_seconds(std::string_view stored) {
  const std::string_view t = util::trim(stored);
  const auto days = date_days(t);
  if (!days) return std::nullopt;
  // Another layout, such as a "T" between date and time, or an hour of 24 is not an error: the
  // time is ignored and midnight is used. "2026-02-01 06:30:00" is day 20485, so 20485 * 86400 +
  // 23400 = 1769927400.
  if (t.size() == 19 && t[10] == ' ' && t[13] == ':' && t[16] == ':') {
    const auto h = digits(t, 11, 2);
    const auto mi = digits(t, 14, 2);
    const auto s = digits(t, 17, 2);
    if (h && mi && s && *h < 24 && *mi < 60 && *s < 60)
      return *days * 86400 + *h * 3600 + *mi * 60 + *s;
  }
  return *days * 86400;
}

// Row reader for kLiveTextAndDate. A NULL date is kept as an empty optional, while a column that
// cannot be read fails the whole row.
Result<std::pair<std::string, std::optional<std::string>>> read_text_and_date(
    const db::Statement& st) {
  auto text = st.read_text(0);
  if (!text) return fail(text.error());
  auto date = st.read_optional_text(1);
  if (!date) return fail(date.error());
  return std::pair(std::move(*text), std::move(*date));
}

// A chunk that does not exist and a query that fails both count as not pinned.
bool is_pinned(db::Connection& c, std::string_view chunk_id) {
  auto pinned =
      c.query_optional_int("SELECT COALESCE(pinned, 0) FROM memory_chunks WHERE id = ?1", chunk_id);
  return pinned && pinned->value_or(0) != 0;
}

bool is_import_scope(std::string_view scope) { return scope.starts_with("import:"); }

void debug_line(const std::string& line) {
  if (env::is_set("DEBUG")) write_stderr_line(line);
}

// The chunk of a NOOP pair that stays canonical: true for the new fact F,
// false for the existing fact E.
bool new_fact_is_canonical(db::Connection& c, std::string_view f, std::string_view e) {
  // The rules run from strongest to weakest: a pinned E stays, then a native fact beats an import,
  // then plain text beats scaffolding, then the text with more distinct words wins. The pin is
  // tested first so that a pinned import still stays ahead of a native F. A scope that cannot be
  // looked up is treated as native.
  auto f_scope = chunk_scope_and_date(c, f);
  auto e_scope = chunk_scope_and_date(c, e);
  const bool f_import = f_scope && is_import_scope(f_scope->scope);
  const bool e_import = e_scope && is_import_scope(e_scope->scope);
  if (is_pinned(c, e) || (f_import && !e_import)) return false;
  if (e_import && !f_import) return true;
  auto f_text = chunk_text(c, f);
  auto e_text = chunk_text(c, e);
  // Without both texts there is nothing to compare, so the existing fact stays.
  if (!f_text || !e_text) return false;
  const bool f_markup = is_scaffolding(*f_text);
  const bool e_markup = is_scaffolding(*e_text);
  if (e_markup && !f_markup) return true;
  if (f_markup && !e_markup) return false;
  // Strictly more, so a tie keeps the existing fact: 7 words against 6 replaces it, 6 against 6
  // does not.
  return distinct_word_count(*f_text) > distinct_word_count(*e_text);
}

// Whether an UPDATE or DELETE of `e` by `f` may go ahead; prints the
// refusal under DEBUG.
bool may_supersede(db::Connection& c, std::string_view f, std::string_view e) {
  if (is_pinned(c, e)) {
    debug_line(fmt::format("[reconcile] refusing to supersede pinned chunk {}", e));
    return false;
  }
  auto fs = chunk_scope_and_date(c, f);
  auto es = chunk_scope_and_date(c, e);
  // The date check covers an import replacing a native fact and no other pairing. When either date
  // is missing or unreadable it does not apply and the change goes ahead.
  if (fs && es && is_import_scope(fs->scope) && !is_import_scope(es->scope) && fs->date &&
      es->date) {
    const auto f_at = date_seconds(*fs->date);
    const auto e_at = date_seconds(*es->date);
    // The limit itself is refused: an import dated 2026-01-01 cannot replace a native fact of
    // 2026-02-02, 32 days later, but can replace one of 2026-02-01.
    if (f_at && e_at && *e_at - *f_at >= kBackwardsSeconds) {
      debug_line(fmt::format(
          "[reconcile] refusing backwards supersession: import {} is older than {}", f, e));
      return false;
    }
  }
  return true;
}

// Applies the verdicts in answer order; the caller wraps this in one write
// transaction, so an error here keeps none of them.
Result<ReconcileReport> apply_verdicts(db::Connection& c, const std::vector<NewFact>& facts,
                                       const std::vector<ReconcileVerdict>& verdicts) {
  ReconcileReport report;
  for (const ReconcileVerdict& v : verdicts) {
    // Fact numbers start at 1, and parse_verdicts has already dropped numbers outside the batch,
    // so the index is in range.
    const NewFact& f = facts[v.fact - 1];
    const ExistingFact* e = nullptr;
    if (v.target) {
      // The target is looked up among this fact's own neighbours. A ref that belongs to another
      // fact, such as "2a" in a verdict on fact 1, matches nothing and the verdict counts as an
      // ADD.
      for (const ExistingFact& n : f.neighbours)
        if (n.ref == *v.target) e = &n;
    }
    if (v.action == ReconcileAction::Add || e == nullptr) {
      ++report.added;
    } else if (v.action == ReconcileAction::Noop) {
      // A NOOP does not simply drop the new fact: whichever of the two is the better record stays
      // canonical, and the other is recorded as its duplicate.
      const bool f_wins = new_fact_is_canonical(c, f.id, e->id);
      const std::string& canonical = f_wins ? f.id : e->id;
      const std::string& member = f_wins ? e->id : f.id;
      if (auto s = fact_groups::record_supersession(c, canonical, member, "reconcile: duplicate");
          !s)
        return fail(s.error().context("reconcile: record duplicate"));
      fact_groups::inherit_tag(c, canonical, member);
      // A refused UPDATE or DELETE matches no branch: both facts stay as they are, no action
      // counter moves, and the importance is still stored below.
      ++report.duplicates;
    } else if (may_supersede(c, f.id, e->id)) {
      const std::string_view reason =
          v.action == ReconcileAction::Update ? "reconcile: value update" : "reconcile: retracted";
      if (auto s = fact_groups::record_supersession(c, f.id, e->id, reason); !s)
        return fail(s.error().context("reconcile: record supersession"));
      fact_groups::inherit_tag(c, f.id, e->id);
      ++report.superseded;
    }
    // Runs for every verdict whatever its action, because this is what takes the fact out of
    // kLoadBatch. The count is the number of rows really changed, so a fact deleted in the
    // meantime adds 0.
    auto changed = c.execute(kSetImportance, f.id, static_cast<std::int64_t>(v.importance));
    if (!changed) return fail(changed.error().context("reconcile: store importance"));
    report.scored += static_cast<std::uint64_t>(*changed);
  }
  return report;
}

// The live neighbours of each fact, none of them from the batch itself;
// `batch_size` is the configured most facts per call.
void gather_neighbours(db::Connection& c, std::vector<NewFact>& facts, std::size_t batch_size) {
  // Facts of the same batch are not offered as neighbours of each other, since a verdict may only
  // target something that was already in the store.
  std::unordered_set<std::string> batch;
  for (const NewFact& f : facts) batch.insert(f.id);
  // Asks for more than four hits because some may be batch members and get skipped. A batch size
  // of 3 asks for 7, the default of 20 for 12.
  const std::size_t k = kMaxNeighbours + std::min<std::size_t>(batch_size, 8);
  for (std::size_t i = 0; i < facts.size(); ++i) {
    NewFact& f = facts[i];
    auto hits = search::vector_search(c, f.id, k, kMinCosine, false, false, std::nullopt);
    // A failed search is not fatal: the fact goes to the model with no neighbours, which leaves a
    // verdict on it nothing to target.
    if (!hits) continue;
    for (const search::SimilarChunk& hit : *hits) {
      if (f.neighbours.size() == kMaxNeighbours) break;
      if (batch.contains(hit.chunk_id)) continue;
      auto row = db::first_row_as(c, kLiveTextAndDate, read_text_and_date, hit.chunk_id);
      if (!row || !*row) continue;
      auto& [text, date] = **row;
      // The ref joins the fact's number in the prompt with a letter by position, so the second
      // neighbour kept for the third fact is "3b". Skipped hits use up no letter.
      const char letter = static_cast<char>('a' + f.neighbours.size());
      f.neighbours.push_back(ExistingFact{fmt::format("{}{}", i + 1, letter), hit.chunk_id,
                                          std::move(text), calendar_date(date)});
    }
  }
}

}  // namespace

// ---- Switches ----

bool reconcile_enabled() {
  // Just these four exact spellings switch the pass off; an unset variable or "OFF" in capitals
  // leaves it on.
  const auto v = env::get("ORV_RECONCILE_ENABLED");
  return !(v && (*v == "0" || *v == "no" || *v == "off" || *v == "false"));
}

// Unset, unparseable and 0 all fall back to the default, so 0 does not disable the pass;
// reconcile_enabled does that.
std::size_t max_per_cycle() {
  const auto v = env::get("ORV_RECONCILE_MAX_PER_CYCLE");
  const auto n = util::parse_u64(v ? std::optional<std::string_view>(*v) : std::nullopt);
  if (!n || *n == 0) return kDefaultBatch;
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(*n, std::numeric_limits<std::size_t>::max()));
}

// ---- Rows ----

std::vector<ReconcileFactRow> read_reconcile_facts(db::Statement& st) {
  // An unreadable row is skipped, and an error while stepping ends the loop with the rows read so
  // far, so the caller sees a shorter batch and not a failure.
  std::vector<ReconcileFactRow> rows;
  for (;;) {
    auto more = st.step();
    if (!more || !*more) break;
    auto id = st.read_text(0);
    auto text = st.read_text(1);
    auto at = st.read_optional_text(2);
    if (!id || !text || !at) continue;
    rows.push_back({std::move(*id), std::move(*text), std::move(*at)});
  }
  return rows;
}

// A failed query and a missing chunk look the same to the caller: nothing.
std::optional<std::string> chunk_text(db::Connection& c, std::string_view chunk_id) {
  auto row = db::first_row_as(
      c, "SELECT text FROM memory_chunks WHERE id = ?1",
      [](const db::Statement& st) { return st.read_text(0); }, chunk_id);
  if (!row) return std::nullopt;
  return std::move(*row);
}

// A NULL scope becomes an empty string, which is_import_scope treats as native.
std::optional<ScopeAndDate> chunk_scope_and_date(db::Connection& c, std::string_view chunk_id) {
  auto row = db::first_row_as(
      c, "SELECT scope, COALESCE(valid_at, created_at) FROM memory_chunks WHERE id = ?1",
      [](const db::Statement& st) -> Result<ScopeAndDate> {
        auto scope = st.read_optional_text(0);
        if (!scope) return fail(scope.error());
        auto date = st.read_optional_text(1);
        if (!date) return fail(date.error());
        return ScopeAndDate{scope->value_or(""), std::move(*date)};
      },
      chunk_id);
  if (!row) return std::nullopt;
  return std::move(*row);
}

// ---- The prompt ----

std::string prompt_text(std::string_view text) {
  // Made valid first, because the loop decodes one character at a time and copies its bytes
  // unchanged.
  const std::string valid = util::to_valid_utf8(text);
  std::string out;
  std::size_t chars = 0;
  std::size_t cut = std::string::npos;  // the byte length of the first 400 characters
  bool blank = false;
  for (std::size_t i = 0; i < valid.size();) {
    const std::size_t at = i;
    const char32_t c = tokenizer::unicode::next(valid, i);
    if (tokenizer::unicode::is_whitespace(c)) {
      // A run of whitespace is only remembered here and written as one space when a visible
      // character follows. Leading and trailing blanks therefore vanish: "  a \n b " becomes "a
      // b", three characters.
      blank = !out.empty();
      continue;
    }
    if (blank) {
      out += ' ';
      if (++chars == kPromptChars) cut = out.size();
      blank = false;
    }
    out.append(valid, at, i - at);
    if (++chars == kPromptChars) cut = out.size();
  }
  // The loop goes past the limit to learn whether anything follows. A text of exactly 400
  // characters stays whole; one of 401 is cut at the remembered byte length, which falls between
  // characters, and gets the ellipsis.
  if (chars > kPromptChars) {
    out.resize(cut);
    out += "…";
  }
  return out;
}

// The number printed for each fact is its index plus one. The refs in gather_neighbours and the
// "fact" value in the answer use the same numbering, so the vector must keep its order from
// loading to applying.
std::string user_text(const std::vector<NewFact>& facts) {
  std::string out;
  for (std::size_t i = 0; i < facts.size(); ++i) {
    const NewFact& f = facts[i];
    out += fmt::format("NEW FACT {} [{}]: {}\n", i + 1, f.date.value_or("undated"),
                       prompt_text(f.text));
    if (f.neighbours.empty()) out += "  (no similar existing facts)\n";
    for (const ExistingFact& e : f.neighbours)
      out += fmt::format("  EXISTING {} [{}]: {}\n", e.ref, e.date.value_or("undated"),
                         prompt_text(e.text));
    out += '\n';
  }
  out += kClosing;
  return out;
}

std::string_view system_text() { return kSystemText; }

// ---- The answer ----

std::vector<ReconcileVerdict> parse_verdicts(std::string_view answer, std::size_t facts) {
  // Bad elements are skipped one by one, and an answer that is not an array gives an empty list,
  // which reconcile_new_facts reports as an error.
  std::vector<ReconcileVerdict> out;
  const auto span = util::outer_span(answer, '[', ']');
  if (!span) return out;
  auto parsed = util::parse_json(*span);
  if (!parsed || !parsed->is_array()) return out;
  for (const nlohmann::json& el : *parsed) {
    if (!el.is_object()) continue;
    const auto fact = el.find("fact");
    if (fact == el.end() || !fact->is_number_integer()) continue;
    // Negative numbers are sorted out before the unsigned read below, where -1 would wrap round to
    // a huge value. A fractional number such as 1.0 has already been refused as not an integer.
    if (!fact->is_number_unsigned() && fact->get<std::int64_t>() < 1) continue;
    const auto number = fact->get<std::uint64_t>();
    if (number < 1 || number > facts) continue;
    ReconcileVerdict v;
    v.fact = static_cast<std::size_t>(number);
    // The word is matched without regard to case. A missing or unknown action keeps the default of
    // ReconcileVerdict and does not discard the verdict, so its importance still counts.
    if (const auto a = el.find("action"); a != el.end() && a->is_string()) {
      const std::string word = util::ascii_lower(a->get<std::string>());
      if (word == "noop")
        v.action = ReconcileAction::Noop;
      else if (word == "update")
        v.action = ReconcileAction::Update;
      else if (word == "delete")
        v.action = ReconcileAction::Delete;
    }
    // A JSON null, an empty string and the word "null" in quotes all leave the target unset, and
    // apply_verdicts then treats the verdict as an ADD.
    if (const auto t = el.find("target"); t != el.end() && t->is_string()) {
      const std::string_view ref = util::trim(t->get_ref<const std::string&>());
      if (!ref.empty() && ref != "null") v.target = std::string(ref);
    }
    // The middle value stands in when the importance is missing, not an integer or too large for a
    // signed 64-bit number. Other integers are clamped: 0 becomes 1 and 15 becomes 10.
    std::int64_t importance = 4;
    if (const auto imp = el.find("importance"); imp != el.end() && imp->is_number_integer()) {
      if (!imp->is_number_unsigned()) {
        importance = imp->get<std::int64_t>();
      } else if (imp->get<std::uint64_t>() <=
                 static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        importance = static_cast<std::int64_t>(imp->get<std::uint64_t>());
      }
    }
    v.importance = static_cast<int>(std::clamp<std::int64_t>(importance, 1, 10));
    out.push_back(std::move(v));
  }
  return out;
}

// ---- The pass ----

Result<ReconcileReport> reconcile_new_facts(db::Database& db,
                                            const config::memory_config::MemoryConfig& config,
                                            std::string_view path) {
  // Both switches are tested before the database is touched, and an empty report, not an error,
  // tells the caller that nothing was done.
  if (!reconcile_enabled()) return ReconcileReport{};
  const std::string provider = config::memory_config::extractor_provider(config);
  if (provider.empty() || provider == "heuristic") return ReconcileReport{};
  const std::size_t batch = max_per_cycle();

  auto loaded = db.with([&](db::Connection& c) -> Result<std::vector<ReconcileFactRow>> {
    auto st = c.prepare(kLoadBatch);
    if (!st) return fail(st.error());
    // SQLite binds signed 64-bit integers, so a larger batch size is capped and cannot turn into a
    // negative LIMIT, which would mean no limit at all.
    const auto limit = static_cast<std::int64_t>(std::min<std::uint64_t>(
        batch, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    if (auto b = st->bind_all(path, limit); !b) return fail(b.error());
    return read_reconcile_facts(*st);
  });
  if (!loaded) return fail(loaded.error().context("reconcile: load new facts"));
  // With no new facts the model is not called.
  if (loaded->empty()) return ReconcileReport{};

  std::vector<NewFact> facts;
  facts.reserve(loaded->size());
  for (ReconcileFactRow& row : *loaded)
    facts.push_back(
        NewFact{std::move(row.id), std::move(row.text), calendar_date(row.recorded_at), {}});
  // The neighbours are read in a db.with call of their own, which ends before the model is asked,
  // so the slow request runs outside it. The store can change meanwhile; that is why pins, scopes
  // and dates are read again when the verdicts are applied.
  db.with([&](db::Connection& c) { gather_neighbours(c, facts, batch); });

  auto answer = llm::llm_complete(config, user_text(facts), system_text());
  if (!answer) return fail(answer.error().context("reconcile llm_completion"));
  const std::vector<ReconcileVerdict> verdicts = parse_verdicts(*answer, facts.size());
  // Nothing has been written at this point, so the facts keep their NULL importance and a later
  // pass can load them again.
  if (verdicts.empty())
    return fail(
        fmt::format("reconcile: no parseable verdicts in LLM output ({} chars)", answer->size()));

  return db.with([&](db::Connection& c) -> Result<ReconcileReport> {
    // All verdicts commit together or not at all, so a fact cannot end up scored while the
    // supersession from its own verdict is lost.
    auto report = db::in_write_transaction<ReconcileReport>(
        c, [&](db::Connection& tx) { return apply_verdicts(tx, facts, verdicts); });
    // Cleared only after the transaction has succeeded, and only when a fact was superseded or
    // marked a duplicate; added facts and importance scores alone leave the cache as it is.
    if (report && report->superseded + report->duplicates > 0) fact_groups::clear_prompt_cache(c);
    return report;
  });
}

}  // namespace orv::memory::reconcile
