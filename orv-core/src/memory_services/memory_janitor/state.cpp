// Reading and writing .orv/.janitor_state.
#include "memory_janitor/state.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "util/atomic_write.h"
#include "util/file.h"

namespace orv::memory_janitor {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A member read with its exact JSON type, or nothing.
std::optional<std::string> text_at(const json& o, const char* key) {
  auto it = o.find(key);
  // A value of another type is treated like a missing key, so the caller needs one check for both.
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::int64_t> i64_at(const json& o, const char* key) {
  auto it = o.find(key);
  // Accepts signed and unsigned integers but no fractions; even 7.0 gives nothing.
  if (it == o.end() || !it->is_number_integer()) return std::nullopt;
  // The JSON library keeps non-negative numbers as unsigned 64-bit. One above the signed maximum,
  // such as 9223372036854775808, would turn negative when converted, so it is refused.
  if (it->is_number_unsigned() &&
      it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return it->get<std::int64_t>();
}

std::optional<std::uint32_t> u32_at(const json& o, const char* key) {
  auto it = o.find(key);
  // Parsed negative numbers are not of the unsigned kind, so -1 is refused here.
  if (it == o.end() || !it->is_number_unsigned()) return std::nullopt;
  const auto v = it->get<std::uint64_t>();
  // Refused rather than cut short: 4294967296 would otherwise become 0, and a dry-run count of 0
  // would force another dry run.
  if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// Builds one history entry or fails as a whole. Six keys are required with their exact types; the
// two late ones stay empty when null or absent but still fail on a wrong type.
Result<NightCount> night_from(const json& o) {
  if (!o.is_object()) return fail("history entry is not an object");
  NightCount n;
  auto at = text_at(o, "at");
  auto mode = text_at(o, "mode");
  auto rows = i64_at(o, "rows");
  auto hidden = i64_at(o, "hidden");
  auto archived = i64_at(o, "archived");
  auto removed = i64_at(o, "removed");
  if (!at || !mode || !rows || !hidden || !archived || !removed)
    return fail("history entry lacks a key");
  n.at = *at;
  n.mode = *mode;
  n.rows = *rows;
  n.hidden = *hidden;
  n.archived = *archived;
  n.removed = *removed;
  // The two late keys may be null or absent (entries of older runs).
  if (auto it = o.find("hidden_unclassified"); it != o.end() && !it->is_null()) {
    auto v = i64_at(o, "hidden_unclassified");
    if (!v) return fail("hidden_unclassified is not an integer");
    n.hidden_unclassified = v;
  }
  if (auto it = o.find("reindex_receipts"); it != o.end() && !it->is_null()) {
    if (!it->is_boolean()) return fail("reindex_receipts is not a boolean");
    n.reindex_receipts = it->get<bool>();
  }
  return n;
}

}  // namespace

std::filesystem::path state_path(const std::filesystem::path& root) {
  return root / ".orv" / ".janitor_state";
}

// All or nothing: a missing key, a wrong type or one bad history entry refuses the whole text, so
// no half-filled state comes out. A missing history is accepted as empty, and unknown keys are
// ignored.
Result<JanitorState> parse_state(std::string_view text) {
  // The strict parse refuses anything but white space after the object.
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  // With exceptions turned off, broken JSON comes back as a discarded value, so it has to be
  // tested before any lookup.
  if (doc.is_discarded() || !doc.is_object()) return fail("not a janitor state object");
  JanitorState s;
  auto last_run = text_at(doc, "last_run");
  auto chunks = i64_at(doc, "chunks_at_last_run");
  auto dry = u32_at(doc, "dry_run_count");
  auto total = u32_at(doc, "total_runs");
  if (!last_run || !chunks || !dry || !total) return fail("janitor state lacks a key");
  s.last_run = *last_run;
  s.chunks_at_last_run = *chunks;
  s.dry_run_count = *dry;
  s.total_runs = *total;
  if (auto it = doc.find("history"); it != doc.end()) {
    if (!it->is_array()) return fail("history is not a list");
    for (const auto& entry : *it) {
      auto n = night_from(entry);
      if (!n) return fail(n.error());
      s.history.push_back(*std::move(n));
    }
  }
  return s;
}

// The writing side of parse_state: keys and number kinds must stay in step with what is required
// there, or the next read falls back to an empty state. The ordered JSON type keeps the keys in
// the order they are set here.
std::string state_json(const JanitorState& state) {
  ordered_json history = ordered_json::array();
  for (const auto& n : state.history) {
    ordered_json e;
    e["at"] = n.at;
    e["mode"] = n.mode;
    e["rows"] = n.rows;
    e["hidden"] = n.hidden;
    e["archived"] = n.archived;
    e["removed"] = n.removed;
    // An empty value is written as null, which night_from reads back as empty, so "not known"
    // stays distinct from 0.
    e["hidden_unclassified"] =
        n.hidden_unclassified ? ordered_json(*n.hidden_unclassified) : ordered_json(nullptr);
    e["reindex_receipts"] =
        n.reindex_receipts ? ordered_json(*n.reindex_receipts) : ordered_json(nullptr);
    history.push_back(std::move(e));
  }
  ordered_json o;
  o["last_run"] = state.last_run;
  o["chunks_at_last_run"] = state.chunks_at_last_run;
  o["dry_run_count"] = state.dry_run_count;
  o["total_runs"] = state.total_runs;
  o["history"] = std::move(history);
  return o.dump(2);
}

// The newest entry stands last, and the oldest are dropped from the front. An overlong history
// read from a file is cut in one step: with three entries too many, the first three go.
void push_history(JanitorState& state, NightCount entry) {
  state.history.push_back(std::move(entry));
  if (state.history.size() > kHistoryLimit)
    state.history.erase(state.history.begin(),
                        state.history.end() - static_cast<std::ptrdiff_t>(kHistoryLimit));
}

// Makes the .orv folder on a project's first run, then hands the complete text to the atomic
// writer, so an earlier state is replaced as a whole.
Status write_state(const std::filesystem::path& root, const JanitorState& state) {
  const auto path = state_path(root);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);  // a failure shows in the write
  if (auto written = util::write_file_atomically(path, state_json(state)); !written)
    return fail(written.error().context("write janitor state"));
  return {};
}

}  // namespace orv::memory_janitor

namespace orv::memory::janitor {

// Does not report errors: a missing, unreadable or refused file gives a default state. For the
// janitor that means a dry-run count of 0, so the next run is dry again, and its write starts a
// new history.
JanitorState read_state(const std::filesystem::path& root) {
  auto text = util::read_file(memory_janitor::state_path(root));
  if (!text) return {};
  auto state = memory_janitor::parse_state(*text);
  return state ? *std::move(state) : JanitorState{};
}

}  // namespace orv::memory::janitor
