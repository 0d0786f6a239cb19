// The prompt buffer's reads and writes, each under the buffer's flock.
#include "memory_flush/prompt_buffer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "agents/inbox.h"
#include "config/memory_config.h"
#include "util/advisory_lock.h"
#include "util/atomic_write.h"
#include "util/env.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/system_reminders.h"
#include "util/text.h"

namespace orv::memory_flush {
namespace {
namespace fs = std::filesystem;

constexpr std::size_t kCutBackAt = 64001;  // a file this long is cut back before an append
constexpr std::size_t kKeepBytes = 32000;  // at most this much of its end is kept
constexpr std::chrono::milliseconds kLockWait{1000};

void print_stderr(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void debug_line(const std::string& line) {
  if (env::is_set("DEBUG")) print_stderr(line);
}

// The file's bytes and identity. `existed` is false when it is missing or
// cannot be read; both count as an empty buffer.
struct FileBytes {
  std::string bytes;
  bool existed = false;
  dev_t device = 0;
  ino_t inode = 0;
};

FileBytes read_bytes(const fs::path& path) {
  FileBytes out;
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return out;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return out;
  }
  char chunk[65536];
  while (true) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return FileBytes{};
    }
    if (n == 0) break;
    out.bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  out.existed = true;
  out.device = st.st_dev;
  out.inode = st.st_ino;
  return out;
}

std::vector<nlohmann::json> parse_lines(std::string_view text) {
  std::vector<nlohmann::json> out;
  while (!text.empty()) {
    const std::string_view line = util::next_line(text);
    if (util::trim(line).empty()) continue;
    if (auto value = util::parse_json(line)) out.push_back(*std::move(value));
  }
  return out;
}

bool parses_as_json(std::string_view line) { return util::parse_json(line).has_value(); }

// Writes the whole line in append mode, creating the file owner-only.
Status append_line(const fs::path& path, std::string_view line) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(std::strerror(errno));
  while (!line.empty()) {
    const ssize_t n = ::write(fd, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return fail(std::strerror(err));
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0 && errno != EINTR) return fail(std::strerror(errno));
  return {};
}

// Replaces the buffer with `bytes`; a missing buffer is created owner-only
// first so that the rewrite carries that mode.
Status rewrite(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return fail(std::strerror(errno));
    if (fd >= 0) ::close(fd);
    if (bytes.empty()) return {};
  }
  return util::write_file_atomically(path, bytes);
}

// The text a cut-back keeps of `text`: its last 32,000 bytes at most,
// beginning with a whole line that parses as JSON. With no line break in
// that stretch nothing is kept, so the kept text never starts inside a
// record (or a character).
std::string_view cut_back(std::string_view text) {
  const std::size_t nl = text.find('\n', text.size() - kKeepBytes);
  if (nl == std::string_view::npos) return {};
  std::string_view kept = text.substr(nl + 1);
  std::string_view rest = kept;
  const std::string_view first = util::next_line(rest);
  if (!parses_as_json(first)) kept = rest;
  return kept;
}

// True when the last non-blank line is a record whose content equals
// `prompt` (both trimmed).
bool repeats_last_record(std::string_view text, std::string_view prompt) {
  std::string_view last;
  while (!text.empty()) {
    const std::string_view line = util::trim(util::next_line(text));
    if (!line.empty()) last = line;
  }
  if (last.empty()) return false;
  const auto value = util::parse_json(last);
  if (!value || !value->is_object()) return false;
  const auto it = value->find("content");
  if (it == value->end() || !it->is_string()) return false;
  return util::trim(it->get_ref<const std::string&>()) == prompt;
}

std::string record_line(std::string_view content, std::optional<std::string_view> scope,
                        std::optional<std::string_view> project) {
  // nlohmann's object keeps its keys sorted, which is the record's order.
  nlohmann::json record = nlohmann::json::object();
  record["content"] = std::string(content);
  if (project && !project->empty()) record["project"] = util::to_valid_utf8(*project);
  record["role"] = "user";
  if (scope && !scope->empty()) record["scope"] = util::to_valid_utf8(*scope);
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// What of `now` was appended after `read`: with the file untouched but for
// appends, everything past the bytes read; after a rewrite (a cut-back keeps
// a tail of what it read, in whole lines), everything past the longest tail
// of the read, starting at one of its lines, that the file now begins with.
std::string_view appended_since(const PromptBufferRead& read, const FileBytes& now) {
  const std::string_view had = read.bytes;
  const std::string_view text = now.bytes;
  if (read.existed && now.device == read.device && now.inode == read.inode && text.starts_with(had))
    return text.substr(had.size());
  for (std::size_t start = 0; start < had.size();) {
    const std::string_view tail = had.substr(start);
    if (text.starts_with(tail)) return text.substr(tail.size());
    const std::size_t nl = had.find('\n', start);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return text;
}

}  // namespace

fs::path prompt_buffer_path() {
  const auto config = config::memory_config::MemoryConfig::load();
  return config::memory_config::workspace_root(config ? *config
                                                      : config::memory_config::MemoryConfig{}) /
         ".prompt_buffer";
}

fs::path prompt_buffer_lock_path() {
  fs::path path = prompt_buffer_path();
  path += ".lock";
  return path;
}

void append_prompt_buffer(std::string_view prompt, std::optional<std::string_view> scope,
                          std::optional<std::string_view> project) {
  const std::string content = util::to_valid_utf8(util::trim(prompt));
  if (content.empty()) return;
  const fs::path path = prompt_buffer_path();
  fs::path lock_path = path;
  lock_path += ".lock";
  // Without the lock the line is still written, in one append-mode write;
  // only the cut-back, a whole-file rewrite, needs the lock.
  const auto lock = util::lock_exclusively(lock_path, kLockWait);

  const FileBytes file = read_bytes(path);
  const std::string_view text = file.bytes;
  if (lock && text.size() >= kCutBackAt) {
    const std::string_view kept = cut_back(text);
    (void)util::write_file_atomically(path, kept);  // on failure the append goes to the old file
    debug_line(fmt::format("[mem flush] buffer trimmed from {}KB to {}KB\n", text.size() / 1024,
                           kept.size() / 1024));
  }
  if (repeats_last_record(text, content)) {
    debug_line(fmt::format("[mem flush] skipping duplicate prompt ({} chars)\n", content.size()));
    return;
  }
  if (auto written = append_line(path, record_line(content, scope, project)); !written) {
    print_stderr(fmt::format("[mem flush] WARNING: failed to append prompt to buffer ({}): {}\n",
                             util::path_text(path), written.error().chain()));
  }
}

std::vector<nlohmann::json> read_prompt_buffer() {
  return parse_lines(read_bytes(prompt_buffer_path()).bytes);
}

void clear_prompt_buffer() {
  const fs::path path = prompt_buffer_path();
  fs::path lock_path = path;
  lock_path += ".lock";
  auto lock = util::lock_exclusively(lock_path, kLockWait);
  Status cleared = lock ? rewrite(path, "") : Status(fail(lock.error()));
  if (!cleared)
    print_stderr(fmt::format("[mem flush] WARNING: failed to clear prompt buffer: {}\n",
                             cleared.error().chain()));
}

PromptBufferRead read_prompt_buffer_snapshot() {
  const fs::path path = prompt_buffer_path();
  fs::path lock_path = path;
  lock_path += ".lock";
  const auto lock = util::lock_exclusively(lock_path, kLockWait);
  FileBytes file = read_bytes(path);
  PromptBufferRead read;
  read.entries = parse_lines(file.bytes);
  read.bytes = std::move(file.bytes);
  read.existed = file.existed;
  read.device = file.device;
  read.inode = file.inode;
  return read;
}

void clear_prompt_buffer_read(const PromptBufferRead& read) {
  const fs::path path = prompt_buffer_path();
  fs::path lock_path = path;
  lock_path += ".lock";
  auto lock = util::lock_exclusively(lock_path, kLockWait);
  Status cleared;
  if (!lock) {
    cleared = fail(lock.error());
  } else {
    const FileBytes now = read_bytes(path);
    const std::string_view keep = appended_since(read, now);
    // Nothing of the read left in the file: nothing to remove.
    if (!now.existed || keep.size() != now.bytes.size()) cleared = rewrite(path, keep);
  }
  if (!cleared)
    print_stderr(fmt::format("[mem flush] WARNING: failed to clear prompt buffer: {}\n",
                             cleared.error().chain()));
}

bool is_extraction_prompt(std::string_view text) {
  for (std::string_view marker : {"You are extracting durable memories",
                                  "Extract durable memories as bullet points", "Output ONLY bullet points"})
    if (text.find(marker) != std::string_view::npos) return true;
  return false;
}

std::optional<std::string> hook_prompt_text(const nlohmann::json& payload) {
  if (!payload.is_object()) return std::nullopt;
  for (const char* key : {"prompt", "content"}) {
    const auto it = payload.find(key);
    if (it == payload.end() || !it->is_string()) continue;
    const auto& text = it->get_ref<const std::string&>();
    if (!util::trim(text).empty()) return text;
  }
  return std::nullopt;
}

std::set<std::string> prompt_scopes(std::span<const nlohmann::json> entries) {
  std::set<std::string> scopes;
  for (const auto& entry : entries) {
    if (!entry.is_object()) continue;
    const auto it = entry.find("scope");
    if (it == entry.end() || !it->is_string()) continue;
    const auto& scope = it->get_ref<const std::string&>();
    if (scope.empty() || scope == "web") continue;
    scopes.insert(scope);
  }
  return scopes;
}

BufferedHookPrompt buffer_hook_event(const nlohmann::json& event, const std::filesystem::path& folder) {
  auto prompt = hook_prompt_text(event);
  if (!prompt) return {};
  std::string text = util::strip_system_reminders(*prompt);
  if (is_extraction_prompt(text)) return {.text = std::move(text), .buffered = false};
  append_prompt_buffer(text, std::nullopt, std::nullopt);
  agent::append_inbox(folder, text);
  return {.text = std::move(text), .buffered = true};
}

}  // namespace orv::memory_flush
