// Compaction of MEMORY.md's managed block.
#include "memory_flush/compact.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "config/memory_config.h"
#include "memory/line_measures.h"
#include "memory/sync.h"
#include "memory_flush/auto_memory_doc.h"
#include "memory_flush/promotion_steps.h"
#include "project/output.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::memory_flush {
namespace {

namespace fs = std::filesystem;

// The words are views into the caller's buffer, which must outlive the set. Repeats collapse, so
// "a a b" gives two words.
std::set<std::string_view> words_of(std::string_view text) {
  std::set<std::string_view> words;
  while (true) {
    text = util::trim(text);
    if (text.empty()) break;
    // The word ends at its first white-space character; util::trim knows
    // the Unicode set, so each character is tested on its own.
    std::size_t end = 0;
    while (end < text.size()) {
      // Continuation bytes (10xxxxxx) stay with their lead byte, so a no-break space, bytes C2 A0,
      // is tested as one character and not as two halves.
      std::size_t next = end + 1;
      while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
      if (util::trim(text.substr(end, next - end)).empty()) break;
      end = next;
    }
    words.insert(text.substr(0, end));
    text.remove_prefix(end);
  }
  return words;
}

// A bullet long enough to be judged. Duplicates are compared by `key`, the lower-cased text;
// `score` is set only after the bullet passes the duplicate check.
struct Candidate {
  std::size_t line;  // index among the body's lines
  std::string text;
  std::string key;
  double score = 0;
};

std::vector<std::string_view> body_lines(std::string_view body) {
  std::vector<std::string_view> lines;
  while (!body.empty()) lines.push_back(util::next_line(body));
  return lines;
}

// A bullet line of at least 13 bytes: what the summary counts as kept.
std::size_t count_bullets(std::string_view body) {
  std::size_t n = 0;
  for (auto line : body_lines(body)) {
    const auto t = util::trim(line);
    // Two marker bytes plus 11 of text, which matches the length test in compact() for a bullet
    // with a single space after its marker.
    if (t.size() >= 13 && (t.starts_with("- ") || t.starts_with("* "))) ++n;
  }
  return n;
}

}  // namespace

double word_overlap(std::string_view a, std::string_view b) {
  const auto wa = words_of(a), wb = words_of(b);
  if (wa.empty() || wb.empty()) return 0;
  std::size_t shared = 0;
  for (auto w : wa) shared += wb.count(w);
  // Dividing by the larger set keeps a short text inside a long one from scoring as a match: "a b"
  // against "a b c d" gives 2/4 = 0.5.
  return double(shared) / double(std::max(wa.size(), wb.size()));
}

double importance_weight(std::string_view text) {
  static constexpr std::string_view kMarkers[] = {
      "[issue]",    "[planned]", "[done]",     "decision:", "preference:",   "always:",
      "never:",     "important:", "principle:", "architecture:", "pattern:", "feature:"};
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  double w = 0.3;
  // A marker counts once however often it occurs. All twelve would give 0.3 + 1.2 = 1.5, hence the
  // clamp at the end.
  for (auto m : kMarkers)
    if (lower.find(m) != std::string::npos) w += 0.1;
  for (std::string_view word : {"critical", "security", "breaking"}) {
    if (lower.find(word) != std::string::npos) {
      w += 0.2;
      // The three words share one bonus: "DECISION: [done] Critical and security" gives 0.3 + 0.1
      // + 0.1 + 0.2 = 0.7.
      break;
    }
  }
  return std::clamp(w, 0.0, 1.0);
}

std::size_t compact_cap() {
  const auto value = env::get("ORV_MEMORY_COMPACT_MAX");
  const auto n = util::parse_u64(value ? std::optional<std::string_view>(*value) : std::nullopt);
  // A number too large for 64 bits does not parse and gets the default, while 401 parses and is
  // clamped to 400.
  if (!n) return 120;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*n, 20, 400));
}

Status compact(db::Database* db) {
  if (!allow_retired_promote()) return fail(retired_message("mem compact"));
  auto config = config::memory_config::MemoryConfig::load();
  const fs::path workspace =
      config::memory_config::workspace_root(config ? *config : config::memory_config::MemoryConfig{});

  auto report = [](std::size_t in, std::size_t removed, bool swept, std::size_t out, bool migration,
                   std::string_view action) {
    project::print_text(fmt::format(
        "[orv-mem compact] bullets_in={} duplicates_removed={} orphan_swept={} bullets_out={} "
        "migration={} action={}\n",
        in, removed, swept, out, migration, action));
  };

  std::error_code ec;
  const auto status = fs::status(workspace / "MEMORY.md", ec);
  // A status error counts as absent, so the pass ends as a noop and writes nothing.
  const bool present = !ec && status.type() != fs::file_type::not_found;
  MemoryFile file = read_memory_file(workspace);
  if (!present || util::trim(file.text).empty()) {
    report(0, 0, false, 0, false, "noop");
    return {};
  }
  const std::string parsed_body = file.doc.body;

  // Candidates in body order.
  const std::vector<std::string_view> lines = body_lines(file.doc.body);
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view t = util::trim(lines[i]);
    if (t.size() < 2 || !(t.starts_with("- ") || t.starts_with("* "))) continue;
    std::string_view text = t;
    while (!text.empty() && text.front() == '-') text.remove_prefix(1);
    while (!text.empty() && text.front() == '*') text.remove_prefix(1);
    text = util::trim(text);
    // Short bullets never become candidates, so they can't be dropped or take up the cap: "-
    // 0123456789" has 10 bytes of text and stays even when repeated.
    if (text.size() <= 10) continue;
    candidates.push_back({i, std::string(text), util::to_lower(text)});
  }
  const std::size_t bullets_in = candidates.size();

  std::vector<std::string> kept_keys;
  // Holds pointers into `candidates`, which must not grow from here on.
  std::vector<Candidate*> kept;
  for (std::size_t pos = 0; pos < candidates.size(); ++pos) {
    Candidate& c = candidates[pos];
    // The first of several similar bullets wins, since each is compared only with those already
    // kept. Sharing 4 of 6 words gives 0.67 and stays distinct.
    const bool overlaps = std::any_of(kept_keys.begin(), kept_keys.end(),
                                      [&](const std::string& k) { return word_overlap(c.key, k) > 0.7; });
    if (overlaps || memory::semantic_duplicate(c.key, kept_keys)) continue;
    kept_keys.push_back(c.key);
    // Runs from 0 for the first candidate to 0.3 for the last; a lone candidate gets 0.3, which
    // avoids dividing by zero.
    const double recency = bullets_in == 1 ? 0.3 : double(pos) / double(bullets_in - 1) * 0.3;
    // Of 150 bullets, a first one with "decision:" scores 0 + 0.4 * 0.7 = 0.28, just above a plain
    // one at position 34 (0.068 + 0.21).
    c.score = recency + importance_weight(c.text) * 0.7;
    kept.push_back(&c);
  }
  // Equal scores keep body order, so the earlier bullet survives the cap.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Candidate* a, const Candidate* b) { return a->score > b->score; });
  if (kept.size() > compact_cap()) kept.resize(compact_cap());

  // Ranking decides only which lines stay; going back to line numbers keeps the output in body
  // order.
  std::set<std::size_t> keep_lines;
  for (const Candidate* c : kept) keep_lines.insert(c->line);
  // Takes in duplicates and bullets cut by the cap alike, so the count reported as
  // duplicates_removed covers both.
  std::set<std::size_t> drop_lines;
  for (const Candidate& c : candidates)
    if (!keep_lines.contains(c.line)) drop_lines.insert(c.line);

  std::string body = file.doc.body;
  if (!drop_lines.empty()) {
    body.clear();
    bool any = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (drop_lines.contains(i)) continue;
      if (any) body += '\n';
      body += lines[i];
      any = true;
    }
    if (any) body += '\n';
  }
  AutoMemoryDoc doc = file.doc;
  doc.body = body;
  doc.normalise_body();
  // True when the drops left something for normalising to remove, such as a "## Promoted " heading
  // without bullets.
  const bool orphan_swept = doc.body != body;
  const std::size_t bullets_out = count_bullets(doc.body);

  const std::string rendered = render_auto_memory_doc(doc);
  std::string_view action = "noop";
  if (rendered != file.text) {
    if (auto written = write_memory_file(file, rendered); !written) return written;
    // "swept" means that only the layout changed, as when legacy sections move between the
    // markers.
    action = doc.body != parsed_body ? "changed" : "swept";
  }
  report(bullets_in, drop_lines.size(), orphan_swept, bullets_out, file.migration, action);
  // The file is already written and the summary printed, so a failed re-index returns an error but
  // leaves the new MEMORY.md in place.
  if (db && action != "noop") {
    if (auto synced = memory::sync::sync_workspace(*db, workspace); !synced) return fail(synced.error());
  }
  return {};
}

}  // namespace orv::memory_flush
