// The lines and the JSON of `mem extract-status`.
#include "cli/mem/extract_status.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "db/extraction_queue.h"

namespace orv::cli::mem {
namespace {

using db::extraction_queue::QueueStats;

// U+26A0 U+FE0F and two spaces.
constexpr std::string_view kWarn = "\u26a0\ufe0f  ";

// Keeps "unknown" (null) apart from a real 0, which means just now.
nlohmann::json optional_number(const std::optional<std::int64_t>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Without a line feed, find gives npos and substr then takes the whole text; an empty text stays
// empty. The result is a view, so the text passed in must outlive it.
std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

}  // namespace

std::string extract_status_text(const QueueStats& s,
                                const std::optional<std::string>& model_warning) {
  std::string out = fmt::format(
      "extraction queue: {} pending, {} extracting, {} done, {} failed, {} skipped — {} fact(s) "
      "written total\n",
      s.pending, s.extracting, s.done, s.failed, s.skipped, s.total_facts_written);
  // Strictly more than one hour: 3600 prints nothing, 3601 warns. An absent age, meaning no value
  // to judge, prints nothing either.
  if (s.oldest_pending_secs && *s.oldest_pending_secs > 3600)
    out += fmt::format("{}oldest pending item is {}s old — workers not keeping up\n", kWarn,
                       *s.oldest_pending_secs);
  // The absent case is tested first because both later branches dereference the value. The limit
  // of 900 is three of the roughly 300-second cycles named in the message: 899 is healthy, 900
  // already counts as stalled.
  if (!s.last_cycle_secs_ago)
    out += fmt::format(
        "{}no extractor cycle recorded yet — daemon not started, or predates the heartbeat\n",
        kWarn);
  else if (*s.last_cycle_secs_ago < 900)
    out += fmt::format("last extractor cycle: {}s ago (healthy)\n", *s.last_cycle_secs_ago);
  else
    out += fmt::format(
        "{}last extractor cycle: {}s ago — extractor may be stalled (expected every ~300s)\n",
        kWarn, *s.last_cycle_secs_ago);
  if (s.recent_failures.empty()) {
    out += "no failing conversations.\n";
  } else {
    out += "failing conversations (newest first):\n";
    // Nothing is sorted here, so the "newest first" heading relies on the order in which
    // recent_failures arrives. Only the first line of an error is shown, to keep each failure on
    // one line.
    for (const auto& f : s.recent_failures)
      out += fmt::format("  [{}] {} — {} attempt(s), last {}s ago: {}\n", f.source,
                         f.conversation_id, f.attempts, f.age_secs, first_line(f.last_error));
  }
  if (model_warning) out += fmt::format("{}{}\n", kWarn, *model_warning);
  return out;
}

std::string extract_status_json(const QueueStats& s,
                                const std::optional<std::string>& model_warning) {
  // nlohmann::json keeps object members sorted by name, which is the order
  // of both the answer and each failure.
  nlohmann::json failures = nlohmann::json::array();
  // Unlike the text form, the whole error is kept; its line feeds are escaped when dumped, so the
  // answer remains one line.
  for (const auto& f : s.recent_failures)
    failures.push_back({{"age_secs", f.age_secs},
                        {"attempts", f.attempts},
                        {"conversation_id", f.conversation_id},
                        {"last_error", f.last_error},
                        {"source", f.source}});
  const nlohmann::json answer = {
      {"done", s.done},
      {"extracting", s.extracting},
      {"failed", s.failed},
      {"last_cycle_secs_ago", optional_number(s.last_cycle_secs_ago)},
      {"model_warning", model_warning ? nlohmann::json(*model_warning) : nlohmann::json(nullptr)},
      {"oldest_pending_secs", optional_number(s.oldest_pending_secs)},
      {"pending", s.pending},
      {"recent_failures", std::move(failures)},
      {"skipped", s.skipped},
      {"total_facts_written", s.total_facts_written},
  };
  // An indent of -1 gives the compact form. The replace handler puts U+FFFD in place of invalid
  // UTF-8, for example in a stored error text, where the default handler would throw.
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace orv::cli::mem
