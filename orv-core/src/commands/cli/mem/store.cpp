// `mem store`; see store.h.
#include "cli/mem/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <ostream>
#include <system_error>

#include "cli/mem/tool_fiction.h"
#include "db/database.h"
#include "memory/chunker.h"
#include "memory/import/sanitize.h"
#include "memory/keygen.h"
#include "memory/page_id.h"
#include "memory/sync.h"
#include "user_time/user_time.h"
#include "util/advisory_lock.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::cli::mem {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kToolFiction = "mem store refused: text is a bare tool invocation (tool-fiction), not a fact";
constexpr std::string_view kScopeToken = "scope:import:mcp";
// The markers the chunker reads from an entry's meta header.
constexpr std::array<std::string_view, 6> kMarkers = {"scope:", "project:", "page:", "ref:", "at:", "principal:"};
// A store that waits longer than this for another one gives up.
constexpr std::chrono::milliseconds kLockWait{10'000};

// A tag or project that would break out of its token or its brackets.
Status check_token(std::string_view option, std::string_view value) {
  // Splitting drops outer white space, so comparing lengths also catches it: " a" gives one word
  // of length 1 against 2. An empty value passes.
  const auto words = util::white_space_words(value);
  const bool one_word = value.empty() || (words.size() == 1 && words[0].size() == value.size());
  // The tag is written as "[TAG]" and the project before " | ", so these characters would end
  // either one early.
  if (one_word && value.find_first_of("[]|") == std::string_view::npos) return {};
  return fail(fmt::format("--{} {} refused: it must hold no white space, \"[\", \"]\" or \"|\"", option,
                          util::quoted(value)));
}

// Blank counts as not given. The view points into the request's own string, which must outlive it.
std::optional<std::string_view> trimmed_value(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view v = util::trim(*value);
  if (v.empty()) return std::nullopt;
  return v;
}

// Changes ASCII letters only and ignores the locale, so the bytes of other UTF-8 characters stay
// intact.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Writes all of `bytes` at the end of `path`, creating the file.
Status append_bytes(const fs::path& path, std::string_view bytes) {
  int fd = -1;
  do {
    // O_APPEND places each write at the current end of the file, whatever was added since it was
    // read.
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(fmt::format("open {}: {}", util::path_text(path), std::strerror(errno)));
  // write may take only part of the bytes, so the loop drops what was written and goes on with the
  // rest.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved before close can overwrite it. A write of 0 bytes sets no errno and is
      // reported as EIO, which also keeps the loop from spinning.
      const int e = n < 0 ? errno : EIO;
      ::close(fd);
      return fail(fmt::format("write {}: {}", util::path_text(path), std::strerror(e)));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0 && errno != EINTR)
    return fail(fmt::format("write {}: {}", util::path_text(path), std::strerror(errno)));
  return {};
}

// Appends `entry` under the file's lock, with the header first when the
// file does not hold it yet.
Status append_entry(const fs::path& file, std::string_view entry) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail(fmt::format("create {}: {}", util::path_text(file.parent_path()), ec.message()));
  // += extends the file name without adding a separator, so the lock is a sibling: store-X.md gets
  // store-X.md.lock.
  fs::path lock_path = file;
  lock_path += ".lock";
  auto lock = util::lock_exclusively(lock_path, kLockWait);
  if (!lock) return fail(lock.error());
  // Read only once the lock is held; otherwise two stores could both find the header missing and
  // both write it. A file that cannot be read counts as empty, which covers the first store of a
  // month.
  const std::string current = util::read_file(file).value_or("");
  std::string bytes;
  if (current.find(kStoreHeader) == std::string::npos) bytes = fmt::format("\n{}\n\n", kStoreHeader);
  bytes += entry;
  // The blank line sets the entry apart from the one appended next.
  bytes += "\n\n";
  return append_bytes(file, bytes);
}

}  // namespace

// With tag "pref", project "orv" and page "k" the entry is "- project:orv page:k | [PREF] fact";
// with none of them it is just "- fact".
std::string store_entry(std::string_view fact, std::optional<std::string_view> tag,
                        std::optional<std::string_view> project, std::optional<std::string_view> page) {
  const std::string line = tag ? fmt::format("[{}] {}", ascii_upper(*tag), fact) : std::string(fact);
  std::string tokens;
  if (project) tokens = fmt::format("project:{}", *project);
  if (page) tokens += fmt::format("{}page:{}", tokens.empty() ? "" : " ", *page);
  if (tokens.empty()) {
    // Without tokens the fact is the entry's header, where the chunker
    // would take any marker in it for the entry's own.
    for (const std::string_view marker : kMarkers)
      if (line.find(marker) != std::string::npos) tokens = kScopeToken;
  }
  // A fact "see ref: 12" without project or page contains a marker, so it becomes "-
  // scope:import:mcp | see ref: 12" and its own words stay behind the bar.
  return tokens.empty() ? "- " + line : fmt::format("- {} | {}", tokens, line);
}

// The refusals come first, before anything is written. The entry then goes into the file before
// the database is opened, because indexing reads that file; an error from there on leaves the
// entry in place.
Result<StoreOutcome> store_fact(const fs::path& memory_db, const StoreRequest& request, const fs::path& workspace,
                                std::ostream& err) {
  if (is_tool_fiction(request.text)) return fail(std::string(kToolFiction));
  const auto tag = trimmed_value(request.tag);
  const auto project = trimmed_value(request.project);
  if (tag) {
    if (auto s = check_token("tag", *tag); !s) return fail(s.error());
  }
  if (project) {
    if (auto s = check_token("project", *project); !s) return fail(s.error());
  }

  // Sanitizing sees the text with its line breaks, since what it flags is reported by line; they
  // are lost in the next step.
  const memory::import::SanitizedText clean = memory::import::sanitize(request.text);
  std::string collapsed;
  // Every run of white space becomes one blank, so "a\n  b" is stored as "a b" and the entry stays
  // on a single line.
  for (const std::string_view word : util::white_space_words(clean.text)) {
    if (!collapsed.empty()) collapsed += ' ';
    collapsed += word;
  }
  if (collapsed.empty()) return fail("nothing to store — text was empty after sanitizing");

  StoreOutcome out;
  // Runs after the collapse because joining lines can itself form a separator: "a\n| b" has turned
  // into "a | b".
  out.fact = memory::import::defuse_meta_separators(collapsed);
  for (const auto& f : clean.flagged) out.flagged.push_back(fmt::format("{}: {}", f.line, f.text));
  if (request.url) {
    // A URL that yields no page id is not an error; the fact is stored without a page token.
    if (auto id = memory::page_id::page_id_for_url(*request.url)) out.page = id->page_key;
  }
  const std::string entry = store_entry(out.fact, tag, project, out.page);

  // One file per month. The path stays relative to the workspace, and in this form it is passed to
  // the index, the keys and the answer.
  out.path = fmt::format("memory/imports/mcp/store-{}.md", user_time::month_text());
  if (auto s = append_entry(workspace / out.path, entry); !s) return fail(s.error());

  auto db = db::Database::new_memory(util::path_text(memory_db));
  if (!db) return fail(db.error());
  auto indexed = memory::sync::index_path(**db, workspace, out.path);
  if (!indexed) return fail(indexed.error());
  out.chunks_indexed = indexed->written;

  // A failure here is only a warning, as the fact is already in the file and indexed by now.
  if (auto keyed = memory::keygen::write_provisional_keys(**db, out.path, out.fact); !keyed)
    err << fmt::format("[mem store] provisional key not written ({}); the fact is stored and keygen will key it\n",
                       keyed.error().chain());
  return out;
}

Status store(const fs::path& memory_db, const StoreRequest& request, const fs::path& workspace, std::ostream& out,
             std::ostream& err) {
  // Prints the JSON refusal only; it does not return. store_fact applies the same test next and
  // supplies the error Status, so a refused JSON call gives both.
  if (request.json && is_tool_fiction(request.text))
    out << nlohmann::json{{"error",
                           "refused: text is a bare tool invocation (tool-fiction), not a fact — store the actual "
                           "fact instead"},
                          {"guard", "storage-boundary"},
                          {"ok", false}}
               .dump()
        << '\n'
        << std::flush;
  auto stored = store_fact(memory_db, request, workspace, err);
  if (!stored) return fail(stored.error());
  if (request.json) {
    out << nlohmann::json{{"chunks_indexed", stored->chunks_indexed},
                          {"flagged", stored->flagged},
                          {"ok", true},
                          {"page", stored->page ? nlohmann::json(*stored->page) : nlohmann::json(nullptr)},
                          {"path", stored->path},
                          {"scope", "import:mcp"}}
               .dump()
        << '\n';
    return {};
  }
  out << fmt::format("stored (scope import:mcp) → {} ({} chunk(s) indexed)\n", stored->path, stored->chunks_indexed);
  // Flagged lines are part of the stored fact; the count is a notice, not a refusal.
  if (!stored->flagged.empty()) out << fmt::format("⚠ {} line(s) flagged for review (kept)\n", stored->flagged.size());
  return {};
}

}  // namespace orv::cli::mem
