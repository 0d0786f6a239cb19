// The extraction profile bench: the production extraction run once per
// transcript, prompt profile and attempt over the recall fixture, the
// structure fixture and optionally a local JSON-lines file of real
// transcripts; bullets counted by tag class per profile, and facts-plus
// judged against standard by the five G2 checks.
//
// Blocking and sequential on the calling thread. The provider and the
// profile are switched by in-process scopes, so a run leaves both, and the
// environment, as it found them on every exit path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "memory_bench/recall_bench.h"
#include "util/error.h"

namespace orv::memory_bench {

enum class ExtractionProfile { Standard, FactsPlus };

// "standard" or "facts-plus".
std::string_view profile_name(ExtractionProfile profile);

struct BenchTranscript {
  std::string name;
  std::vector<nlohmann::json> messages;
  std::vector<std::vector<std::string>> expected;
  std::optional<std::string> source;
  bool coding = false;
  bool noise = false;
};

struct ProfileTally {
  std::string profile;
  std::size_t transcripts = 0;
  std::size_t bullets = 0;
  std::size_t fact_kind = 0;
  std::size_t status_kind = 0;
  std::size_t untagged = 0;
  std::size_t coding_fact_kind = 0;
  std::size_t identity_pref = 0;
  std::size_t done_planned_issue = 0;
  std::size_t recall_expected = 0;
  std::size_t recall_captured = 0;
  std::size_t noise_fixtures = 0;
  std::size_t noise_clean = 0;
  std::size_t output_chars = 0;
  std::size_t errors = 0;
  std::uint64_t elapsed_ms = 0;
};

struct ProfileCheck {
  std::string name;
  bool ok = false;
  std::string detail;
};

struct ProfileTranscriptRow {
  std::string name;
  std::optional<std::string> source;
  bool coding = false;
  std::vector<std::pair<std::string, std::vector<std::string>>> bullets;  // per profile entry
};

struct ProfileBenchReport {
  std::string backend;
  std::size_t attempts_per_transcript = 0;
  std::vector<ProfileTally> tallies;
  std::vector<ProfileCheck> g2;
  bool pass = false;
  std::vector<ProfileTranscriptRow> rows;
  std::uint64_t total_elapsed_ms = 0;
};

// Attempts from ORV_PROFILE_BENCH_ATTEMPTS's value: an optional "+" and
// digits from 1 to 4; anything else (absent included) gives 1.
std::size_t profile_attempts(std::optional<std::string_view> value);

// The built-in set (recall fixture, then structure fixture) followed by the
// transcripts of the JSON-lines file at `path` when given. Errors:
// "--transcripts {path}: {read error}", "--transcripts line {n}: {parse error}".
Result<std::vector<BenchTranscript>> bench_transcripts(const std::optional<std::string>& path);

// The five checks of facts-plus against standard, from the first tally of
// each; empty when either profile is missing.
std::vector<ProfileCheck> g2_checks(const std::vector<ProfileTally>& tallies);

// The bench through the production extraction.
Result<ProfileBenchReport> run_profile_bench(std::string_view backend,
                                             const std::vector<ExtractionProfile>& profiles,
                                             const std::optional<std::string>& transcripts_path);
// The same with `extract` (the seam the tests use).
Result<ProfileBenchReport> run_profile_bench(std::string_view backend,
                                             const std::vector<ExtractionProfile>& profiles,
                                             const std::optional<std::string>& transcripts_path,
                                             const Extractor& extract);

// The report as a JSON object, keys in the report's order; each check is a
// [name, ok, detail] array, each row's bullets a list of [profile, bullets].
nlohmann::ordered_json profile_report_json(const ProfileBenchReport& report);

}  // namespace orv::memory_bench
