// Computing, describing and reading back the identity of a build.
#include "build_identity/build_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <ctime>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "util/json_instances.h"
#include "util/secret_names.h"
#include "util/text.h"

// Gathers what identifies a build, reports it as JSON and reads such a report back from another
// process. Version and profile come from compile-time macros, the file's size and time from stat,
// and the tuning list from the filtered environment. Times are held as UTC text in whole seconds,
// and local time appears only in the label. Size and time are recorded once; each JSON report
// looks at the file again and compares, which is how a replaced executable shows up. Reading back
// is lenient: only the version must be present.
extern char** environ;

namespace orv::build_identity {
namespace {

using nlohmann::json;

constexpr std::string_view kVersion = ORV_VERSION;

#if defined(ORV_BUILD_PROFILE)
// A profile named by the build wins; otherwise NDEBUG decides between release and debug.
constexpr std::string_view kProfile = ORV_BUILD_PROFILE;
#elif defined(NDEBUG)
constexpr std::string_view kProfile = "release";
#else
constexpr std::string_view kProfile = "debug";
#endif

// Matched by exact case. The prefix that matched is also cut off before the secret-word test in
// select_tuning.
constexpr std::array<std::string_view, 6> kTuningPrefixes = {"ORV_MEMORY_", "ORV_KEYGEN_",    "ORV_TOPIC_",
                                                             "ORV_RECONCILE_", "ORV_INJECT_", "ORV_LIBRARY_"};
// These drop a setting entirely, whereas the looser word test keeps the name and hides the value:
// ORV_MEMORY_API_KEY is left out, ORV_MEMORY_KEY_COUNT is listed as hidden.
constexpr std::array<std::string_view, 3> kLeftOutSuffixes = {"_KEY", "_TOKEN", "_PAT"};
constexpr std::array<std::string_view, 3> kLeftOutWords = {"SECRET", "PASSWORD", "CREDENTIAL"};

// "%Y-%m-%d %H:%M:%S" of a count of seconds since the epoch, in UTC.
std::string utc_text(std::int64_t secs) {
  using namespace std::chrono;
  const sys_seconds tp{seconds{secs}};
  // Floor and not truncation, so a time before 1970 lands on the right day: -1 gives 1969-12-31
  // 23:59:59.
  const auto day = floor<days>(tp);
  const year_month_day ymd{day};
  const hh_mm_ss hms{tp - day};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

// Reads "%Y-%m-%d %H:%M:%S" (fields may be shorter than their usual width)
// as seconds since the epoch.
std::optional<std::int64_t> parse_utc_text(std::string_view text) {
  int fields[6];
  const char seps[6] = {'-', '-', ' ', ':', ':', '\0'};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 6; ++i) {
    // from_chars would accept a minus sign, so a digit is demanded first.
    if (p == end || *p < '0' || *p > '9') return std::nullopt;
    const auto [next, ec] = std::from_chars(p, end, fields[i]);
    if (ec != std::errc()) return std::nullopt;
    p = next;
    // Five separators stand between six fields; the last field must end the text, which the check
    // after the loop enforces.
    if (i < 5) {
      if (p == end || *p != seps[i]) return std::nullopt;
      ++p;
    }
  }
  if (p != end) return std::nullopt;
  using namespace std::chrono;
  const year_month_day ymd{year{fields[0]}, month{static_cast<unsigned>(fields[1])},
                           day{static_cast<unsigned>(fields[2])}};
  // The calendar check refuses days such as 30 February; a seconds field of 60 is refused as well.
  if (!ymd.ok() || fields[3] > 23 || fields[4] > 59 || fields[5] > 59) return std::nullopt;
  const auto tp = sys_days{ymd} + hours{fields[3]} + minutes{fields[4]} + seconds{fields[5]};
  return tp.time_since_epoch().count();
}

// A stored UTC time text shown on this computer's clock; unchanged when it
// does not parse.
std::string utc_text_to_local(std::string_view text) {
  const auto secs = parse_utc_text(text);
  if (!secs) return std::string(text);
  const std::time_t t = static_cast<std::time_t>(*secs);
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return std::string(text);
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return n ? std::string(buf, n) : std::string(text);
}

struct FileState {
  std::uint64_t size;
  std::string mtime;
};

std::optional<FileState> file_state(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Whole seconds only, to match the text format; nanoseconds take no part in later comparisons.
  return FileState{static_cast<std::uint64_t>(st.st_size), utc_text(st.st_mtim.tv_sec)};
}

bool holds_any(std::string_view name, std::span<const std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return name.find(w) != name.npos; });
}

std::filesystem::path self_exe() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return "<unknown>";
  return path;
}

std::vector<TuningPair> environment_pairs() {
  std::vector<TuningPair> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const auto eq = entry.find('=');
    // The split is at the first '=', so a value may itself contain that sign.
    if (eq == entry.npos) continue;
    const std::string_view name = entry.substr(0, eq), value = entry.substr(eq + 1);
    // The JSON library throws by default when it dumps invalid UTF-8, so such variables must not
    // get into the report.
    if (!util::is_valid_utf8(name) || !util::is_valid_utf8(value)) continue;
    out.emplace_back(std::string(name), std::string(value));
  }
  return out;
}

// A JSON integer that fits T and is not negative; a fraction does not count.
template <class T>
std::optional<T> json_unsigned(const json& obj, std::string_view key) {
  const auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  std::uint64_t v;
  // The library stores parsed non-negative integers as unsigned, but a value built in code from a
  // signed int stays signed, so both kinds are handled.
  if (it->is_number_unsigned()) {
    v = it->get<std::uint64_t>();
  } else if (it->is_number_integer()) {
    const auto s = it->get<std::int64_t>();
    if (s < 0) return std::nullopt;
    v = static_cast<std::uint64_t>(s);
  } else {
    return std::nullopt;
  }
  // For a 32-bit pid, 4294967296 is refused here and not wrapped to 0.
  if (v > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(v);
}

std::optional<std::string> json_string(const json& obj, std::string_view key) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::vector<TuningPair> select_tuning(std::span<const TuningPair> environment) {
  std::vector<TuningPair> out;
  for (const auto& [name, value] : environment) {
    const std::string_view n = name;
    auto prefix = std::find_if(kTuningPrefixes.begin(), kTuningPrefixes.end(),
                               [&](std::string_view p) { return n.starts_with(p); });
    if (prefix == kTuningPrefixes.end()) continue;
    if (std::any_of(kLeftOutSuffixes.begin(), kLeftOutSuffixes.end(),
                    [&](std::string_view s) { return n.ends_with(s); }) ||
        holds_any(n, kLeftOutWords))
      continue;
    // Anything that reads like a credential keeps its name (so a difference
    // still shows) but never its value. The family prefix does not count:
    // ORV_KEYGEN_ settings are batch sizes, not keys.
    const bool hidden = util::mentions_secret_word(n.substr(prefix->size()));
    out.emplace_back(name, hidden ? std::string(kHiddenValue) : value);
  }
  // Environment order is arbitrary; sorting makes the lists of two processes comparable.
  std::sort(out.begin(), out.end());
  return out;
}

BuildIdentity compute(const std::filesystem::path& exe_path) {
  BuildIdentity id;
  id.version = std::string(kVersion);
  id.profile = std::string(kProfile);
  id.exe_path = exe_path;
  // When stat fails, size stays 0 and mtime stays empty; the empty mtime marks both as unrecorded.
  if (const auto state = file_state(exe_path)) {
    id.size = state->size;
    id.mtime = state->mtime;
  }
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  id.started_at = utc_text(now.time_since_epoch().count());
  id.pid = static_cast<std::uint32_t>(::getpid());
  const auto env = environment_pairs();
  id.tuning = select_tuning(env);
  return id;
}

const BuildIdentity& current() {
  // The start time and the recorded file state date from the first call, so calling early keeps
  // them close to the start of the process.
  static const BuildIdentity identity = compute(self_exe());
  return identity;
}

std::string BuildIdentity::label(std::string_view version, std::string_view profile,
                                 std::optional<std::string_view> mtime) {
  std::string out = fmt::format("v{} {}", version, profile);
  if (mtime) out += ", built " + utc_text_to_local(*mtime);
  return out;
}

std::optional<std::pair<std::string, std::uint64_t>> BuildIdentity::on_disk_now() const {
  if (!mtime) return std::nullopt;
  const auto state = file_state(exe_path);
  // A difference in either value is enough, so an executable rebuilt to the same size is still
  // noticed by its time.
  if (!state || (state->size == size && state->mtime == *mtime)) return std::nullopt;
  return std::pair{state->mtime, state->size};
}

json BuildIdentity::to_json() const {
  json out = json::object();
  out["version"] = version;
  out["profile"] = profile;
  out["exe_path"] = util::path_text(exe_path);
  // An unrecorded size is written as null, so a reader does not take the default 0 for a real
  // size.
  out["size"] = mtime ? json(size) : json(nullptr);
  out["mtime"] = mtime ? json(*mtime) : json(nullptr);
  out["started_at"] = started_at;
  out["pid"] = pid;
  out["label"] = label(version, profile, mtime ? std::optional<std::string_view>(*mtime) : std::nullopt);
  // One on-disk check feeds both keys, so they cannot disagree within a report.
  const auto now = on_disk_now();
  out["stale_on_disk"] = now.has_value();
  out["on_disk_now"] = now ? json{{"size", now->second}, {"mtime", now->first}} : json(nullptr);
  json tuning_list = json::array();
  for (const auto& [name, value] : tuning) tuning_list.push_back(json{{"name", name}, {"value", value}});
  out["tuning"] = std::move(tuning_list);
  return out;
}

std::optional<RemoteBuildIdentity> BuildIdentity::from_json(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto version = json_string(value, "version");
  if (!version) return std::nullopt;
  RemoteBuildIdentity id;
  id.version = std::move(*version);
  id.profile = json_string(value, "profile").value_or("unknown");
  id.exe_path = json_string(value, "exe_path").value_or("");
  id.size = json_unsigned<std::uint64_t>(value, "size");
  id.mtime = json_string(value, "mtime");
  id.started_at = json_string(value, "started_at");
  id.pid = json_unsigned<std::uint32_t>(value, "pid");
  // A malformed entry is dropped alone and the rest of the list is still read; the order stays as
  // reported, with no new sort.
  if (const auto it = value.find("tuning"); it != value.end() && it->is_array()) {
    for (const auto& item : *it) {
      if (!item.is_object()) continue;
      auto name = json_string(item, "name");
      auto val = json_string(item, "value");
      if (name && val) id.tuning.emplace_back(std::move(*name), std::move(*val));
    }
  }
  return id;
}

}  // namespace orv::build_identity
