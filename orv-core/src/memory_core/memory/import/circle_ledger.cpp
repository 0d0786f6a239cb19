// Reading, folding and rendering a circle's ledger; see circle_ledger.h.
#include "memory/import/circle_ledger.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <tuple>

#include "channel/utf8.h"
#include "memory/import/sanitize.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::memory::import::circle {
namespace {

namespace fs = std::filesystem;

// Turns a circle's stored deltas into the text of its store: read_ledger loads them, fold replays
// them in a fixed order into live facts, and store_text renders those facts as bullets. Nothing is
// kept between calls, so the result is rebuilt from the whole ledger each time. The limits below
// cut only what is rendered; the ledger keeps the full text.
constexpr std::size_t kMaxFactChars = 400;
constexpr std::size_t kHeadingNameChars = 60;
constexpr std::size_t kDisplayNameChars = 80;
constexpr std::size_t kMaxTagChars = 20;

// The blank goes before each word but the first, so the result has none at either end, and line
// breaks cannot split a bullet.
std::string collapsed(std::string_view text) {
  std::string out;
  for (const std::string_view word : util::white_space_words(text)) {
    if (word.empty()) continue;
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// Counting bytes is enough, as only ASCII passes. "FOOD" is shown; "food" loses its prefix but its
// fact stays.
bool renders_tag(const std::optional<std::string>& tag) {
  if (!tag || tag->empty() || tag->size() > kMaxTagChars) return false;
  return std::all_of(tag->begin(), tag->end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
}

// The contributor comes from the delta, and is what a later "forget" is compared with.
LiveFact live(const Fact& fact, const Delta& delta) {
  return LiveFact{fact.id, fact.text, fact.tag, fact.said_by, delta.at, delta.contributor};
}

}  // namespace

std::string folder_key(std::string_view circle_id) { return fmt::format("{}/{}", kCirclesKey, circle_id); }
std::string store_key(std::string_view circle_id) { return folder_key(circle_id) + "/store.md"; }
std::string ledger_key(std::string_view circle_id) { return folder_key(circle_id) + "/ledger.json"; }
std::string principal_id(std::string_view circle_id) { return fmt::format("principal:circle:{}", circle_id); }

Result<Ledger> read_ledger(const fs::path& path) {
  std::error_code ec;
  // The error_code overload does not throw on a failed lookup; failures other than not_found are
  // left for read_file to report.
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return Ledger{};
  auto text = util::read_file(path);
  if (!text) return fail(std::move(text.error()));
  auto ledger = Ledger::from_json(*text);
  if (!ledger)
    return fail(fmt::format("ledger {} unreadable: {}", util::path_text(path), ledger.error().chain()));
  return ledger;
}

Folded fold(const std::map<std::string, Delta>& deltas) {
  std::vector<const Delta*> order;
  order.reserve(deltas.size());
  for (const auto& [id, delta] : deltas) order.push_back(&delta);
  // The id settles ties of epoch and seq, so arrival order cannot affect the replay.
  std::sort(order.begin(), order.end(), [](const Delta* a, const Delta* b) {
    return std::tie(a->epoch, a->seq, a->id) < std::tie(b->epoch, b->seq, b->id);
  });

  std::map<std::string, LiveFact> facts;
  std::map<std::string, LiveFact> replaced;  // keyed by the id that replaced them
  for (const Delta* delta : order) {
    if (delta->op == "add") {
      if (delta->fact) facts.insert_or_assign(delta->fact->id, live(*delta->fact, *delta));
    } else if (delta->op == "forget") {
      if (!delta->target) continue;
      const auto it = facts.find(*delta->target);
      if (it != facts.end() && it->second.contributor == delta->contributor) facts.erase(it);
    } else if (delta->op == "correct") {
      std::optional<LiveFact> taken;
      if (delta->target) {
        // A target that is not live leaves taken empty, and the correction's own fact still goes
        // live.
        if (auto node = facts.extract(*delta->target)) taken = std::move(node.mapped());
      }
      if (!delta->fact) continue;
      const std::string& new_id = delta->fact->id;
      if (delta->target) {
        // Undo: correcting A to B stores A under B; correcting B back to A then finds it and
        // restores A's first text, time and contributor, ignoring the fact this delta carries.
        const auto earlier = replaced.find(*delta->target);
        if (earlier != replaced.end() && earlier->second.id == new_id) {
          facts.insert_or_assign(new_id, earlier->second);
          continue;
        }
      }
      if (taken) replaced.insert_or_assign(new_id, std::move(*taken));
      facts.insert_or_assign(new_id, live(*delta->fact, *delta));
    }
  }

  Folded out;
  out.facts.reserve(facts.size());
  for (auto& [id, fact] : facts) out.facts.push_back(std::move(fact));
  // The map already holds them by id: a stable sort by time keeps that.
  std::stable_sort(out.facts.begin(), out.facts.end(),
                   [](const LiveFact& a, const LiveFact& b) { return a.at < b.at; });
  if (out.facts.size() > kMaxLiveFacts) {
    // With 5003 facts dropped is 3, and the three at the front, the oldest, go.
    out.dropped = out.facts.size() - kMaxLiveFacts;
    out.facts.erase(out.facts.begin(), out.facts.begin() + static_cast<std::ptrdiff_t>(out.dropped));
  }
  return out;
}

std::string one_line_fact(std::string_view raw, std::size_t max_chars) {
  // Needs a name of its own because text below is a view into it.
  const std::string joined = collapsed(sanitize(raw).text);
  std::string_view text = joined;
  while (text.starts_with("- ")) text.remove_prefix(2);
  // Cutting comes after the dashes are removed, so they use up none of max_chars.
  return defuse_meta_separators(channel::first_scalars_view(text, max_chars));
}

std::string store_text(std::string_view circle_name, std::span<const LiveFact> facts) {
  std::string name(channel::first_scalars_view(collapsed(sanitize(circle_name).text), kHeadingNameChars));
  if (name.empty()) name = "your circle";
  std::string out = fmt::format("## Imported memory (circle: {}, import:circle)\n\n", name);
  for (const LiveFact& fact : facts) {
    const std::string text = one_line_fact(fact.text, kMaxFactChars);
    // A text with nothing left would otherwise give a bare bullet.
    if (text.empty()) continue;
    out += "- ";
    if (renders_tag(fact.tag)) out += fmt::format("[{}] ", *fact.tag);
    out += text;
    out += '\n';
  }
  return out;
}

std::string display_name(std::string_view circle_name) {
  // Trimmed before the cut, so outer blanks do not count towards the 80; inner white space stays,
  // unlike in the store's heading.
  std::string name(channel::first_scalars_view(util::trim(circle_name), kDisplayNameChars));
  if (name.empty()) name = "a circle";
  return name;
}

}  // namespace orv::memory::import::circle
