// The intent probe's tally, its renderers and the command run.
#include "intent_probe/probe.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "channel/utf8.h"
#include "project/output.h"
#include "util/errctx.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::intent_probe {

namespace is = intent_signal;

namespace {

// Limits of the text report. Lengths are in characters, not bytes, and the JSON form does not use
// them.
constexpr std::size_t kExcerptChars = 64;
constexpr std::size_t kKeywordRows = 12;
constexpr std::size_t kSampleRows = 6;
constexpr std::size_t kShownKeywordChars = 88;
constexpr std::size_t kKeywordColumn = 26;

// The first `count` characters of `text`.
std::string first_chars(std::string_view text, std::size_t count) {
  return std::string(channel::first_scalars_view(text, count));
}

// `text` padded with spaces to `width` characters (code points, as the
// columns of a terminal count them for these texts).
std::string padded(std::string text, std::size_t width) {
  const std::size_t length = util::utf8_length(text);
  if (length < width) text.append(width - length, ' ');
  return text;
}

// Whole percents, rounded down: 1 of 3 gives 33, so the three bands may add up to less than 100.
// With no prompts the divisor becomes 1 and the result is 0.
std::uint64_t percent(std::uint64_t count, std::uint64_t prompts) {
  return count * 100 / (prompts == 0 ? 1 : prompts);
}

// The ellipsis goes inside the quotes and comes on top of the limit, so a cut keyword shows 89
// characters.
std::string shown_keyword(std::string_view keyword) {
  if (util::utf8_length(keyword) <= kShownKeywordChars) return util::quoted(keyword);
  return util::quoted(first_chars(keyword, kShownKeywordChars) + "\u2026");
}

}  // namespace

std::string_view band_of(std::int32_t confidence) { return is::band_name(is::band(confidence)); }

std::string_view lane_of(const is::IntentMatch& match) { return match.priority != 0 ? "keyword" : "semantic"; }

// Splits a prompt file into one prompt per line. `next_line` takes each line off the front of
// `text`, which is what ends the loop. Trimming comes before the '#' test, so indented comments
// are skipped too: "# a", an empty line and "  hi  " give the single prompt "hi".
std::vector<std::string> prompts_in(std::string_view text) {
  std::vector<std::string> prompts;
  while (!text.empty()) {
    const std::string_view line = util::trim(util::next_line(text));
    if (line.empty() || line.starts_with('#')) continue;
    prompts.emplace_back(line);
  }
  return prompts;
}

// Counts one prompt under a band, then its matches under lanes and keywords. The bands count
// prompts while the lanes count matches, so the lane totals can exceed the number of prompts.
void Distribution::add(std::string_view prompt, const std::optional<is::IntentSignal>& signal) {
  ++prompts;
  // No signal counts as silent, the same as a signal whose confidence lies in the silent band.
  if (!signal) {
    ++silent;
    return;
  }
  switch (is::band(signal->max_confidence)) {
    case is::Band::AutoRoute:
      ++auto_route;
      break;
    case is::Band::Advisory: {
      ++advisory;
      // This leaves the switch and not the function: once the samples are full, the prompt's
      // matches are still tallied below.
      if (samples.size() >= kMaxSamples || signal->matches.empty()) break;
      // Picks the strongest match; with confidences 70, 80 and 80 the third is kept.
      const is::IntentMatch* best = &signal->matches.front();
      for (const is::IntentMatch& m : signal->matches)
        if (m.confidence >= best->confidence) best = &m;  // the last of equals
      samples.push_back({best->keyword, best->confidence, first_chars(prompt, kExcerptChars)});
      break;
    }
    case is::Band::Silent:
      ++silent;
      break;
  }
  for (const is::IntentMatch& m : signal->matches) {
    // Matches under the fire floor stay out of the lane and keyword tables, even when a stronger
    // match lifted the prompt into a higher band.
    if (m.confidence < is::kFireFloor) continue;
    ++lanes[std::string(lane_of(m))];
    auto [it, created] = keywords.try_emplace(m.keyword);
    // The count starts at 0 because the line after adds one for new and known keywords alike. The
    // tool is set here once and stays that of the keyword's first counted match, while the maximum
    // confidence can still rise.
    if (created) it->second = {0, m.confidence, m.server_name + "::" + m.tool_name};
    it->second.count += 1;
    it->second.max_confidence = std::max(it->second.max_confidence, m.confidence);
  }
}

// Renders the tally for a terminal. The lane, keyword and sample sections are left out when they
// have no rows; the band counts and the closing hint are printed even for zero prompts.
std::string distribution_text(const Distribution& d) {
  std::string out = fmt::format("{} prompts\n\n", d.prompts);
  out += fmt::format("  silent      {:>4}  ({}%)\n", d.silent, percent(d.silent, d.prompts));
  out += fmt::format("  advisory    {:>4}  ({}%)   \u2190 reaches the reader as a hint\n", d.advisory,
                     percent(d.advisory, d.prompts));
  out += fmt::format("  auto-route  {:>4}  ({}%)   \u2190 the daemon calls BrainLoader\n", d.auto_route,
                     percent(d.auto_route, d.prompts));
  if (!d.lanes.empty()) {
    out += "\n  which lane produced them:\n";
    for (const auto& [lane, count] : d.lanes) out += fmt::format("    {:<10} {:>4} matches\n", lane, count);
  }
  if (!d.keywords.empty()) {
    // Holds pointers into the map so that sorting copies no strings; `d` is const here and
    // outlives them.
    std::vector<std::pair<const std::string*, const Distribution::KeywordStats*>> rows;
    for (const auto& [keyword, stats] : d.keywords) rows.emplace_back(&keyword, &stats);
    // Byte order breaks ties: the map already holds them so, and the sort is stable.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.second->count > b.second->count; });
    out += "\n  the keywords doing the firing:\n";
    for (std::size_t i = 0; i < rows.size() && i < kKeywordRows; ++i) {
      const auto& [keyword, stats] = rows[i];
      // The column width includes the quotes. A longer keyword is not cut but pushes the rest of
      // its row to the right.
      out += fmt::format("    {} {:>3} prompts  max conf {:>3}  \u2192 {}\n",
                         padded(util::quoted(*keyword), kKeywordColumn), stats->count, stats->max_confidence,
                         stats->tool);
    }
  }
  if (!d.samples.empty()) {
    out += "\n  what an advisory hint looked like:\n";
    for (std::size_t i = 0; i < d.samples.size() && i < kSampleRows; ++i) {
      const auto& s = d.samples[i];
      out += fmt::format("    [{}] {} on {}\n", s.confidence, util::quoted(s.keyword), util::quoted(s.excerpt));
    }
  }
  out += "\n  Raising the fire floor above a confidence value silences every hint at or\n";
  out += "below it. The table above is what each candidate floor would cost.\n";
  return out;
}

// Unlike the text form, this lists every keyword, in the map's key order and not by count, and
// leaves out lanes and samples.
Result<std::string> distribution_json(const Distribution& d) {
  nlohmann::json keywords = nlohmann::json::array();
  for (const auto& [keyword, stats] : d.keywords)
    keywords.push_back({{"keyword", keyword},
                        {"max_confidence", stats.max_confidence},
                        {"prompts", stats.count},
                        {"tool", stats.tool}});
  const nlohmann::json doc = {{"advisory", d.advisory},
                              {"auto_route", d.auto_route},
                              {"auto_route_floor", is::kAutoRouteFloor},
                              {"fire_floor", is::kFireFloor},
                              {"keywords", std::move(keywords)},
                              {"prompts", d.prompts},
                              {"silent", d.silent}};
  // `dump` throws on strings that are not valid UTF-8; the exception becomes an ordinary error
  // result.
  try {
    return doc.dump(2) + "\n";
  } catch (const nlohmann::json::exception& e) {
    return fail(fmt::format("encode JSON: {}", e.what()));
  }
}

// Tells two quiet cases apart: no signal at all ends at once, while a signal without matches still
// shows its scan window, its confidence and any graph offer.
std::string signal_text(const std::optional<is::IntentSignal>& signal) {
  if (!signal) return "silent \u2014 no signal at all (scan window empty, or the lane is off)\n";
  std::string out = fmt::format("scan window: {}\n", util::quoted(signal->scan_window));
  out += fmt::format("max confidence: {} \u2192 {}   (fire \u2265{}, auto-route \u2265{})\n", signal->max_confidence,
                     band_of(signal->max_confidence), is::kFireFloor, is::kAutoRouteFloor);
  if (signal->graph_offer) {
    const std::string& offer = *signal->graph_offer;
    const std::size_t colon = offer.find(':');
    // The offer is split at its first colon, so further colons stay in the phrase: "a:b:c" gives
    // kind "a" and phrase "b:c". Without a colon the whole text is the phrase and the kind shows
    // as "?".
    const std::string kind = colon == std::string::npos ? "?" : offer.substr(0, colon);
    const std::string phrase = colon == std::string::npos ? offer : offer.substr(colon + 1);
    if (!signal->matches.empty())
      out += fmt::format(
          "graph gate:  HELD \u2014 the prompt says {} ({}), which describes multi-step work a single tool call "
          "cannot be. The surface offers a plan instead of running the top match.\n",
          util::quoted(phrase), kind);
    else
      out += fmt::format(
          "graph gate:  OFFER \u2014 nothing matched, but the prompt says {} ({}). Without this the router would "
          "be silent and no surface would know there was a workflow to offer.\n",
          util::quoted(phrase), kind);
  }
  if (signal->matches.empty()) out += "no keyword matched\n";
  // Matches below the fire floor are listed as well, each with the band of its own confidence.
  for (const is::IntentMatch& m : signal->matches) {
    out += fmt::format("  {:>3}  {:<10} {:<9} {}::{}\n", m.confidence, band_of(m.confidence), lane_of(m),
                       m.server_name, m.tool_name);
    out += fmt::format("        matched on: {}\n", shown_keyword(m.keyword));
  }
  return out;
}

// An absent signal prints as JSON null, so the output parses in both cases.
std::string signal_json(const std::optional<is::IntentSignal>& signal) {
  return (signal ? signal->to_json(2) : std::string("null")) + "\n";
}

// Probes either a file of prompts, reported as a tally, or one prompt, reported in detail. The
// file wins when both are given.
Status run(db::Database& db, const std::optional<std::string>& prompt, const std::optional<std::string>& file,
           bool json) {
  // A warning, not a stop: the probe still runs, and since this goes to the error output, JSON on
  // standard output stays parseable.
  if (!is::is_enabled())
    project::print_error_text(
        "[qo] ORV_INTENT_SIGNAL_ENABLED is off \u2014 every prompt below would be silent for that reason, not "
        "because nothing matched.\n");
  if (file) {
    auto text = errctx::with_context(util::read_file(*file), [&] { return errctx::read(*file); });
    if (!text) return fail(std::move(text).error());
    // Checked before any prompt is probed, because the excerpts count characters and the JSON
    // encoder rejects malformed text.
    if (!util::is_valid_utf8(*text)) return fail(Error("not valid UTF-8 text").context(errctx::read(*file)));
    Distribution d;
    for (const std::string& p : prompts_in(*text)) d.add(p, is::check_intent_signal(db, p, kSource));
    if (!json) {
      project::print_text(distribution_text(d));
      return {};
    }
    // Encoded in full before printing, so a failure leaves no partial document on the output.
    auto encoded = distribution_json(d);
    if (!encoded) return fail(std::move(encoded).error());
    project::print_text(*encoded);
    return {};
  }
  // Reached without a file, so a missing prompt here means that neither input was given.
  if (!prompt) return fail("give a prompt, or --file <path> with one prompt per line");
  const auto signal = is::check_intent_signal(db, *prompt, kSource);
  project::print_text(json ? signal_json(signal) : signal_text(signal));
  return {};
}

}  // namespace orv::intent_probe
