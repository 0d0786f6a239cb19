// The transcript readers; see transcripts.h.
#include "memory_flush/transcripts.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "config/home_paths.h"
#include "db/conversations.h"
#include "db/database.h"
#include "memory_flush/transcript_check.h"
#include "util/env.h"
#include "util/fd.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::memory_flush {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The first string among `keys` of `a`, then of `b`, key by key.
const std::string* first_string(const json& a, const json& b,
                                std::initializer_list<const char*> keys) {
  // Keys form the outer loop, so a better key in `b` beats a lesser one in `a`: with the keys
  // role, type, a line {"type":"t"} and a message {"role":"r"} give "r".
  for (const char* key : keys) {
    for (const json* obj : {&a, &b}) {
      if (!obj->is_object()) continue;
      auto it = obj->find(key);
      // The pointer leads into the JSON value itself, so it is good only while that value lives
      // unchanged.
      if (it != obj->end() && it->is_string()) return &it->get_ref<const std::string&>();
    }
  }
  return nullptr;
}

// A string in the message wins, then an array of blocks, then the line's own string. An array
// settles the matter even when no block has text: the result is then empty, and the line's content
// is not tried.
std::string content_of(const json& line, const json& msg) {
  if (msg.is_object()) {
    auto it = msg.find("content");
    if (it != msg.end() && it->is_string()) return it->get<std::string>();
    if (it != msg.end() && it->is_array()) {
      std::string joined;
      // A flag instead of `joined.empty()`, because a first block may hold empty text: the blocks
      // "" and "a" give "\na".
      bool first = true;
      for (const json& block : *it) {
        const std::optional<std::string> text = content_block_text(block);
        if (!text) continue;
        if (!first) joined += '\n';
        joined += *text;
        first = false;
      }
      return joined;
    }
  }
  if (line.is_object()) {
    auto it = line.find("content");
    if (it != line.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

// Takes the error number by value, so calls made while the message is built cannot change which
// failure it reports.
Error os_error(std::string_view what, const fs::path& path, int err) {
  return Error(std::strerror(err), err).context(fmt::format("{} {}", what, util::path_text(path)));
}

}  // namespace

std::optional<std::string> content_block_text(const json& block) {
  if (!block.is_object()) return std::nullopt;
  const auto type = block.find("type");
  const auto text = block.find("text");
  // The order matters: each type test comes before the access that relies on it, since get_ref
  // throws on a value that is not a string.
  if (type == block.end() || !type->is_string() || type->get_ref<const std::string&>() != "text" ||
      text == block.end() || !text->is_string()) {
    return std::nullopt;
  }
  return text->get<std::string>();
}

std::vector<json> read_transcript_turns(std::string_view text) {
  std::vector<json> turns;
  std::string_view rest = text;
  while (!rest.empty()) {
    // next_line takes the line off the front of `rest`; the loop ends because `rest` shrinks each
    // time.
    const std::string_view line_text = util::next_line(rest);
    if (util::trim(line_text).empty()) continue;
    auto parsed = util::parse_json(line_text);
    if (!parsed) continue;
    const json& line = *parsed;
    // Without a "message" member the line stands for its own message, so flat and nested lines
    // share the code below. A line that is not an object ends up with no role and is skipped.
    const json* msg = &line;
    if (line.is_object()) {
      auto it = line.find("message");
      if (it != line.end()) msg = &*it;
    }
    // The order tried is the line's role, the message's role, the line's type, the message's type.
    // `role` points into `parsed`, so it is copied into the turn before this pass ends.
    const std::string* role = first_string(line, *msg, {"role", "type"});
    if (!role) continue;
    std::string content = content_of(line, *msg);
    // Drops turns without text, such as a message made up of tool calls alone.
    if (content.empty()) continue;
    const std::string* stamp = first_string(line, *msg, {"timestamp", "created_at"});
    turns.push_back({{"role", *role},
                     {"content", std::move(content)},
                     {"created_at", stamp ? *stamp : std::string()}});
  }
  return turns;
}

Result<fs::path> find_cursor_transcript() {
  const std::optional<std::string> home = env::get("HOME");
  if (!home || home->empty()) return fail("No home directory");
  const fs::path projects = fs::path(*home) / ".cursor" / "projects";
  std::error_code ec;
  if (!fs::is_directory(projects, ec)) return fail("No ~/.cursor/projects");
  fs::directory_iterator it(projects, ec);
  if (ec) return fail(fmt::format("read_dir: {}", ec.message()));

  std::optional<fs::path> best;
  fs::file_time_type best_time{};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(fmt::format("entry: {}", ec.message()));
    const fs::path sessions = it->path() / "agent-transcripts";
    // Separate from `ec`, so an unreadable project is passed over instead of failing the whole
    // search.
    std::error_code sec;
    if (!fs::exists(sessions, sec)) continue;
    fs::directory_iterator sit(sessions, sec);
    if (sec) continue;
    for (; sit != fs::directory_iterator(); sit.increment(sec)) {
      if (sec) break;  // a bad step ends only this session folder
      std::error_code eec;
      if (!sit->is_directory(eec) || eec) continue;
      const std::string name = sit->path().filename().string();
      // A folder name that is not valid UTF-8 counts as empty, so the file looked for in it is
      // `.jsonl`.
      const fs::path candidate =
          sit->path() / ((util::is_valid_utf8(name) ? name : std::string()) + ".jsonl");
      if (!fs::is_regular_file(candidate, eec) || eec) continue;
      const fs::file_time_type time = fs::last_write_time(candidate, eec);
      if (eec) continue;
      // `!best` is needed because a default `best_time` is the clock's epoch, which need not lie
      // before real file times; in libstdc++ it is in the year 2174. The strict `>` keeps the
      // first of equal times.
      if (!best || time > best_time) {
        best = candidate;
        best_time = time;
      }
    }
  }
  // A failed increment can leave `it` equal to the end, which stops the loop before its own check
  // runs. Without this test a listing cut short would pass for a complete one.
  if (ec) return fail(fmt::format("entry: {}", ec.message()));
  if (!best) return fail("No Cursor agent transcript found");
  return *best;
}

fs::path expand_transcript_path(std::string_view path) { return config::expand_home(path); }

Result<std::string> read_transcript_file(const fs::path& path, const fs::path& own_folder) {
  // An unset HOME becomes an empty path, which transcript_refusal turns down.
  const fs::path home(env::get("HOME").value_or(""));
  if (auto why = transcript_refusal(path, home, own_folder)) {
    return fail(fmt::format("{}: {}", util::path_text(path), *why));
  }
  // The path may have changed since the check. O_NOFOLLOW makes the open fail if its last
  // component is now a link, and O_NONBLOCK keeps it from waiting for a writer if it is now a
  // FIFO, which the fstat test below then refuses.
  const util::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(os_error("open", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error("read", path, errno));
  // The path was vetted above; this holds the file that was opened to it.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
    return fail(fmt::format("{}: not a regular file of this user", util::path_text(path)));
  }
  const auto size = static_cast<std::uintmax_t>(st.st_size);
  // With the limit at 8388608 bytes, a file of that size starts at 0 and one of 8388609 bytes
  // starts at 1.
  const std::uintmax_t start = size > kTranscriptTailBytes ? size - kTranscriptTailBytes : 0;
  std::string text(static_cast<std::size_t>(size - start), '\0');
  std::size_t got = 0;
  // pread may return fewer bytes than asked, so it is repeated from where the last one ended.
  while (got < text.size()) {
    const ssize_t n =
        ::pread(fd.get(), text.data() + got, text.size() - got, static_cast<off_t>(start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error("read", path, errno));
    if (n == 0) break;  // the file shrank meanwhile
    got += static_cast<std::size_t>(n);
  }
  // Cuts off the zero bytes left in the buffer when the file ended early.
  text.resize(got);
  if (start > 0) {
    // The cut fell inside a line (maybe inside a character): that line is
    // incomplete, so it goes.
    const auto nl = text.find('\n');
    // With no newline in the tail everything goes, and the result is an empty text, not an error.
    text.erase(0, nl == std::string::npos ? text.size() : nl + 1);
  }
  // Must follow the removal of the partial line: a character split by the cut would otherwise fail
  // the whole file.
  if (!util::is_valid_utf8(text)) {
    return fail(fmt::format("{}: stream did not contain valid UTF-8", util::path_text(path)));
  }
  return text;
}

std::vector<json> session_messages(db::Database& core, std::optional<std::string_view> session_id) {
  std::string id;
  if (session_id) {
    id = *session_id;
  } else {
    // Asks for a single session and takes it as the latest, so it relies on the database listing
    // the newest first.
    auto sessions = core.list_conversation_sessions(1, std::nullopt, std::nullopt);
    if (!sessions || sessions->empty()) return {};
    id = sessions->front().session_id;
  }
  auto entries = core.list_conversation_entries(id);
  if (!entries) return {};
  std::vector<json> messages;
  for (const db::ConversationEntry& entry : *entries) {
    // Trimming only decides whether the text is blank; the message keeps its spaces as recorded.
    if (!util::trim(entry.user_query).empty()) {
      messages.push_back({{"role", "user"}, {"content", entry.user_query}});
    }
    if (entry.ai_response && !util::trim(*entry.ai_response).empty()) {
      messages.push_back({{"role", "assistant"}, {"content", *entry.ai_response}});
    }
  }
  return messages;
}

}  // namespace orv::memory_flush
