// The intent probe behind `intent-signal`: runs the keyword intent signal
// in process on the core database, exactly as the daemon's prompt hook
// would (source "cli", so every probed prompt leaves its signal_log row),
// and explains the result — one prompt in detail, or a file of prompts as a
// distribution over the three bands, so a change of the fire floor can be
// judged on real prompts.
//
// The tally and the renderers are pure; `run` blocks on the database and
// writes to standard output (the lane notice to standard error).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "intent_signal/intent_signal.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::intent_probe {

// The label every probed prompt is scored and logged under.
inline constexpr std::string_view kSource = "cli";

// "silent", "advisory" or "auto-route" by confidence alone.
std::string_view band_of(std::int32_t confidence);
// "keyword" for a mapping's match, "semantic" for an embedding's (priority 0).
std::string_view lane_of(const intent_signal::IntentMatch& match);

// The prompts of a file: each line without its trailing "\r", trimmed;
// blank lines and "#" comments skipped.
std::vector<std::string> prompts_in(std::string_view text);

// What a file of prompts came to.
struct Distribution {
  struct KeywordStats {
    std::uint64_t count = 0;
    std::int32_t max_confidence = 0;
    std::string tool;  // "server::tool" of the match that created the entry
  };
  struct Sample {
    std::string keyword;
    std::int32_t confidence = 0;
    std::string excerpt;  // the prompt's first 64 characters
  };
  std::uint64_t prompts = 0;
  std::uint64_t silent = 0;
  std::uint64_t advisory = 0;
  std::uint64_t auto_route = 0;
  std::map<std::string, std::uint64_t> lanes;         // matches at the fire floor or above
  std::map<std::string, KeywordStats> keywords;       // by the match's keyword
  std::vector<Sample> samples;                        // at most kMaxSamples, in order met

  static constexpr std::size_t kMaxSamples = 12;

  // Counts one prompt and the signal it got (absent: silent).
  void add(std::string_view prompt, const std::optional<intent_signal::IntentSignal>& signal);
};

// The band table, lanes, keyword rows, samples and the closing lines.
std::string distribution_text(const Distribution& d);
// One pretty-printed object, keys in byte order, ending with a line break.
Result<std::string> distribution_json(const Distribution& d);

// One prompt's signal explained, or the silent line when there is none.
std::string signal_text(const std::optional<intent_signal::IntentSignal>& signal);
// The signal as one pretty-printed object ("null" when absent) and a line break.
std::string signal_json(const std::optional<intent_signal::IntentSignal>& signal);

// The command: with `file` every prompt of it (`prompt` is then ignored),
// else the one prompt; the command's error when neither is given or the
// file cannot be read as text.
Status run(db::Database& db, const std::optional<std::string>& prompt, const std::optional<std::string>& file,
           bool json);

}  // namespace orv::intent_probe
