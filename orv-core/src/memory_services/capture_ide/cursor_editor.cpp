// Cursor editor chat capture from the editor's state databases.
#include "capture_ide/cursor_editor.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>
#include <system_error>

#include "sqlite/sqlite.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::capture_ide {
namespace fs = std::filesystem;

namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr std::size_t kMinTurnBytes = 8;
constexpr std::size_t kTitleIdBytes = 6;

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

fs::path resolved(const fs::path& p) {
  std::error_code ec;
  auto r = fs::canonical(p, ec);
  return ec ? p : r;
}

// The trimmed text of a string member when it is long enough for a turn.
std::optional<std::string> turn_text(const nlohmann::json& element, const char* member) {
  if (!element.is_object()) return std::nullopt;
  auto it = element.find(member);
  if (it == element.end() || !it->is_string()) return std::nullopt;
  std::string_view trimmed = util::trim(it->get_ref<const std::string&>());
  if (trimmed.size() < kMinTurnBytes) return std::nullopt;
  return std::string(trimmed);
}

// "unixMs" as a signed 64-bit integer; 0 when absent, not an integer, or
// beyond the range.
std::int64_t unix_ms(const nlohmann::json& element) {
  if (!element.is_object()) return 0;
  auto it = element.find("unixMs");
  if (it == element.end()) return 0;
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? 0
               : static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

struct Batch {
  std::vector<CapturedTurn> turns{};
  std::uint64_t prompts_seen = 0;
  std::int64_t gens_seen_ms = 0;
};

Batch read_batch(VscdbReader& reader, std::uint64_t prompts_seen, std::int64_t gens_seen_ms,
                 std::uint64_t max_turns) {
  Batch batch{.prompts_seen = prompts_seen, .gens_seen_ms = gens_seen_ms};

  const auto prompts = read_vscdb_value(reader, "aiService.prompts");
  std::uint64_t taken = 0;
  for (std::uint64_t i = prompts_seen; i < prompts.size() && taken < max_turns; ++i, ++taken) {
    ++batch.prompts_seen;
    if (auto text = turn_text(prompts[i], "text"))
      batch.turns.push_back(
          {.role = "user", .content = *std::move(text), .timestamp = std::nullopt});
  }

  // Newer generations in time order (array order among equal times). The
  // cap never splits a run of equal times: the watermark is a time, and a
  // generation at the watermark's time is never taken again.
  const auto generations = read_vscdb_value(reader, "aiService.generations");
  std::vector<std::pair<std::int64_t, std::size_t>> newer;
  for (std::size_t i = 0; i < generations.size(); ++i)
    if (const auto ms = unix_ms(generations[i]); ms > gens_seen_ms) newer.emplace_back(ms, i);
  std::stable_sort(newer.begin(), newer.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::uint64_t limit = 2 * max_turns;
  std::optional<std::int64_t> last;
  for (const auto& [ms, index] : newer) {
    if (batch.turns.size() >= limit && ms != last) break;
    last = ms;
    batch.gens_seen_ms = std::max(batch.gens_seen_ms, ms);
    if (auto text = turn_text(generations[index], "textDescription"))
      batch.turns.push_back(
          {.role = "assistant", .content = *std::move(text), .timestamp = ms_to_timestamp(ms)});
  }
  return batch;
}

}  // namespace

std::vector<fs::path> cursor_editor_databases(std::span<const fs::path> editor_folders) {
  std::vector<fs::path> out;
  std::set<fs::path> seen;
  auto add = [&](const fs::path& p) {
    if (!is_file(p)) return;
    fs::path r = resolved(p);
    if (seen.insert(r).second) out.push_back(std::move(r));
  };
  for (const auto& folder : editor_folders) {
    add(folder / "globalStorage" / "state.vscdb");
    std::error_code ec;
    for (fs::directory_iterator it(folder / "workspaceStorage", ec), end; !ec && it != end;
         it.increment(ec))
      add(it->path() / "state.vscdb");
  }
  return out;
}

Status capture_cursor_editor(CaptureWrites& writes, std::span<const fs::path> editor_folders,
                             std::uint64_t max_turns, CaptureStats& stats) {
  for (const auto& db : cursor_editor_databases(editor_folders)) {
    const std::string id = store_id(db);
    const std::string prompts_key = "capture_ide:cursor:" + id + ":prompts_seen";
    const std::string gens_key = "capture_ide:cursor:" + id + ":gens_seen_ms";
    const std::uint64_t prompts_seen = unsigned_mark(writes.mark(prompts_key));
    const std::int64_t gens_seen_ms = signed_mark(writes.mark(gens_key));

    const std::string shown = util::path_text(db);
    ++stats.stores_scanned;
    Batch batch;
    {
      auto conn = sqlite::Connection::open_read_only(db.string());
      if (!conn) {
        fmt::print(stderr, "[capture-ide] cursor read {} failed: open cursor vscdb {}\n", shown,
                   shown);
        continue;
      }
      conn->set_busy_timeout(kBusyTimeoutMs);
      VscdbReader reader(*conn);
      batch = read_batch(reader, prompts_seen, gens_seen_ms, max_turns);
    }
    if (batch.turns.empty()) {
      ++stats.skipped_up_to_date;
      // What the pass read gave no turn and never will (prompts without a
      // text, generations without a description). Left behind the marks, a
      // cap's worth of them would be read again by every pass and hold back
      // everything after them for good.
      StoreWrite marks;
      if (batch.prompts_seen != prompts_seen)
        marks.marks.emplace_back(prompts_key, std::to_string(batch.prompts_seen));
      if (batch.gens_seen_ms != gens_seen_ms)
        marks.marks.emplace_back(gens_key, std::to_string(batch.gens_seen_ms));
      if (!marks.marks.empty())
        if (auto st = writes.add(std::move(marks)); !st) return st;
      continue;
    }

    if (auto st = writes.add({.source = "cursor",
                              .conversation_key = id,
                              .title = "Cursor · " + name_prefix(id, kTitleIdBytes),
                              .turns = std::move(batch.turns),
                              .marks = {{prompts_key, std::to_string(batch.prompts_seen)},
                                        {gens_key, std::to_string(batch.gens_seen_ms)}},
                              .label = "cursor " + id});
        !st)
      return st;
  }
  return {};
}

}  // namespace orv::capture_ide
