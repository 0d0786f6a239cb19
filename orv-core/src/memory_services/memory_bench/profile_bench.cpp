// The profile bench's transcript set, run, tallies and G2 verdict.
#include "memory_bench/profile_bench.h"

#include <chrono>

#include "config/extraction_override.h"
#include "config/memory_config.h"
#include "memory/bullet_tags.h"
#include "memory/chunker.h"
#include "memory_bench/transcript.h"
#include "memory_extraction/conversation.h"
#include "util/elapsed.h"
#include "util/env.h"
#include "util/file.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::memory_bench {
namespace {

using config::memory_config::MemoryConfig;
using Clock = std::chrono::steady_clock;

using util::ms_since;

// A fact with no fragment counts as captured by any bullet.
std::size_t captured_facts(const std::vector<std::string>& bullets,
                           const std::vector<std::vector<std::string>>& facts) {
  std::size_t n = 0;
  // A fact adds at most one however many bullets capture it, so the result can't exceed the number
  // of facts.
  for (const auto& fact : facts) n += group_captured(bullets, fact) ? 1 : 0;
  return n;
}

// Reads one JSON object per line and appends to `out`. A line that isn't JSON ends the read with
// an error, leaving earlier transcripts in `out`; valid JSON of another shape is skipped without a
// message.
Result<void> add_local_transcripts(const std::string& path, std::vector<BenchTranscript>& out) {
  auto text = util::read_file(path);
  if (text && !util::is_valid_utf8(*text)) text = fail("stream did not contain valid UTF-8");
  if (!text) return std::unexpected(text.error().context("--transcripts " + path));
  // `rest` is a view into `text`, and next_line shortens it from the front, which is what ends the
  // loop.
  std::string_view rest = *text;
  std::size_t number = 0;
  while (!rest.empty()) {
    const std::string_view line = util::next_line(rest);
    // Counted before blank lines are skipped, so numbers match the file: an unnamed transcript
    // after one blank line becomes "local/line-2".
    ++number;
    if (util::trim(line).empty()) continue;
    nlohmann::json value;
    try {
      value = nlohmann::json::parse(line);
    } catch (const nlohmann::json::exception& e) {
      return fail(Error(e.what()).context("--transcripts line " + std::to_string(number)));
    }
    if (!value.is_object()) continue;
    const auto messages = value.find("messages");
    if (messages == value.end() || !messages->is_array() || messages->empty()) continue;
    BenchTranscript t;
    const auto name = value.find("name");
    // A name that is present but not a string falls back to the line number too.
    t.name = "local/" + (name != value.end() && name->is_string() ? name->get<std::string>()
                                                                  : "line-" + std::to_string(number));
    t.messages.assign(messages->begin(), messages->end());
    const auto source = value.find("source");
    if (source != value.end() && source->is_string()) t.source = source->get<std::string>();
    const auto coding = value.find("coding");
    // Only a JSON true counts; 1 or "true" leaves the transcript marked as not coding.
    t.coding = coding != value.end() && coding->is_boolean() && coding->get<bool>();
    out.push_back(std::move(t));
  }
  return {};
}

// Adds one transcript's merged bullets, under one profile, to that profile's running totals.
void tally_pair(ProfileTally& tally, const BenchTranscript& t, const std::vector<std::string>& bullets,
                bool failed_attempt) {
  using memory::chunker::TagClass;
  // A failed attempt is an error only when no other attempt produced a bullet, and several
  // failures on one transcript still add 1.
  if (failed_attempt && bullets.empty()) ++tally.errors;
  ++tally.transcripts;
  tally.bullets += bullets.size();
  for (const std::string& bullet : bullets) {
    // size() counts bytes, so é in UTF-8 adds 2.
    tally.output_chars += bullet.size();
    const auto tag = memory::leading_tag(bullet);
    if (!tag) {
      ++tally.untagged;
      continue;
    }
    // A tag of class Other shares the counter of bullets without a tag, so across these three
    // classes a bullet adds to exactly one of fact_kind, status_kind and untagged.
    switch (memory::chunker::tag_class(*tag)) {
      case TagClass::Fact:
        ++tally.fact_kind;
        if (t.coding) ++tally.coding_fact_kind;
        break;
      case TagClass::WorkLog:
        ++tally.status_kind;
        break;
      case TagClass::Other:
        ++tally.untagged;
        break;
    }
    // These two counters go by the tag itself and come on top of the class counters, so they must
    // not be added to them.
    if (*tag == "PREF" || *tag == "IDENTITY") ++tally.identity_pref;
    if (*tag == "DONE" || *tag == "ISSUE" || *tag == "PLANNED") ++tally.done_planned_issue;
  }
  if (!t.expected.empty()) {
    tally.recall_expected += t.expected.size();
    tally.recall_captured += captured_facts(bullets, t.expected);
  }
  if (t.noise) {
    ++tally.noise_fixtures;
    if (bullets.empty()) ++tally.noise_clean;
  }
}

// The facts-plus number comes first: 3 and 2 give "3 vs 2".
std::string versus(std::size_t fp, std::size_t st) { return std::to_string(fp) + " vs " + std::to_string(st); }

// Each side is a part over its total, as in "4/5 vs 3/5".
std::string versus(std::size_t fp_a, std::size_t fp_b, std::size_t st_a, std::size_t st_b) {
  return std::to_string(fp_a) + "/" + std::to_string(fp_b) + " vs " + std::to_string(st_a) + "/" +
         std::to_string(st_b);
}

}  // namespace

// g2_checks finds its tallies by these exact strings, and the scoped profile override receives
// them as well, so a renamed profile has to change in each place.
std::string_view profile_name(ExtractionProfile profile) {
  return profile == ExtractionProfile::FactsPlus ? "facts-plus" : "standard";
}

std::size_t profile_attempts(std::optional<std::string_view> value) {
  // A value outside 1 to 4 falls back to 1 instead of being clamped: "3" gives 3, while "0" and
  // "5" both give 1.
  const auto n = util::parse_u64(value);
  return n && *n >= 1 && *n <= 4 ? static_cast<std::size_t>(*n) : 1;
}

// Builds the set in a fixed order: recall fixtures, structure fixtures, then the optional local
// file. The name prefixes tell the origins apart in the report.
Result<std::vector<BenchTranscript>> bench_transcripts(const std::optional<std::string>& path) {
  std::vector<BenchTranscript> set;
  for (BenchCase& c : fixture_cases()) {
    BenchTranscript t;
    t.name = "recall/" + c.id;
    t.messages = parse_transcript(c.transcript);
    t.expected = std::move(c.expected);
    t.noise = c.noise;
    set.push_back(std::move(t));
  }
  // These cases get no expected facts, so they feed the coding counters and leave recall alone.
  for (const ExtractFixtureCase& c : extract_fixture()) {
    BenchTranscript t;
    t.name = "structure/" + c.name;
    t.messages = parse_transcript(c.transcript);
    t.source = "coding session (fixture)";
    t.coding = true;
    set.push_back(std::move(t));
  }
  if (path) {
    // A bad local file fails the whole set; the fixtures already gathered are dropped.
    if (auto added = add_local_transcripts(*path, set); !added) return std::unexpected(std::move(added.error()));
  }
  return set;
}

// Uses the first tally of each name and ignores repeats. If either profile was not run there is
// nothing to compare, and the empty result makes the caller's verdict a fail.
std::vector<ProfileCheck> g2_checks(const std::vector<ProfileTally>& tallies) {
  const ProfileTally* st = nullptr;
  const ProfileTally* fp = nullptr;
  for (const ProfileTally& t : tallies) {
    if (!st && t.profile == "standard") st = &t;
    if (!fp && t.profile == "facts-plus") fp = &t;
  }
  if (!st || !fp) return {};
  // The first check is strict and the others accept a tie: 4 against 4 coding facts fails, while 4
  // against 4 IDENTITY/PREF bullets passes.
  return {
      {"facts-plus writes more fact-kind bullets from coding sessions", fp->coding_fact_kind > st->coding_fact_kind,
       versus(fp->coding_fact_kind, st->coding_fact_kind)},
      {"no fewer IDENTITY/PREF bullets", fp->identity_pref >= st->identity_pref,
       versus(fp->identity_pref, st->identity_pref)},
      {"no fewer DONE/PLANNED/ISSUE bullets (nothing dropped)", fp->done_planned_issue >= st->done_planned_issue,
       versus(fp->done_planned_issue, st->done_planned_issue)},
      {"golden recall not lower", fp->recall_captured >= st->recall_captured,
       versus(fp->recall_captured, fp->recall_expected, st->recall_captured, st->recall_expected)},
      {"noise transcripts still extract nothing", fp->noise_clean >= st->noise_clean,
       versus(fp->noise_clean, fp->noise_fixtures, st->noise_clean, st->noise_fixtures)},
  };
}

Result<ProfileBenchReport> run_profile_bench(std::string_view backend,
                                             const std::vector<ExtractionProfile>& profiles,
                                             const std::optional<std::string>& transcripts_path) {
  return run_profile_bench(backend, profiles, transcripts_path, &memory_extraction::extract_from_conversation);
}

Result<ProfileBenchReport> run_profile_bench(std::string_view backend,
                                             const std::vector<ExtractionProfile>& profiles,
                                             const std::optional<std::string>& transcripts_path,
                                             const Extractor& extract) {
  auto loaded = MemoryConfig::load();
  // A config that can't be loaded doesn't stop the bench; it runs on default settings.
  const MemoryConfig config = loaded ? *std::move(loaded) : MemoryConfig{};
  // Kept in a named local so that it lives until the function returns, across all the extractions
  // below.
  const auto provider = override_extraction_provider(backend);
  const auto started = Clock::now();
  // Loaded before the first extraction, so a bad transcript file ends the run before any extractor
  // call is made.
  auto set = bench_transcripts(transcripts_path);
  if (!set) return std::unexpected(std::move(set.error()));

  ProfileBenchReport report;
  report.backend = std::string(backend);
  report.attempts_per_transcript = profile_attempts(env::get("ORV_PROFILE_BENCH_ATTEMPTS"));
  // One tally per requested profile, in the same order; the loop below relies on this when it
  // indexes tallies with the profile's position.
  for (ExtractionProfile p : profiles) report.tallies.push_back(ProfileTally{.profile = std::string(profile_name(p))});

  for (const BenchTranscript& t : *set) {
    ProfileTranscriptRow row{.name = t.name, .source = t.source, .coding = t.coding, .bullets = {}};
    for (std::size_t i = 0; i < profiles.size(); ++i) {
      const std::string name(profile_name(profiles[i]));
      // Must be a named local: a temporary would be destroyed at the end of this statement, before
      // the attempts run. It ends with each pass, before the next profile is set.
      const config::memory_config::ScopedExtractionProfile profile(name);
      const auto pair_started = Clock::now();
      std::vector<std::string> bullets;
      bool failed_attempt = false;
      // All attempts run even after a success, and their bullets are merged: {a, b} followed by
      // {b, c} gives a, b, c.
      for (std::size_t attempt = 0; attempt < report.attempts_per_transcript; ++attempt) {
        auto got = extract(config, t.messages, t.source ? std::optional<std::string_view>(*t.source) : std::nullopt);
        // A failure is remembered for the tally, and the remaining attempts still run.
        if (!got) {
          failed_attempt = true;
          continue;
        }
        for (std::string& b : *got) {
          // Only exact repeats are dropped; the same bullet in another wording or letter case is
          // kept and counted again.
          if (std::find(bullets.begin(), bullets.end(), b) == bullets.end()) bullets.push_back(std::move(b));
        }
      }
      ProfileTally& tally = report.tallies[i];
      // Has to come before the bullets are moved into the row below, or the tally would read a
      // moved-from vector.
      tally_pair(tally, t, bullets, failed_attempt);
      tally.elapsed_ms += ms_since(pair_started);
      row.bullets.emplace_back(name, std::move(bullets));
    }
    report.rows.push_back(std::move(row));
  }
  report.g2 = g2_checks(report.tallies);
  // Starts false when there are no checks, since the loop over an empty list would otherwise leave
  // a pass.
  report.pass = !report.g2.empty();
  for (const ProfileCheck& check : report.g2) report.pass = report.pass && check.ok;
  report.total_elapsed_ms = ms_since(started);
  return report;
}

nlohmann::ordered_json profile_report_json(const ProfileBenchReport& report) {
  using nlohmann::ordered_json;
  ordered_json tallies = ordered_json::array();
  for (const ProfileTally& t : report.tallies) {
    ordered_json j;
    j["profile"] = t.profile;
    j["transcripts"] = t.transcripts;
    j["bullets"] = t.bullets;
    j["fact_kind"] = t.fact_kind;
    j["status_kind"] = t.status_kind;
    j["untagged"] = t.untagged;
    j["coding_fact_kind"] = t.coding_fact_kind;
    j["identity_pref"] = t.identity_pref;
    j["done_planned_issue"] = t.done_planned_issue;
    j["recall_expected"] = t.recall_expected;
    j["recall_captured"] = t.recall_captured;
    j["noise_fixtures"] = t.noise_fixtures;
    j["noise_clean"] = t.noise_clean;
    j["output_chars"] = t.output_chars;
    j["errors"] = t.errors;
    j["elapsed_ms"] = t.elapsed_ms;
    tallies.push_back(std::move(j));
  }
  ordered_json g2 = ordered_json::array();
  // Each check is a three-element array of name, result and detail, so readers go by position, not
  // by key.
  for (const ProfileCheck& c : report.g2) g2.push_back(ordered_json::array({c.name, c.ok, c.detail}));
  ordered_json rows = ordered_json::array();
  for (const ProfileTranscriptRow& r : report.rows) {
    ordered_json j;
    j["name"] = r.name;
    // A missing source is written as null rather than left out, so rows all have the same keys.
    j["source"] = r.source ? ordered_json(*r.source) : ordered_json(nullptr);
    j["coding"] = r.coding;
    ordered_json pairs = ordered_json::array();
    // Pairs in an array, not an object keyed by profile, keep the run order and both entries if a
    // profile was requested twice.
    for (const auto& [profile, bullets] : r.bullets) pairs.push_back(ordered_json::array({profile, bullets}));
    j["bullets"] = std::move(pairs);
    rows.push_back(std::move(j));
  }
  ordered_json j;
  j["backend"] = report.backend;
  j["attempts_per_transcript"] = report.attempts_per_transcript;
  j["tallies"] = std::move(tallies);
  j["g2"] = std::move(g2);
  j["pass"] = report.pass;
  j["rows"] = std::move(rows);
  j["total_elapsed_ms"] = report.total_elapsed_ms;
  return j;
}

}  // namespace orv::memory_bench
