// Card matching and its topic lane; see library_match.h.
#include "memory_search/library_match.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <unordered_set>

#include "memory/embeddings.h"
#include "memory/reranker.h"
#include "memory/stderr_line.h"
#include "memory/vector_legs.h"
#include "memory_search/search.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::memory_search {
namespace {

using Clock = std::chrono::steady_clock;
using memory::cards::CardHit;
using memory::cards::TopicHits;

// The score at which a card counts as a match when ORV_LIBRARY_MATCH_FLOOR is unset or unreadable.
// The comparison includes the limit, so exactly 0.7 passes.
constexpr double kDefaultFloor = 0.7;
// The best pool score must reach this before the cross-encoder is asked; below it the cosine order
// stands and the near misses may still come back as weak.
constexpr double kDefaultGate = 0.65;
constexpr std::uint64_t kDefaultDigestChars = 300;
constexpr std::uint64_t kDefaultTopicK = 40;
constexpr double kDefaultTopicFloor = 0.7;
// The reranker's pool holds at least this many cards even for a smaller k, so k = 1 still lets it
// pick the best of five.
constexpr std::size_t kMinPool = 5;
constexpr std::size_t kMaxTopicHits = 2;
constexpr std::size_t kGistChars = 120;
constexpr std::size_t kTelemetryGistChars = 50;

// A double of the environment: an optional "+", then a decimal or
// exponent form; anything else is `fallback`.
double env_double(std::string_view name, double fallback) {
  const auto text = env::get(name);
  if (!text) return fallback;
  std::string_view v = *text;
  // std::from_chars takes no leading plus, so one is removed here; the next check then turns "++1"
  // away.
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty() || v.front() == '+') return fallback;
  double out = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  // The whole text must be consumed: "0.7x" gives the fallback, not 0.7, and so does a value out
  // of a double's range.
  if (ec != std::errc() || end != v.data() + v.size()) return fallback;
  return out;
}

std::uint64_t env_count(std::string_view name, std::uint64_t fallback) {
  const auto text = env::get(name);
  if (!text) return fallback;
  return util::parse_u64(std::string_view(*text)).value_or(fallback);
}

// The first `n` code points of valid UTF-8 text.
std::string_view utf8_prefix(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size(); ++seen) {
    // Tested before a character is taken, so n = 0 gives an empty view and a text shorter than n
    // comes back whole.
    if (seen == n) break;
    // One step takes a lead byte, then the loop below takes its continuation bytes (10xxxxxx). A
    // cut therefore never splits a character: "é" counts once but moves i by two.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

// Removes whole runs of `c`, not just one. The result is a view into the caller's text and lives
// no longer than it.
std::string_view strip_chars(std::string_view s, char c, bool front, bool back) {
  while (front && !s.empty() && s.front() == c) s.remove_prefix(1);
  while (back && !s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

// A heading line made plain: leading "#" off, trimmed, "*" off both ends,
// trimmed again.
std::string_view plain_heading(std::string_view line) {
  // The inner trim has to come before the stars are stripped, or the blank after "##" would hide
  // them: "## **Rent**" becomes "**Rent**", then "Rent".
  return util::trim(strip_chars(util::trim(strip_chars(line, '#', true, false)), '*', true, true));
}

// Plain range tests, independent of the locale; the bytes of a non-ASCII character are neither
// digit nor letter.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "12.5ms", "850µs", "1.2s": the duration in the largest unit it reaches,
// with at most three decimals.
std::string duration_text(Clock::duration d) {
  const double ns = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
  auto scaled = [](double v, std::string_view unit) {
    // Three decimals always put a point in the text, so the zero-stripping loop stops there at the
    // latest: "12.500" becomes "12.5", and "2.000" becomes "2." and then "2".
    std::string s = fmt::format("{:.3f}", v);
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s + std::string(unit);
  };
  // Each limit belongs to the next unit up: 999 ns stays "999ns", 1000 ns becomes "1µs".
  if (ns < 1e3) return scaled(ns, "ns");
  if (ns < 1e6) return scaled(ns / 1e3, "µs");
  if (ns < 1e9) return scaled(ns / 1e6, "ms");
  return scaled(ns / 1e9, "s");
}

// What the reranker reads of a card: its name, and the card's "what" line
// cut to `chars` characters.
std::string rerank_digest(const CardHit& hit, std::size_t chars) {
  std::string digest = hit.display_name;
  // The newline is part of the pattern, so only a line that starts with "what: " after the card's
  // first line counts. Without one, the digest is the name alone.
  constexpr std::string_view kWhat = "\nwhat: ";
  const auto at = hit.card.find(kWhat);
  if (at == std::string::npos) return digest;
  std::string_view rest = std::string_view(hit.card).substr(at + kWhat.size());
  rest = rest.substr(0, rest.find('\n'));
  if (rest.empty()) return digest;
  digest += ": ";
  // The limit covers the "what" text only; the name and ": " come on top. "Card\nwhat: good good"
  // under keyed.md gives "keyed.md: good good", 19 bytes.
  digest += utf8_prefix(rest, chars);
  return digest;
}

// The cosine wins over the score, so a card lifted by a routing question is still held to its own
// vector when the floor is applied. A hit with neither counts as 0.
double key_of(const CardHit& hit) {
  if (hit.cosine) return *hit.cosine;
  if (hit.score) return *hit.score;
  return 0;
}

// Best score first; a hit without one after all that have one; ties keep
// their order.
void sort_by_score(std::vector<CardHit>& hits) {
  // The comparison must stay a strict ordering for std::stable_sort: two hits without a score
  // compare false both ways and so count as equal.
  std::stable_sort(hits.begin(), hits.end(), [](const CardHit& a, const CardHit& b) {
    if (!a.score) return false;
    if (!b.score) return true;
    return *a.score > *b.score;
  });
}

std::string four(std::optional<double> v) { return v ? fmt::format("{:.4f}", *v) : "-"; }

// Reorders the pool by the cross-encoder's probabilities. False when the
// reranker failed, so that the scores stay raw cosines.
bool rerank_pool(std::vector<CardHit>& pool, std::string_view question) {
  const std::size_t chars = env_count("ORV_CARD_DIGEST_CHARS", kDefaultDigestChars);
  std::vector<std::string> digests;
  digests.reserve(pool.size());
  // Digests are built in pool order, because the reranker's answers refer back to the pool by
  // index.
  for (const auto& hit : pool) digests.push_back(rerank_digest(hit, chars));
  auto scored = memory::search::rerank(question, digests);
  // The pool is left untouched on failure; the caller turns the false into `raw`, which makes
  // merge_lanes drop the subject hits.
  if (!scored) {
    memory::write_stderr_line(fmt::format(
        "[library] card rerank FAILED — scores are raw cosine, not comparable to the floor: {}",
        scored.error().chain()));
    return false;
  }
  if (env::is_set("ORV_CARD_DEBUG")) {
    memory::write_stderr_line(fmt::format("[library-dbg] rerank pool={} query={}", pool.size(),
                                          util::quoted(question)));
    for (const auto& s : *scored) {
      const bool inside = s.index < pool.size();
      memory::write_stderr_line(fmt::format("[library-dbg]   idx={} logit={:.4f} name={} digest_len={}",
                                            s.index, s.score,
                                            inside ? pool[s.index].display_name : "?",
                                            inside ? digests[s.index].size() : 0));
    }
  }
  // The logistic function maps a logit to 0..1 without changing the order: 0 gives 0.5, 2 gives
  // about 0.88. An index outside the pool is ignored.
  for (const auto& s : *scored)
    if (s.index < pool.size()) pool[s.index].score = 1.0 / (1.0 + std::exp(-double(s.score)));
  sort_by_score(pool);
  return true;
}

// The two lanes' hits as one answer: documents passing the floor, then the
// topic hits; the weak near misses when neither gives anything.
std::vector<CardHit> merge_lanes(std::vector<CardHit> subject, std::vector<CardHit> topic,
                                 bool raw, std::string_view question, std::size_t k) {
  const double floor = env_double("ORV_LIBRARY_MATCH_FLOOR", kDefaultFloor);
  std::unordered_set<std::int64_t> passing;
  // A document that passes on its card is reported once, as a subject hit, so its topic hit is
  // dropped. This has to run before topic_ids is built; otherwise the passing card itself would be
  // erased below.
  for (const auto& h : subject)
    if (key_of(h) >= floor) passing.insert(h.source_id);
  std::erase_if(topic, [&](const CardHit& h) { return passing.contains(h.source_id); });
  std::unordered_set<std::int64_t> topic_ids;
  for (const auto& h : topic) topic_ids.insert(h.source_id);
  // What is still in `topic` has no passing card, so this removes only near misses: the topic hit
  // stands in for them.
  std::erase_if(subject, [&](const CardHit& h) { return topic_ids.contains(h.source_id); });

  if (raw && !subject.empty()) {
    memory::write_stderr_line(fmt::format(
        "[library] SUPPRESSED {} card hit(s) for {} — the reranker was unavailable, so scores are "
        "raw cosine and this lane's floor ({:.2f}) is not defined on them. Fix the reranker "
        "(ORT_DYLIB_PATH / ORV_MEMORY_RERANKER) to restore card matching.",
        subject.size(), util::quoted(question), floor));
    // Emptied before the weak hits are gathered, so suppressed cards do not come back as near
    // misses either.
    subject.clear();
  }

  // Weak hits are copied here because the loop after this one moves from `subject`.
  std::vector<CardHit> weak;
  for (const auto& h : subject) {
    if (weak.size() >= k) break;
    // The score must be above 0, which keeps out cards without a vector, whose cosine was set to
    // 0.
    if (h.score && *h.score > 0 && key_of(h) < floor) {
      weak.push_back(h);
      weak.back().via = "weak";
    }
  }
  std::vector<CardHit> out;
  for (auto& h : subject)
    if (key_of(h) >= floor) out.push_back(std::move(h));
  // Topic hits follow the subject hits whatever their scores, and they are not counted against k.
  for (auto& h : topic) out.push_back(std::move(h));
  if (out.empty()) return weak;
  return out;
}

}  // namespace

std::vector<std::string> subject_terms(std::string_view question) {
  // Common words, plus pieces of web addresses, which would match too many documents to tell them
  // apart.
  static const std::unordered_set<std::string_view> kStopWords = {
      "and", "the",  "for", "of",   "to",   "in",   "on", "with", "how", "what", "is",
      "are", "my",   "me",  "this", "that", "or",   "at", "by",   "from", "com", "org",
      "net", "io",   "dev", "www",  "co",   "uk",   "so", "ai",   "gov", "edu"};
  const std::string lower = util::to_lower(question);
  auto token_char = [](char c) {
    // The signs kept here let "c++" and "rust-lang" survive as one word. Any other byte, those of
    // non-ASCII letters included, ends a token.
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '#' || c == '+' || c == '-' || c == '.';
  };
  std::vector<std::string> terms;
  std::size_t i = 0;
  while (i < lower.size()) {
    if (!token_char(lower[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < lower.size() && token_char(lower[j])) ++j;
    std::string_view tok(lower.data() + i, j - i);
    // Moved past the whole token before the trimming below, which shortens only the view.
    i = j;
    while (!tok.empty() && (tok.front() == '-' || tok.front() == '.')) tok.remove_prefix(1);
    while (!tok.empty() && (tok.back() == '-' || tok.back() == '.')) tok.remove_suffix(1);
    // Outer dots are gone by now, so a dot found here is an inner one: "node.js" is dropped, while
    // "lease." was already cut to "lease". "c#" fails on length and "3d" on length and first
    // character.
    if (tok.find('.') != std::string_view::npos || tok.size() < 3 || !is_ascii_letter(tok.front()) ||
        kStopWords.contains(tok))
      continue;
    // A linear search keeps the first-seen order. The view is copied into a string, since `lower`
    // dies with this function.
    if (std::find(terms.begin(), terms.end(), tok) == terms.end()) terms.emplace_back(tok);
  }
  return terms;
}

std::string chunk_gist(std::string_view text) {
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::string_view line = util::trim(util::next_line(rest));
    // Blank lines are not stored, so they do not use up the three lines searched below.
    if (!line.empty()) lines.push_back(line);
  }
  if (lines.empty()) return "";
  std::string gist(plain_heading(lines[0]));
  // Only the three lines after the heading are looked at; a section line further down does not
  // count.
  for (std::size_t i = 1; i < lines.size() && i <= 3; ++i) {
    const std::string_view line = lines[i];
    // A section line must be marked up, by "#" or by a leading "**". "7. plain numbered line" is
    // body text and is passed over.
    const bool marked = line.starts_with('#') || strip_chars(line, '#', true, false).starts_with("**");
    if (!marked) continue;
    const std::string_view bare =
        strip_chars(util::trim(strip_chars(line, '#', true, false)), '*', true, true);
    // An unnumbered heading such as "## Overview" does not end the search; the next line may still
    // give "2. Scope".
    if (bare.empty() || !is_ascii_digit(bare.front())) continue;
    gist += " — ";
    // Only trailing dots go, so "4. Termination." keeps the one after its number.
    gist += strip_chars(plain_heading(line), '.', false, true);
    break;
  }
  // The limit applies to heading and section together, and counts characters rather than bytes.
  return std::string(utf8_prefix(gist, kGistChars));
}

TopicHits topic_veto(TopicHits candidates, std::string_view question) {
  const std::vector<std::string> terms = subject_terms(question);
  // With nothing to look for, every evidence would fail the test below, so the candidates go back
  // as they came.
  if (terms.empty()) return candidates;
  const bool telemetry = env::is_set("ORV_TOPIC_TELEMETRY");
  for (auto it = candidates.begin(); it != candidates.end();) {
    const std::string& evidence = it->second.second;
    if (util::trim(evidence).empty()) {
      ++it;
      continue;
    }
    const std::string lower = util::to_lower(evidence);
    // A substring test on lower-cased text, so "cat" is also found in "Cats". One term is enough
    // to keep the candidate.
    const bool mentioned = std::any_of(terms.begin(), terms.end(), [&](const std::string& t) {
      return lower.find(t) != std::string::npos;
    });
    if (mentioned) {
      ++it;
      continue;
    }
    if (telemetry) {
      std::string list = "[";
      for (std::size_t i = 0; i < terms.size(); ++i) {
        if (i) list += ", ";
        list += util::quoted(terms[i]);
      }
      list += "]";
      memory::write_stderr_line(fmt::format("[topic-cal] VETO {} — evidence {} mentions none of {}",
                                            it->first, util::quoted(evidence), list));
    }
    // erase returns the next position, so this branch must not advance `it` as the others do.
    it = candidates.erase(it);
  }
  return candidates;
}

Result<std::vector<CardHit>> topic_lane(db::Database& db, std::string_view question) {
  const std::uint64_t k = env_count("ORV_TOPIC_K", kDefaultTopicK);
  const bool skip_rerank = env::is_set("ORV_TOPIC_SKIP_RERANK");
  const double floor = env_double("ORV_TOPIC_FLOOR", kDefaultTopicFloor);
  const bool telemetry = env::is_set("ORV_TOPIC_TELEMETRY");
  // Browse mode: every hit above the floor counts, so no score-gap cut.
  const auto hits = search(db, question, static_cast<std::size_t>(k), std::nullopt, std::nullopt,
                           /*explain=*/true, /*fast=*/skip_rerank, /*browse=*/true,
                           /*include_archived=*/false, std::nullopt);
  TopicHits candidates;
  for (const auto& hit : hits) {
    // The chunk's own vector similarity is the default; when the hit was lifted by a key, the
    // cosine of that key takes its place.
    std::optional<double> score = hit.raw_vector_sim;
    const auto& breakdown = hit.score_breakdown;
    if (breakdown && breakdown->key_hit && breakdown->key_hit->lifted)
      score = breakdown->key_hit->fact_cosine;
    if (telemetry) {
      memory::write_stderr_line(fmt::format(
          "[topic-cal] xenc={} cos={} rerank={} path={} first={}",
          four(breakdown ? breakdown->reranker_logit : std::nullopt), four(score),
          breakdown && breakdown->rerank ? *breakdown->rerank : "?", hit.path,
          utf8_prefix(chunk_gist(hit.text), kTelemetryGistChars)));
    }
    // A hit with no vector score is skipped: the floor is a cosine and cannot judge it.
    if (!score || *score < floor) continue;
    // One entry for each path. The first access creates it with score 0, and a higher score
    // replaces number and gist together: chunks at 0.8 and 0.9 leave 0.9 and the second one's
    // gist.
    auto& candidate = candidates[hit.path];
    if (*score > candidate.first) candidate = {*score, chunk_gist(hit.text)};
  }
  // Only the exact value "off" disables the veto; any other value, or none, leaves it on.
  if (!candidates.empty() && env::get("ORV_TOPIC_VETO") != "off")
    candidates = topic_veto(std::move(candidates), question);
  auto found = memory::cards::topic_card_hits(db, candidates);
  if (!found) return std::unexpected(found.error());
  sort_by_score(*found);
  // The cut must follow the sort, or it could drop the best hits.
  if (found->size() > kMaxTopicHits) found->resize(kMaxTopicHits);
  return found;
}

Result<std::vector<CardHit>> match_cards(db::Database& db,
                                         const std::optional<std::string>& question,
                                         std::size_t k) {
  auto rows = memory::library::list_card_rows(db);
  if (!rows) return std::unexpected(rows.error());
  const std::string_view asked = question ? util::trim(*question) : std::string_view();
  // The listing form returns before anything is embedded, so it works without a model. Score,
  // cosine and via stay unset.
  if (asked.empty()) {
    std::vector<CardHit> listed;
    for (auto& row : *rows) {
      // Checked before a card is added, so k = 0 gives an empty list.
      if (listed.size() >= k) break;
      CardHit hit;
      hit.source_id = row.id;
      hit.display_name = std::move(row.display_name);
      hit.kind = std::move(row.kind);
      hit.chunk_count = row.chunk_count;
      hit.card = std::move(row.text);
      listed.push_back(std::move(hit));
    }
    return listed;
  }

  const auto started = Clock::now();
  auto query = memory::embeddings::embed_query(asked);
  if (!query) return std::unexpected(query.error().context("embedding the card query"));
  const auto embedded = Clock::now();

  auto key_map = memory::cards::card_cosines(db, *query);
  if (!key_map) return std::unexpected(key_map.error());

  std::vector<CardHit> hits;
  hits.reserve(rows->size());
  for (auto& row : *rows) {
    // A card without a vector enters the pool at 0; a routing question can still lift it.
    double cos = 0;
    if (row.embedding) cos = memory::search::unclamped_cosine(*query, memory::cards::decode_f32_blob(*row.embedding));
    CardHit hit{row.id, std::move(row.display_name), std::move(row.kind), row.chunk_count,
                std::move(row.text), cos, cos, std::string("subject"), std::nullopt};
    // A routing question can only raise the score, never lower it, and leaves the cosine alone:
    // 0.5 with a key at 0.9 is ranked and gated at 0.9, then judged at 0.5.
    if (auto boost = key_map->find(hit.source_id); boost != key_map->end() && boost->second > cos)
      hit.score = boost->second;
    hits.push_back(std::move(hit));
  }
  sort_by_score(hits);
  if (hits.size() > std::max(k, kMinPool)) hits.resize(std::max(k, kMinPool));

  if (env::is_set("ORV_TOPIC_TELEMETRY")) {
    std::string pairs;
    for (const auto& h : hits) {
      if (!pairs.empty()) pairs += ' ';
      pairs += fmt::format("{}={:.4f}", h.display_name, h.score.value_or(0));
    }
    memory::write_stderr_line(fmt::format("[topic-cal] subject-pool n={} of {} carded: {}",
                                          hits.size(), rows->size(), pairs));
  }
  const auto carded = Clock::now();

  // True when the scores could not be confirmed: the reranker is off, or was asked and failed.
  // Skipping it below the gate leaves this false, so near misses survive.
  bool raw = false;
  if (!memory::search::reranker_enabled()) {
    raw = true;
  } else if (!hits.empty()) {
    const double gate = env_double("ORV_CARD_RERANK_GATE", kDefaultGate);
    if (hits.front().score.value_or(0) >= gate) raw = !rerank_pool(hits, asked);
  }
  // The reranker decides the order only; the floor is judged on cosines.
  for (auto& h : hits)
    if (h.cosine) h.score = h.cosine;
  const auto reranked = Clock::now();

  // Cut only after the reranking, so a card from further down the pool can still reach the first
  // k.
  if (hits.size() > k) hits.resize(k);
  std::vector<CardHit> topic;
  if (auto lane = topic_lane(db, asked)) {
    topic = *std::move(lane);
  } else {
    // A failed topic lane is logged, not returned; the subject hits are still a useful answer.
    memory::write_stderr_line(fmt::format("[library] topic lane failed: {}", lane.error().chain()));
  }
  auto out = merge_lanes(std::move(hits), std::move(topic), raw, asked, k);

  if (env::is_set("ORV_CARD_TIMING")) {
    const auto done = Clock::now();
    memory::write_stderr_line(fmt::format(
        "[library-timing] embed={} cards={} rerank={} topic={} TOTAL={}",
        duration_text(embedded - started), duration_text(carded - embedded),
        duration_text(reranked - carded), duration_text(done - reranked),
        duration_text(done - started)));
  }
  return out;
}

}  // namespace orv::memory_search
