// The dispatcher's environment switches, its daily start counter and the
// worker-log tail check.
#include "board_dispatch/settings.h"

#include <fmt/format.h>

#include <fstream>
#include <limits>
#include <system_error>

#include "board_spawn/claude_program.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::board::dispatcher {

namespace {

// Turns environment text into typed answers, keeps a per-day count of starts in the store's
// metadata, and judges a log by its tail. Numbers go through util::parse_u64 and a range check, so
// text that fails either one gives a fallback instead of a clipped value. Reading and recording
// the count share the key from spawn_counter_key, so a new UTC day begins with a new row.
// worker_exited_cleanly cuts a byte window from the file and log_tail_has_result searches it line
// by line.
constexpr std::uint32_t kDefaultMaxSpawnsPerDay = 10;
constexpr std::string_view kDefaultWorkerModel = "sonnet";
// Only this much of a log's end is read, and this many lines of it.
constexpr std::uintmax_t kTailBytes = 4096;
constexpr int kTailLines = 20;
// Matched byte for byte, so the same pair with a space after the colon is not found.
constexpr std::string_view kResultMarker = R"("type":"result")";

template <class T>
T unsigned_or(std::string_view name, T fallback) {
  auto v = util::parse_u64(env::get(name));
  // The range is checked before the cast because narrowing wraps: 4294967296 as a 32-bit value
  // would become 0 instead of the fallback.
  if (!v || *v > std::numeric_limits<T>::max()) return fallback;
  return static_cast<T>(*v);
}

}  // namespace

bool is_paused() {
  auto v = env::get("ORV_BOARD_PAUSE");
  return v && (*v == "1" || *v == "true" || *v == "TRUE" || *v == "True");
}

bool real_spawn_enabled() {
  // Tested first, so the stack setting overrides the spawn switch whatever that one says.
  if (auto stack = env::get("ORV_STACK"); stack && util::trim(*stack) == "brand") return false;
  auto v = env::get("ORV_BOARD_REAL_SPAWN");
  if (!v) return false;
  const std::string word = util::ascii_lower(util::trim(*v));
  return word == "1" || word == "on" || word == "yes" || word == "true";
}

bool placeholder_spawn_enabled() {
  auto v = env::get("ORV_BOARD_PLACEHOLDER_SPAWN");
  return v && util::trim(*v) == "1";
}

std::optional<std::uint32_t> parse_u32(std::optional<std::string_view> text) {
  auto v = util::parse_u64(text);
  if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::uint32_t max_spawns_per_day() {
  return parse_u32(env::get("ORV_BOARD_MAX_SPAWNS_PER_DAY")).value_or(kDefaultMaxSpawnsPerDay);
}

std::string spawn_counter_key(std::chrono::system_clock::time_point now) {
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(now)};
  return fmt::format("spawns_{:04}-{:02}-{:02}", static_cast<int>(day.year()),
                     static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
}

std::string spawn_counter_key() { return spawn_counter_key(std::chrono::system_clock::now()); }

Result<std::uint32_t> spawns_today(BoardDatabase& db) {
  auto value = db.get_metadata(spawn_counter_key());
  if (!value) return fail(value.error());
  // No row is the normal state before the day's first start, not an error.
  if (!*value) return 0u;
  return parse_u32(**value).value_or(0u);
}

Result<std::uint32_t> record_spawn_today(BoardDatabase& db) {
  // Read and write in one IMMEDIATE transaction, so that two dispatchers
  // counting at the same moment do not write the same number.
  return db.in_one_transaction<std::uint32_t>([&]() -> Result<std::uint32_t> {
    auto today = spawns_today(db);
    if (!today) return fail(today.error());
    const std::uint32_t next = *today + 1;
    if (auto s = db.set_metadata(spawn_counter_key(), std::to_string(next)); !s) return fail(s.error());
    return next;
  });
}

bool use_gateway() {
  const std::string backend = util::ascii_lower(env::get("ORV_BOARD_BACKEND").value_or("auto"));
  if (backend == "claude-cli" || backend == "claude_cli") return false;
  if (backend == "gateway") return true;
  // Only values other than the three explicit names get here, so "auto", an empty value and a
  // misspelt name all behave alike.
  const std::string bin = spawn::find_claude_bin();
  if (spawn::claude_available(bin)) return false;
  fmt::print(stderr, "[board.dispatcher] claude CLI not found (tried '{}'), using gateway backend\n", bin);
  return true;
}

std::string worker_model(const Task& task) {
  // An override that is set but empty still wins; only an absent one moves on to the variable.
  if (task.model_override) return *task.model_override;
  if (auto v = env::get("ORV_BOARD_WORKER_MODEL"); v && !util::trim(*v).empty()) return *v;
  return std::string(kDefaultWorkerModel);
}

bool log_tail_has_result(std::string_view tail) {
  // Lines from the last backwards; a final line feed ends the last line
  // rather than opening an empty one.
  if (!tail.empty() && tail.back() == '\n') tail.remove_suffix(1);
  for (int seen = 0; seen < kTailLines; ++seen) {
    const std::size_t cut = tail.rfind('\n');
    std::string_view line = cut == std::string_view::npos ? tail : tail.substr(cut + 1);
    if (line.find(kResultMarker) != std::string_view::npos) return true;
    // With no line feed left, the window's first line has just been tested.
    if (cut == std::string_view::npos) break;
    tail = tail.substr(0, cut);
  }
  return false;
}

bool worker_exited_cleanly(const std::filesystem::path& log_path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(log_path, ec);
  if (ec || size == 0) return false;
  std::ifstream in(log_path, std::ios::binary);
  if (!in) return false;
  // A log of 5000 bytes is read from offset 904, one of 4096 or fewer from 0. The window may
  // therefore open in the middle of a line or of a UTF-8 character.
  const std::uintmax_t start = size > kTailBytes ? size - kTailBytes : 0;
  in.seekg(static_cast<std::streamoff>(start));
  if (!in) return false;
  std::string bytes(static_cast<std::size_t>(size - start), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The file may have shrunk since its size was taken; this drops the zero bytes that were never
  // filled. A short read sets eof and fail but not bad, so what was read is still judged.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return false;
  return log_tail_has_result(util::to_valid_utf8(bytes));
}

GatewaySettings gateway_settings() {
  GatewaySettings s;
  s.secret = env::get("ORV_GATEWAY_SCHEDULER_SECRET").value_or("");
  // The fallback passed in is the member's own initial value, so the defaults live only in the
  // struct.
  s.max_tokens = unsigned_or<std::uint32_t>("ORV_BOARD_MAX_TOKENS", s.max_tokens);
  s.max_tool_rounds = unsigned_or<std::uint32_t>("ORV_BOARD_MAX_TOOL_ROUNDS", s.max_tool_rounds);
  s.ack_timeout_secs = unsigned_or<std::uint64_t>("ORV_BOARD_GATEWAY_ACK_TIMEOUT", s.ack_timeout_secs);
  return s;
}

}  // namespace orv::board::dispatcher
