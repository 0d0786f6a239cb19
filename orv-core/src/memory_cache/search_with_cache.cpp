// The prompt cache in front of the memory search, and the daemon's search
// over its local socket.
#include "memory_cache/search_with_cache.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

#include "api_http/memory_recall.h"
#include "brain/presence.h"
#include "config/json_record.h"
#include "memory/chunker.h"
#include "memory/search_result.h"
#include "memory_cache/memory_cache.h"
#include "util/env.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::memory_cache {

namespace {

bool debug_on() { return env::is_set("DEBUG"); }

// Counts runs of non-blank bytes, where blank means a space or the bytes from tab to carriage
// return; "a  b\n" gives 2.
std::size_t word_count(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (unsigned char ch : text) {
    const bool blank = ch == ' ' || (ch >= '\t' && ch <= '\r');
    if (!blank && !in_word) ++words;
    in_word = !blank;
  }
  return words;
}

// The search of a miss in this process: the continuity recall in fast mode,
// without archived memories, as-of time or principal, the limit open to
// ORV_MEMORY_TOP_K.
Result<Hits> recall_in_process(db::Database& reader, std::string_view text, std::size_t limit,
                               const std::optional<std::string>& scope,
                               const std::optional<std::string>& project) {
  api_http::routes::memory::RecallRequest request;
  request.query = std::string(text);
  request.top_k = limit;
  request.scope = scope;
  request.project = project;
  request.mode = api_http::routes::memory::RecallMode::Fast;
  request.top_k_explicit = false;
  return api_http::routes::memory::continuity_recall(reader, request, false);
}

// An empty ORV_PROJECT_PATH counts as unset; the path then depends on the current working
// directory.
std::filesystem::path daemon_socket_path() {
  std::filesystem::path root;
  if (auto project = env::get("ORV_PROJECT_PATH"); project && !project->empty())
    root = *project;
  else
    root = std::filesystem::current_path();
  return root / ".orv" / "daemon.sock";
}

// Closes the descriptors it holds when it goes out of scope.
struct Fds {
  // -1 means not open, so every early return closes just what was opened.
  int sock = -1;
  int dir = -1;
  ~Fds() {
    if (sock >= 0) ::close(sock);
    if (dir >= 0) ::close(dir);
  }
};

std::string os_error(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

}  // namespace

// Everything that separates one cached search from another goes into the key. Activity "edit",
// project "orv", folder "/w" and limit 5 give "edit:orv:/w:", the first 12 hex digits of the
// text's SHA-256, then "|top_k=5|fast=1".
std::string prompt_cache_key(const brain::Presence& presence, std::string_view text,
                             std::size_t limit, const std::optional<std::string>& scope,
                             const std::optional<std::string>& project, bool fast) {
  const std::string digest = memory::chunker::sha256_hex(text);
  std::string key = fmt::format("{}:{}:{}:{}", presence.activity_type.value_or(""),
                                presence.project_name.value_or(""), presence.cwd,
                                std::string_view(digest).substr(0, 12));
  // An absent scope, an empty one and "web" all produce the same key and share one entry.
  if (scope && !scope->empty() && *scope != "web") key += "|scope=" + *scope;
  if (project && !project->empty()) key += "|project=" + *project;
  key += fmt::format("|top_k={}|fast={}", limit, fast ? 1 : 0);
  return key;
}

// Returns a view into `key`, which must outlive it. If a three-byte character starts at byte 59,
// the cut moves back from 60 to 59.
std::string_view key_preview(std::string_view key) {
  if (key.size() <= 60) return key;
  std::size_t end = 60;
  // Back off continuation bytes so the cut never splits a character.
  while (end > 0 && (static_cast<unsigned char>(key[end]) & 0xC0) == 0x80) --end;
  return key.substr(0, end);
}

// Chooses how a miss is searched and leaves the caching to the overload that takes a MissSearch.
Result<Hits> search_with_cache(db::Database& reader, db::Database* writer,
                               const brain::Presence& presence, std::string_view text,
                               std::size_t limit, const std::optional<std::string>& scope,
                               const std::optional<std::string>& project) {
  MissSearch search;
  // Only the exact value "1" selects the daemon. A failed daemon search is returned as the error
  // and is not retried in this process.
  if (env::get("ORV_WORKER_SOCKET_SEARCH") == "1") {
    search = [](std::string_view q, std::size_t k, const std::optional<std::string>& s,
                const std::optional<std::string>& p) -> Result<Hits> {
      auto hits = daemon_search(q, k, s, p);
      if (!hits && debug_on())
        std::fprintf(stderr,
                     "[memory_cache] daemon socket search failed (no local ONNX fallback): %s\n",
                     hits.error().chain().c_str());
      return hits;
    };
  } else {
    // Holding `reader` by reference is enough, because the search runs before this call returns.
    search = [&reader](std::string_view q, std::size_t k, const std::optional<std::string>& s,
                       const std::optional<std::string>& p) -> Result<Hits> {
      auto hits = recall_in_process(reader, q, k, s, p);
      if (!hits && debug_on())
        std::fprintf(stderr, "[memory_cache] search failed (tables may not exist): %s\n",
                     hits.error().chain().c_str());
      return hits;
    };
  }
  return search_with_cache(reader, writer, presence, text, limit, scope, project, search);
}

// Tries the cache, then `search`, then stores the fresh list. Cache trouble never fails the call;
// only an error from `search` is passed on.
Result<Hits> search_with_cache(db::Database& reader, db::Database* writer,
                               const brain::Presence& presence, std::string_view text,
                               std::size_t limit, const std::optional<std::string>& scope,
                               const std::optional<std::string>& project,
                               const MissSearch& search) {
  const std::string key = prompt_cache_key(presence, text, limit, scope, project, true);
  const bool debug = debug_on();
  const std::string_view shown = key_preview(key);
  const std::size_t words = word_count(text);

  // A failed lookup is treated like an absent entry, and a stored text that cannot be read back
  // also falls through to the full search.
  if (auto cached = lookup(reader, key); cached && *cached) {
    if (auto hits = config::json_record::read_text<Hits>(**cached)) {
      if (debug)
        std::fprintf(stderr, "[memory_cache] HIT key=%.*s (%zu results, %zu words)\n",
                     static_cast<int>(shown.size()), shown.data(), hits->size(), words);
      return hits;
    }
  }
  if (debug)
    std::fprintf(stderr, "[memory_cache] MISS key=%.*s (%zu words) — running full search\n",
                 static_cast<int>(shown.size()), shown.data(), words);

  auto hits = search(text, limit, scope, project);
  // Returns before the store, so a failed search is never cached and the next call tries again.
  if (!hits) return hits;

  // The writer refuses texts that are not valid UTF-8; such a list is
  // returned but not cached.
  std::string list;
  try {
    list = results_json(*hits);
  } catch (const std::exception&) {
    return hits;
  }
  // Without a separate writer the entry is stored through `reader`. A failed store costs only the
  // cache entry, as the hits are returned either way.
  auto stored = store(writer ? *writer : reader, key, list);
  if (!stored && debug)
    std::fprintf(stderr, "[memory_cache] cache write skipped (set failed): %s\n",
                 stored.error().chain().c_str());
  return hits;
}

// Handles one request per connection: a JSON line out, a JSON line back. Returns the reply's
// "data" as JSON text, or fails with the daemon's own error message when it sends one.
Result<std::string> socket_request(const std::string& socket_path, std::string_view command,
                                   std::string_view payload) {
  // Parsing rejects a malformed payload before any connection is made. The dump below escapes line
  // breaks inside strings, so the appended newline is the only one and marks the end of the
  // request.
  auto body = util::parse_json(payload);
  if (!body) return fail(body.error());
  nlohmann::json line = {{"cmd", std::string(command)}, {"payload", std::move(*body)}};
  const std::string request = line.dump() + "\n";

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  Fds fds;
  std::string target = socket_path;
  // An equal length is already too long, since the last byte must stay free for the terminating
  // zero.
  if (target.size() >= sizeof addr.sun_path) {
    // Too long for sun_path: reach the socket through a handle on its folder.
    const std::filesystem::path path(socket_path);
    auto parent = path.parent_path();
    fds.dir = ::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fds.dir < 0) return fail(os_error("daemon not running (cannot open socket folder)"));
    // With descriptor 7 and "daemon.sock" this is "/proc/self/fd/7/daemon.sock", 27 bytes however
    // deep the folder lies. The descriptor has to stay open until connect has resolved the path.
    target = fmt::format("/proc/self/fd/{}/{}", fds.dir, path.filename().native());
    if (target.size() >= sizeof addr.sun_path) return fail("daemon socket path too long");
  }
  // No terminator is copied; `addr` was zero-initialised and the length checks leave at least one
  // zero byte.
  std::memcpy(addr.sun_path, target.data(), target.size());

  fds.sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fds.sock < 0) return fail(os_error("socket"));
  if (::connect(fds.sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return fail(os_error(fmt::format("daemon not running ({})", socket_path)));

  // send may accept only part of the request, so the loop goes on from `sent`. MSG_NOSIGNAL turns
  // a closed peer into an error return instead of a SIGPIPE that could end the process.
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n =
        ::send(fds.sock, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error("write to daemon"));
    }
    sent += static_cast<std::size_t>(n);
  }

  std::string reply;
  char buffer[8192];
  // The reply may arrive in pieces, so reading goes on until a newline appears or the daemon
  // closes the connection.
  while (reply.find('\n') == std::string::npos) {
    const ssize_t n = ::recv(fds.sock, buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error("read from daemon"));
    }
    if (n == 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  // Drops the newline and whatever follows it. A reply ended by the close alone is still used.
  if (const auto end = reply.find('\n'); end != std::string::npos) reply.resize(end);
  if (reply.empty()) return fail("daemon closed the connection without a reply");

  auto answer = util::parse_json(reply);
  if (!answer) return fail(answer.error());
  if (!answer->is_object()) return fail("daemon reply is not an object");
  const auto ok = answer->find("ok");
  // Only the boolean true counts as success; a missing "ok", the number 1 or the string "true" is
  // a failure.
  if (ok == answer->end() || !ok->is_boolean() || !ok->get<bool>()) {
    const auto error = answer->find("error");
    if (error != answer->end() && error->is_string()) return fail(error->get<std::string>());
    return fail("unknown error");
  }
  const auto data = answer->find("data");
  // A success without "data" becomes the text "null", which daemon_search then rejects because it
  // is not an object.
  return data == answer->end() ? std::string("null") : data->dump();
}

// Sends the search to the daemon and turns its "results" into hits. Errors from the socket, the
// parsing or the daemon itself come back as the failure.
Result<Hits> daemon_search(std::string_view query, std::size_t limit,
                           const std::optional<std::string>& scope,
                           const std::optional<std::string>& project) {
  nlohmann::json payload = nlohmann::json::object();
  payload["query"] = std::string(query);
  payload["top_k"] = static_cast<std::uint64_t>(limit);
  // Absent filters are left out of the payload instead of being sent as null; an empty string is
  // still sent.
  if (scope) payload["scope"] = *scope;
  if (project) payload["project"] = *project;

  auto data = socket_request(daemon_socket_path().string(), "search", payload.dump());
  if (!data) return fail(data.error());
  auto value = util::parse_json(*data);
  if (!value) return fail(value.error());
  // Checked before indexing, because operator[] on a non-const JSON object would insert a null for
  // a missing key.
  if (!value->is_object() || !value->contains("results")) return fail("missing results field");
  return config::json_record::read_value<Hits>((*value)["results"]);
}

}  // namespace orv::memory_cache
