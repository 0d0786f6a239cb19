// Writing captured conversations and the capture watermarks, and the readers
// that turn the assistants' records into turns.
#include "capture_ide/store.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include "capture_ide/gateway_tables.h"
#include "capture_ide/writes.h"
#include "db/database.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/sha256.h"
#include "util/text.h"
#include "util/visited_dirs.h"

namespace orv::capture_ide {

namespace fs = std::filesystem;

namespace {

constexpr int kSqliteText = 3;
constexpr std::size_t kMinContentBytes = 8;

const nlohmann::json* member(const nlohmann::json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

const std::string* string_member(const nlohmann::json& value, const char* name) {
  const auto* m = member(value, name);
  return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

std::string join_lines(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\n';
    out += parts[i];
  }
  return out;
}

std::optional<CapturedTurn> kept_turn(std::string role, std::string_view content,
                                      std::optional<std::string> timestamp) {
  std::string_view trimmed = util::trim(content);
  if (trimmed.size() < kMinContentBytes || is_noise_turn(trimmed)) return std::nullopt;
  return CapturedTurn{std::move(role), std::string(trimmed), std::move(timestamp)};
}

std::int64_t saturating_ms(double secs) {
  double ms = secs * 1000.0;
  if (std::isnan(ms)) return 0;
  // 2^63 is exactly representable; anything at or above it saturates.
  constexpr double kLimit = 9223372036854775808.0;
  if (ms >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

}  // namespace

Result<std::uint64_t> insert_conversation(const fs::path& gateway_db_path, std::string_view source,
                                          std::string_view conversation_key, std::string_view title,
                                          std::span<const CapturedTurn> turns,
                                          const std::optional<std::string>& project_id) {
  if (turns.empty()) return 0;
  auto db = GatewayDb::open(gateway_db_path);
  if (!db) return fail(db.error());
  // One transaction: a failure part-way leaves none of these turns, so a
  // retry from the unchanged watermark cannot store any of them twice.
  auto written = db->transaction([&]() -> Status {
    return write_conversation(*db, source, conversation_key, title, turns, project_id);
  });
  if (!written) return fail(written.error());
  return turns.size();
}

std::optional<std::string> capture_cursor_get(const fs::path& core_db_path, std::string_view key) {
  auto core = db::Database::open_existing(core_db_path.string());
  if (!core) return std::nullopt;
  return (*core)->with([&](sqlite::Connection& conn) -> std::optional<std::string> {
    auto st = conn.prepare("SELECT value FROM metadata WHERE key=?1");
    if (!st || !st->bind(1, key)) return std::nullopt;
    auto row = st->step();
    if (!row || !*row || st->column_type(0) != kSqliteText) return std::nullopt;
    return st->column_text(0);
  });
}

Status capture_cursor_set(const fs::path& core_db_path, std::string_view key,
                          std::string_view value) {
  const std::string what = fmt::format("store capture watermark {}", key);
  auto core = db::Database::open_existing(core_db_path.string());
  if (!core) return fail(core.error().context(what));
  auto done = (*core)->with([&](sqlite::Connection& conn) {
    return conn.execute("INSERT OR REPLACE INTO metadata (key, value) VALUES (?1, ?2)", key, value);
  });
  if (!done) return fail(done.error().context(what));
  return {};
}

std::vector<nlohmann::json> read_vscdb_value(VscdbReader& db, std::string_view key) {
  if (!db.item_query) {
    auto st = db.connection->prepare("SELECT value FROM ItemTable WHERE key=?1");
    if (!st) return {};
    db.item_query = std::move(*st);
  }
  auto& st = *db.item_query;
  if (!st.reset() || !st.bind(1, key)) return {};
  auto row = st.step();
  if (!row || !*row || st.column_type(0) != kSqliteText) return {};
  auto parsed = util::parse_json(st.column_text(0));
  (void)st.reset();
  if (!parsed || !parsed->is_array()) return {};
  return std::vector<nlohmann::json>(parsed->begin(), parsed->end());
}

std::vector<CapturedTurn> read_jsonl_session(std::string_view text) {
  std::vector<CapturedTurn> turns;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::string_view line = util::trim(util::next_line(rest));
    if (line.empty()) continue;
    auto parsed = util::parse_json(line);
    if (!parsed || !parsed->is_object()) continue;
    const nlohmann::json& record = *parsed;
    const nlohmann::json* message = member(record, "message");
    const nlohmann::json& m = message ? *message : record;

    const std::string* role_text = string_member(record, "role");
    if (!role_text) role_text = string_member(m, "role");
    if (!role_text) role_text = string_member(record, "type");
    if (!role_text) continue;
    std::string role;
    if (*role_text == "user" || *role_text == "human") {
      role = "user";
    } else if (*role_text == "assistant") {
      role = "assistant";
    } else {
      continue;
    }

    std::string content;
    const nlohmann::json* m_content = member(m, "content");
    if (m_content && m_content->is_string()) {
      content = m_content->get<std::string>();
    } else if (m_content && m_content->is_array()) {
      std::vector<std::string> parts;
      for (const auto& item : *m_content) {
        const std::string* type = string_member(item, "type");
        const std::string* part = string_member(item, "text");
        if (type && *type == "text" && part) parts.push_back(*part);
      }
      content = join_lines(parts);
    } else if (const std::string* top = string_member(record, "content")) {
      content = *top;
    }
    if (auto turn = kept_turn(std::move(role), content, std::nullopt))
      turns.push_back(std::move(*turn));
  }
  return turns;
}

std::optional<std::string> part_text(const nlohmann::json& part) {
  if (const std::string* type = string_member(part, "type"); type && *type == "text") {
    const std::string* text = string_member(part, "text");
    return text ? std::optional<std::string>(*text) : std::nullopt;
  }
  if (part.is_string()) return part.get<std::string>();
  return std::nullopt;
}

std::optional<CapturedTurn> hermes_row_to_turn(std::string_view role, std::string_view content,
                                               double timestamp_secs) {
  std::string text(content);
  // The content without its leading white space (trim's view starts there).
  std::string_view lead = util::trim(content);
  if (!lead.empty()) lead = content.substr(static_cast<std::size_t>(lead.data() - content.data()));
  if (!lead.empty() && (lead.front() == '{' || lead.front() == '[')) {
    if (auto parsed = util::parse_json(lead)) {
      std::vector<std::string> parts;
      auto collect = [&](const nlohmann::json& item) {
        if (auto text = part_text(item)) parts.push_back(std::move(*text));
      };
      if (parsed->is_array()) {
        for (const auto& item : *parsed) collect(item);
      } else {
        collect(*parsed);
      }
      if (!parts.empty()) text = join_lines(parts);
    }
  }
  return kept_turn(std::string(role), text, ms_to_timestamp(saturating_ms(timestamp_secs)));
}

bool is_noise_turn(std::string_view text) {
  static constexpr std::string_view kMarkers[] = {
      "<local-command-",
      "<command-name>",
      "<command-message>",
      "<command-args>",
      "<command-stdout>",
      "<orv_ground_truth>",
      "__orv_worker_warmup",
      "__brainloader_warmup",
      "You are orv's routing layer",
      "orv GROUND TRUTH",
      "QUARN GROUND TRUTH",
      "<system-reminder>",
      "Caveat: The messages below were generated",
  };
  // The first 200 characters: cut before the lead byte of the 201st.
  std::size_t chars = 0;
  std::size_t end = 0;
  for (; end < text.size(); ++end) {
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && chars++ == 200) break;
  }
  const std::string_view head = text.substr(0, end);
  return std::any_of(std::begin(kMarkers), std::end(kMarkers), [&](std::string_view marker) {
    return head.find(marker) != std::string_view::npos;
  });
}

namespace {

bool is_jsonl(const fs::path& file) { return file.extension() == ".jsonl"; }

void walk_depth_first(const fs::path& folder, util::VisitedDirs& seen, std::vector<fs::path>& out) {
  if (!seen.first_visit(folder)) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::error_code type_ec;
    if (it->is_directory(type_ec)) {
      walk_depth_first(it->path(), seen, out);
    } else if (is_jsonl(it->path())) {
      out.push_back(it->path());
    }
  }
}

}  // namespace

std::vector<fs::path> claude_session_files(std::uint64_t since_hours) {
  auto home = home_folder();
  if (!home) return {};
  std::vector<fs::path> files;
  util::VisitedDirs seen;
  walk_depth_first(*home / ".claude" / "projects", seen, files);
  if (since_hours == 0) return files;

  const std::uint64_t limit = since_hours > std::numeric_limits<std::uint64_t>::max() / 3600
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : since_hours * 3600;
  const auto now = fs::file_time_type::clock::now();
  std::erase_if(files, [&](const fs::path& file) {
    std::error_code ec;
    auto modified = fs::last_write_time(file, ec);
    if (ec || modified > now) return false;
    auto age = std::chrono::duration_cast<std::chrono::seconds>(now - modified).count();
    return static_cast<std::uint64_t>(age) > limit;
  });
  return files;
}

std::string short_id(std::string_view text) { return util::sha256_hex(text).substr(0, 12); }

namespace {

// Where the next "\"cwd\"" at or after `from` starts. Found through its
// rarest byte, the "w": a quote, the byte looked for by a plain search, comes
// every few bytes in JSON.
std::size_t find_cwd_key(std::string_view text, std::size_t from) {
  constexpr std::string_view kKey = "\"cwd\"";
  constexpr std::size_t kW = 2;  // the "w" within the key
  if (from > text.size() || text.size() - from < kKey.size()) return std::string_view::npos;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin + from + kW;
  while (p < end) {
    p = static_cast<const char*>(std::memchr(p, 'w', static_cast<std::size_t>(end - p)));
    if (!p) break;
    const char* start = p - kW;
    if (static_cast<std::size_t>(end - start) >= kKey.size() &&
        std::memcmp(start, kKey.data(), kKey.size()) == 0)
      return static_cast<std::size_t>(start - begin);
    ++p;
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<std::string> session_cwd(std::string_view text) {
  std::vector<std::pair<std::string, std::size_t>> counts;
  // Only the lines that name the key are parsed; in a long transcript they
  // are few, so the key is looked for across the whole text at once and
  // each hit taken with the line around it (ended as util::next_line ends
  // lines).
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t at = find_cwd_key(text, from);
    if (at == std::string_view::npos) break;
    const std::size_t before = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
    const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
    const std::size_t end = text.find('\n', at);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    from = end == std::string_view::npos ? text.size() : end + 1;
    auto parsed = util::parse_json(line);
    if (!parsed) continue;
    const std::string* cwd = string_member(*parsed, "cwd");
    if (!cwd) continue;
    auto it =
        std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == *cwd; });
    if (it == counts.end()) {
      counts.emplace_back(*cwd, 1);
    } else {
      ++it->second;
    }
  }
  if (counts.empty()) return std::nullopt;
  return std::max_element(counts.begin(), counts.end(),
                          [](const auto& a, const auto& b) { return a.second < b.second; })
      ->first;
}

std::string ms_to_timestamp(std::int64_t ms) {
  using namespace std::chrono;
  const std::int64_t secs = ms / 1000 - ((ms % 1000 < 0) ? 1 : 0);
  const std::int64_t day_count = secs / 86400 - ((secs % 86400 < 0) ? 1 : 0);
  const std::int64_t in_day = secs - day_count * 86400;
  // std::chrono's calendar spans years -32767 to 32767; beyond it is no date.
  constexpr std::int64_t kDayLimit = 12'000'000;
  if (day_count > kDayLimit || day_count < -kDayLimit) return {};
  const year_month_day date{sys_days{days{day_count}}};
  if (!date.ok()) return {};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     in_day / 3600, in_day / 60 % 60, in_day % 60);
}

std::optional<fs::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return fs::path(home);
}

std::string store_id(const fs::path& store) { return short_id(util::path_text(store)); }

std::uint64_t unsigned_mark(const std::optional<std::string>& text) {
  if (!text) return 0;
  return util::parse_u64(std::string_view(*text)).value_or(0);
}

std::int64_t signed_mark(const std::optional<std::string>& text) {
  if (!text || text->empty()) return 0;
  std::string_view digits = *text;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  // Accumulate as a negative number so that the minimum fits.
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    const int d = c - '0';
    if (value < (std::numeric_limits<std::int64_t>::min() + d) / 10) return 0;
    value = value * 10 - d;
  }
  if (!negative) {
    if (value == std::numeric_limits<std::int64_t>::min()) return 0;
    return -value;
  }
  return value;
}

std::string name_prefix(std::string_view name, std::size_t max_bytes) {
  if (name.size() <= max_bytes) return std::string(name);
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

std::vector<fs::path> jsonl_files_any_depth(const fs::path& root) {
  std::vector<fs::path> files;
  std::vector<fs::path> stack{root};
  util::VisitedDirs seen;
  while (!stack.empty()) {
    fs::path folder = std::move(stack.back());
    stack.pop_back();
    if (!seen.first_visit(folder)) continue;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code type_ec;
      if (it->is_directory(type_ec)) {
        stack.push_back(it->path());
      } else if (is_jsonl(it->path())) {
        files.push_back(it->path());
      }
    }
  }
  return files;
}

}  // namespace orv::capture_ide
