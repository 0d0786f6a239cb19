// MEMORY.md rendering: selection, ranking, the fixed section order and the
// budget bookkeeping. The blocks of the profile and the work log are in
// profile_block.cpp; every bullet goes through push_bullet.
#include "memory_render/render.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "memory_render/pins.h"
#include "memory_render/profile_block.h"
#include "user_time/time_text.h"
#include "user_time/user_time.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::memory::render {
namespace {

// The budget is spent in bytes, since the text is measured with size(). A setting outside the
// range is pulled to the nearer end: 500 becomes 1000 and 50000 becomes 20000.
constexpr std::size_t kBudgetDefault = 12000;
constexpr std::size_t kBudgetMin = 1000;
constexpr std::size_t kBudgetMax = 20000;
constexpr std::size_t kBulletsDefault = 80;
constexpr std::size_t kBulletsMin = 5;
constexpr std::size_t kBulletsMax = 200;

constexpr std::size_t kSnippetChars = 300;  // a ranked bullet's text
constexpr std::size_t kFreshItems = 6;
constexpr double kAgeHorizonDays = 180.0;
constexpr double kNoImportanceWeight = 0.3055555555555556;  // what importance 5 scores

constexpr std::string_view kHeading = "# MEMORY.md — rendered from memory.db\n";
constexpr std::string_view kItalic =
    "_Pinned facts first, then what's new this week, then this project's memories, then global — ranked by "
    "importance, tag, recency._\n\n";
constexpr std::string_view kFreshHeading = "## What's new (last 7 days)\n";
constexpr std::string_view kGlobalHeading = "## Recent & important (live)\n";
// The order here is the order in the output. The names must match what section_for_tag returns,
// because a pin whose section is not listed gets no bullet from this list.
constexpr std::array<std::string_view, 4> kPinnedSections = {"Identity", "Preferences", "Decisions", "Notes"};

// A variable that is unset or not a number gives the fallback; only a parsed number is clamped to
// `lo` and `hi`.
std::size_t env_number(std::string_view name, std::size_t fallback, std::size_t lo, std::size_t hi) {
  const auto text = env::get(name);
  const auto value = util::parse_u64(text ? std::optional<std::string_view>(*text) : std::nullopt);
  if (!value) return fallback;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*value, lo, hi));
}

// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass through untouched.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Expects an upper-case tag, as does tag_weight; callers pass the result of ascii_upper.
bool is_durable_tag(std::string_view upper) {
  static const std::unordered_set<std::string_view> kDurable = {
      "PREFERENCE", "DEPENDENCY", "DECISION", "PREF",      "GOTCHA",    "PATTERN",
      "IDENTITY",   "ALWAYS",     "NEVER",    "PRINCIPLE", "IMPORTANT", "ARCHITECTURE"};
  return kDurable.contains(upper);
}

double tag_weight(std::string_view upper) {
  if (upper == "PREF" || upper == "PREFERENCE" || upper == "DECISION" || upper == "IDENTITY") return 0.30;
  if (upper == "NEVER" || upper == "GOTCHA" || upper == "ALWAYS" || upper == "PRINCIPLE" || upper == "IMPORTANT")
    return 0.27;
  if (upper == "PATTERN" || upper == "ARCHITECTURE") return 0.24;
  if (upper == "DEPENDENCY") return 0.18;
  // Untagged chunks and unknown tags share this lowest weight.
  return 0.15;
}

// Adds recency (at most 0.15), importance (0.55 at importance 9) and tag weight (0.15 to 0.30).
// Importance 9 tagged DECISION and dated now scores 0.15 + 0.55 + 0.30 = 1.00; a PATTERN without
// importance from 90 days ago scores 0.075 + 0.306 + 0.24, about 0.62.
double score(const RenderCandidate& c, double now_days) {
  const std::string upper = c.chunk_tag ? ascii_upper(*c.chunk_tag) : std::string();
  const auto dated = c.date ? epoch_days(*c.date) : std::nullopt;
  // A chunk with no readable date counts as 180 days old, which makes its recency 0. A date in the
  // future gives a negative age, and the clamp below holds it at 1.
  const double age = dated ? now_days - *dated : kAgeHorizonDays;
  const double recency = std::min(1.0, std::max(0.0, 1.0 - age / kAgeHorizonDays));
  const double importance = c.importance ? static_cast<double>(*c.importance) / 9.0 * 0.55 : kNoImportanceWeight;
  return 0.15 * recency + importance + tag_weight(upper);
}

std::string scope_text(const RenderBudget& budget) {
  if (!budget.project_id) return "global";
  if (!budget.project_name) return *budget.project_id;
  return *budget.project_id + " \"" + *budget.project_name + "\"";
}

// The closing empty line of a block, when a byte of budget is left for it.
void close_block(RenderState& state) {
  // `remaining` is unsigned, so taking a byte from 0 would wrap round to a huge budget.
  if (state.remaining == 0) return;
  state.text.push_back('\n');
  state.remaining -= 1;
}

// Removes a block that admitted nothing and gives its heading back.
void take_back(RenderState& state, std::size_t block_start) {
  // The refund is measured from the text length and so has to come before the resize. It is right
  // only while each byte appended since `block_start` has been charged to `remaining`.
  state.remaining += state.text.size() - block_start;
  state.text.resize(block_start);
}

std::size_t render_boundaries(RenderState& state, std::span<const RenderCandidate* const> pinned,
                              const ContradictionMap& notes) {
  constexpr std::string_view kBoundaryHeading = "## Boundaries\n";
  const auto entries = boundary_candidates(pinned);
  // The heading must leave at least one byte over, otherwise no bullet could follow it.
  if (entries.empty() || state.remaining <= kBoundaryHeading.size()) return 0;
  const std::size_t start = state.text.size();
  state.text += kBoundaryHeading;
  state.remaining -= kBoundaryHeading.size();
  std::size_t admitted = 0;
  for (const RenderCandidate* c : entries) {
    const std::string line = "- " + flatten_snippet(c->text) + contradiction_note(notes, c->id);
    // A refused line does not end the loop; later entries are still offered, and only admitted
    // ones are counted.
    admitted += push_bullet(state, line, c->id, "Boundaries", true) ? 1 : 0;
  }
  if (admitted == 0) {
    take_back(state, start);
  } else {
    close_block(state);
  }
  return admitted;
}

std::size_t render_pinned_sections(RenderState& state, std::span<const RenderCandidate* const> pinned,
                                   const ContradictionMap& notes,
                                   const std::map<std::string, std::int64_t>& review) {
  std::size_t admitted = 0;
  for (const std::string_view name : kPinnedSections) {
    std::vector<const RenderCandidate*> entries;
    // Each section walks the whole pinned list again, which keeps the order the caller sorted it
    // into.
    for (const RenderCandidate* c : pinned) {
      if (section_for_tag(c->chunk_tag) == name) entries.push_back(c);
    }
    if (entries.empty()) continue;
    const std::string heading = "## " + std::string(name) + "\n";
    // Ends the whole loop, so a later section is not tried even if its heading is shorter; the
    // fixed section order has no gaps caused by the budget.
    if (heading.size() > state.remaining) break;
    state.text += heading;
    state.remaining -= heading.size();
    for (const RenderCandidate* c : entries) {
      std::string line = "- " + flatten_snippet(c->text) + contradiction_note(notes, c->id);
      // `review` maps a chunk id to a number of days, and a pin found there gets the question
      // appended after any contradiction note.
      if (const auto due = review.find(c->id); due != review.end()) {
        line += "  (said " + std::to_string(due->second) + " days ago — still true?)";
      }
      admitted += push_bullet(state, line, c->id, name, true) ? 1 : 0;
    }
    close_block(state);
  }
  return admitted;
}

}  // namespace

// Fills in only the two limits; project, host and the core database path keep their defaults until
// the caller sets them.
RenderBudget RenderBudget::from_env() {
  RenderBudget budget;
  budget.max_chars = env_number("ORV_MEMORY_RENDER_BUDGET", kBudgetDefault, kBudgetMin, kBudgetMax);
  budget.max_bullets = env_number("ORV_MEMORY_RENDER_BULLETS", kBulletsDefault, kBulletsMin, kBulletsMax);
  return budget;
}

// Writes one ranked section in the order of `items` and returns how many bullets were admitted.
// For `max_items` and `max_chars`, 0 means no limit of its own, so only the shared state limits
// the section. If nothing is admitted the heading is withdrawn, and text and budget are as before.
std::size_t render_section(RenderState& state, std::string_view heading,
                           std::span<const RenderCandidate* const> items, std::size_t max_items,
                           std::size_t max_chars, bool diverse) {
  // The bullets carry the bare section name: "## Project: x (live)\n" becomes "Project: x (live)".
  std::string_view label = util::trim(heading);
  while (label.starts_with("## ")) label.remove_prefix(3);
  if (heading.size() >= state.remaining || state.bullets_left == 0 || items.empty()) return 0;

  const std::size_t cap = (max_items != 0 && max_items < state.bullets_left) ? max_items : state.bullets_left;
  // The share of one tag in a diverse section is 30 percent of the cap, rounded up, and at least
  // 2: a cap of 80 allows 24, a cap of 3 allows 2.
  const std::size_t per_tag = std::max<std::size_t>(2, static_cast<std::size_t>(std::ceil(0.3 * cap)));

  const std::size_t start = state.text.size();
  state.text += heading;
  state.remaining -= heading.size();
  // The heading counts towards `max_chars`; the closing empty line does not.
  std::size_t used = heading.size();
  std::size_t count = 0;
  std::vector<bool> tried(items.size(), false);
  std::unordered_map<std::string, std::size_t> per_tag_count;

  // In a diverse section the first walk holds each tag to its share and the second offers what was
  // passed over. The share therefore changes which bullets come first but leaves no room unused
  // when few tags exist.
  const int walks = diverse ? 2 : 1;
  for (int walk = 0; walk < walks; ++walk) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (state.bullets_left == 0 || count >= cap) break;
      if (tried[i]) continue;
      const RenderCandidate& c = *items[i];
      const std::string tag = c.chunk_tag ? ascii_upper(*c.chunk_tag) : std::string();
      // Has to come before the item is marked as tried, or the second walk would never see it.
      // Untagged items have no share to keep to.
      if (diverse && walk == 0 && !tag.empty() && per_tag_count[tag] >= per_tag) continue;
      tried[i] = true;
      std::string line = "- ";
      if (!tag.empty()) line += "[" + tag + "] ";
      line += flatten_snippet(c.text, kSnippetChars);
      // The extra byte is the line feed. A line that is too long is skipped and not retried, while
      // shorter ones after it may still fit.
      if (max_chars != 0 && used + line.size() + 1 > max_chars) continue;
      if (!push_bullet(state, line, c.id, label, false)) continue;
      per_tag_count[tag] += 1;
      count += 1;
      used += line.size() + 1;
    }
  }
  if (count == 0) {
    take_back(state, start);
  } else {
    close_block(state);
  }
  return count;
}

// Sorts the loaded chunks into pinned, project and global lists, then writes the blocks one after
// another into one RenderState. The blocks share its remaining bytes and bullets, so the order of
// the calls is also the priority: what an earlier block uses is gone for a later one. The work log
// comes last and is protected by a reserve taken before the ranked sections. Only a failure to
// load the candidates fails the render.
Result<RenderOutput> memory_render(db::Database& memory_db, const RenderBudget& budget) {
  const auto now = std::chrono::system_clock::now();
  const double now_days = std::chrono::duration<double>(now.time_since_epoch()).count() / 86400.0;

  auto loaded = load_candidates(memory_db, budget.project_id);
  if (!loaded) return fail(loaded.error().context("memory_render: load candidates"));
  // The lists below hold pointers into this vector, so it must stay alive and unchanged until the
  // last block is written.
  const std::vector<RenderCandidate>& candidates = *loaded;

  std::vector<const RenderCandidate*> pinned;
  std::vector<ScoredCandidate> project;
  std::vector<ScoredCandidate> global;
  for (const RenderCandidate& c : candidates) {
    if (c.pinned) {
      // A pin shows when it is global or belongs to this project. A pin of another project is
      // dropped here, since the `continue` keeps pins out of the ranked lists as well.
      if (!c.project_id || c.project_id == budget.project_id) pinned.push_back(&c);
      continue;
    }
    // Importance 7 or a durable tag is enough on its own: a chunk of importance 3 tagged "gotcha"
    // qualifies, because the tag is upper-cased first.
    const bool durable = (c.importance && *c.importance >= 7) || (c.chunk_tag && is_durable_tag(ascii_upper(*c.chunk_tag)));
    if (!durable) continue;
    if (!c.project_id) {
      global.emplace_back(&c, score(c, now_days));
    } else if (budget.project_id && c.project_id == budget.project_id) {
      project.emplace_back(&c, score(c, now_days));
    }
  }
  std::stable_sort(pinned.begin(), pinned.end(),
                   [](const RenderCandidate* a, const RenderCandidate* b) { return a->rowid < b->rowid; });
  const auto by_score = [](const ScoredCandidate& a, const ScoredCandidate& b) { return a.second > b.second; };
  // The stable sort leaves chunks of equal score in the order they were loaded.
  std::stable_sort(project.begin(), project.end(), by_score);
  std::stable_sort(global.begin(), global.end(), by_score);

  std::vector<const RenderCandidate*> fresh = select_whats_new(now_days, project, global);
  // The comparison reads `date` without a check, so select_whats_new may hand over only candidates
  // that have one.
  std::stable_sort(fresh.begin(), fresh.end(),
                   [](const RenderCandidate* a, const RenderCandidate* b) { return *a->date > *b->date; });

  RenderOutput out;
  out.rendered_at = user_time::format_local(user_time::utc_to_local(user_time::UtcDateTime(now.time_since_epoch())),
                                            "%Y-%m-%d %H:%M");
  RenderState state;
  state.text += kHeading;
  state.text += "<!-- rendered by orv-core memory_render at " + out.rendered_at + " · scope: " + scope_text(budget) +
                " · this is a SNAPSHOT: edits here are overwritten on the next render — pin a memory instead "
                "(`orv-core mem pin`) -->\n";
  state.text += kItalic;
  // The fixed header is paid from the budget too; the comparison keeps the unsigned subtraction
  // from wrapping when the header alone is longer.
  state.remaining = budget.max_chars > state.text.size() ? budget.max_chars - state.text.size() : 0;
  state.bullets_left = budget.max_bullets;

  // The notes and the review dates are extras: if either query fails, the render goes on without
  // them.
  const ContradictionMap notes = open_contradiction_notes(memory_db).value_or(ContradictionMap{});
  const auto review = pins_due_for_review(memory_db).value_or(std::map<std::string, std::int64_t>{});

  out.pinned = render_boundaries(state, pinned, notes);
  out.profile = render_profile_block(state, memory_db, budget.host, now, pinned);
  out.pinned += render_pinned_sections(state, pinned, notes, review);

  const std::optional<std::filesystem::path> core_db =
      budget.core_db_path ? std::optional<std::filesystem::path>(*budget.core_db_path) : std::nullopt;
  const std::vector<std::string> work_log = load_work_log_lines(core_db, budget.project_id);
  // Sets bytes and bullets aside before the ranked sections run, which could otherwise use up
  // everything; the amounts are given back just before the work log is written.
  const WorkLogReserve reserve = reserve_for_work_log(state, work_log);

  out.fresh = render_section(state, kFreshHeading, fresh, kFreshItems, 0, false);

  std::vector<const RenderCandidate*> project_items;
  for (const auto& [c, s] : project) project_items.push_back(c);
  std::vector<const RenderCandidate*> global_items;
  for (const auto& [c, s] : global) global_items.push_back(c);
  const std::string project_heading =
      "## Project: " + budget.project_name.value_or(budget.project_id.value_or("")) + " (live)\n";
  std::size_t project_items_cap = 0;
  std::size_t project_chars_cap = 0;
  if (!global_items.empty()) {
    // Leaves about 30 percent for the global section when it has items: 50 bullets left give the
    // project 35. The minimum of 1 matters because 0 would mean no limit, and a single remaining
    // bullet would otherwise round down to it.
    project_items_cap = std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(0.7 * state.bullets_left)));
    project_chars_cap = static_cast<std::size_t>(std::floor(0.7 * state.remaining));
  }
  out.project = render_section(state, project_heading, project_items, project_items_cap, project_chars_cap, false);
  // The only section that spreads its tags; it may use whatever the project section left.
  out.global = render_section(state, kGlobalHeading, global_items, 0, 0, true);

  state.remaining += reserve.chars;
  state.bullets_left += reserve.bullets;
  out.continuity = render_continuity_block(state, work_log);

  out.project_id = budget.project_id;
  out.project_name = budget.project_name;
  // Has to be read before the text is moved out on the next line.
  out.chars = state.text.size();
  out.markdown = std::move(state.text);
  out.bullets = std::move(state.bullets);
  return out;
}

// Builds an ordered object, so the keys appear in the order they are assigned here; a missing
// project id or name is written as null instead of being left out.
std::string render_output_json(const RenderOutput& out) {
  nlohmann::ordered_json j;
  j["markdown"] = out.markdown;
  j["project_id"] = out.project_id ? nlohmann::ordered_json(*out.project_id) : nlohmann::ordered_json(nullptr);
  j["project_name"] = out.project_name ? nlohmann::ordered_json(*out.project_name) : nlohmann::ordered_json(nullptr);
  j["pinned"] = out.pinned;
  j["profile"] = out.profile;
  j["fresh"] = out.fresh;
  j["project"] = out.project;
  j["global"] = out.global;
  j["continuity"] = out.continuity;
  j["chars"] = out.chars;
  j["rendered_at"] = out.rendered_at;
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  nlohmann::ordered_json bullets = nlohmann::ordered_json::array();
  for (const RenderedBullet& b : out.bullets) {
    nlohmann::ordered_json one;
    one["chunk_id"] = b.chunk_id;
    one["section"] = b.section;
    one["text"] = b.text;
    one["pinned"] = b.pinned;
    bullets.push_back(std::move(one));
  }
  j["bullets"] = std::move(bullets);
  // Indent -1 gives a single line. The replace handler writes U+FFFD for bytes that are not valid
  // UTF-8, where the default handler would throw.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace orv::memory::render
