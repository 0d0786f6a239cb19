// The prompt cache in front of the memory search, and the daemon's search
// over its local socket.
#include "memory_cache/search_with_cache.h"


#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <filesystem>

#include "memory_search/recall.h"
#include "brain/presence.h"
#include "daemon_link/socket_client.h"
#include "config/json_record.h"
#include "memory/search_result.h"
#include "memory_cache/memory_cache.h"
#include "sqlite/sqlite.h"
#include "util/env.h"
#include "util/json.h"
#include "util/sha256.h"
#include "util/text.h"
#include "util/json_instances.h"

namespace orv::memory_cache {

namespace {

// Answers a memory search from the prompt cache while a row for the same key is valid, and
// otherwise runs the search and tries to keep its list. The miss search is either the in-process
// recall or a request to the daemon over its socket, chosen by an environment variable and handed
// on as a callable. A write mark taken before the search is compared again at the store, so a list
// overtaken by a write is not kept. Cache trouble never fails the call: only an error of the
// search itself reaches the caller.
bool debug_on() { return env::is_set("DEBUG"); }

// Counts the starts of runs of non-blank bytes, so "tea  time" gives 2. Only ASCII blanks separate
// words; the bytes of multi-byte characters count as part of a word.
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
  memory_search::RecallRequest request;
  request.query = std::string(text);
  request.top_k = limit;
  request.scope = scope;
  request.project = project;
  request.mode = memory_search::RecallMode::Fast;
  // Marks the limit as a default rather than a caller's choice, which is what leaves it open to
  // the environment setting.
  request.top_k_explicit = false;
  return memory_search::continuity_recall(reader, request, false);
}

}  // namespace

// Every input that can change the list has to be part of the key, or one search would be answered
// with another's results. Limit 5 in project "orv" at "/w", without an activity or scope, gives
// ":orv:/w:", twelve hex digits of the text's hash, then "|top_k=5|fast=1".
std::string prompt_cache_key(const brain::Presence& presence, std::string_view text,
                             std::size_t limit, const std::optional<std::string>& scope,
                             const std::optional<std::string>& project, bool fast) {
  const std::string digest = util::sha256_hex(text);
  std::string key = fmt::format("{}:{}:{}:{}", presence.activity_type.value_or(""),
                                presence.project_name.value_or(""), presence.cwd,
                                std::string_view(digest).substr(0, 12));
  // An absent, an empty and a "web" scope add nothing, so the three share one key.
  if (scope && !scope->empty() && *scope != "web") key += "|scope=" + *scope;
  if (project && !project->empty()) key += "|project=" + *project;
  key += fmt::format("|top_k={}|fast={}", limit, fast ? 1 : 0);
  return key;
}

std::string_view key_preview(std::string_view key) {
  if (key.size() <= 60) return key;
  // The key is longer than 60 bytes here, so key[60] exists. If it is the second byte of a
  // character begun at 59, the cut moves back to 59.
  std::size_t end = 60;
  // Back off continuation bytes so the cut never splits a character.
  while (end > 0 && (static_cast<unsigned char>(key[end]) & 0xC0) == 0x80) --end;
  return key.substr(0, end);
}

// Picks the search for a miss and leaves the caching to the overload below. The lambda may hold
// `reader` by reference because it is used only during this call.
Result<Hits> search_with_cache(db::Database& reader, db::Database* writer,
                               const brain::Presence& presence, std::string_view text,
                               std::size_t limit, const std::optional<std::string>& scope,
                               const std::optional<std::string>& project) {
  MissSearch search;
  // Only the exact value "1" selects the daemon. Its failure is returned as it is, with no second
  // attempt in this process.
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

Result<Hits> search_with_cache(db::Database& reader, db::Database* writer,
                               const brain::Presence& presence, std::string_view text,
                               std::size_t limit, const std::optional<std::string>& scope,
                               const std::optional<std::string>& project,
                               const MissSearch& search) {
  // The last argument is fixed to true, in line with the fast mode of the in-process recall.
  const std::string key = prompt_cache_key(presence, text, limit, scope, project, true);
  const bool debug = debug_on();
  // A view into `key`, so `key` must stay unchanged while the debug lines use it.
  const std::string_view shown = key_preview(key);
  const std::size_t words = word_count(text);

  // A failed lookup and a stored list that cannot be parsed are both treated as a miss, so the
  // search still runs.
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

  // Without a writer the reader takes both roles; if it is read-only, the store answers NotWritten
  // and the list is simply returned.
  db::Database& keeper = writer ? *writer : reader;
  // Must come before the search: a write that lands while the search runs then shows up as a
  // changed mark and the list is not stored.
  const WriteMark before = write_mark(reader, keeper);
  // Created before the search so that an interrupt during it is noticed.
  const sqlite::InterruptWatch watch;
  auto hits = search(text, limit, scope, project);
  if (!hits) return hits;
  // Statements cut short by an interrupt leave a list that may be short;
  // it is answered but never kept for the next identical question.
  if (watch.interrupted()) return hits;

  // The writer refuses texts that are not valid UTF-8; such a list is
  // returned but not cached.
  std::string list;
  try {
    list = results_json(*hits);
  } catch (const std::exception&) {
    return hits;
  }
  // A busy or stale outcome is a success here and passes without a debug line; only a real error
  // is reported, and the hits are returned either way.
  auto stored = store_if_unchanged(reader, keeper, before, key, list);
  if (!stored && debug)
    std::fprintf(stderr, "[memory_cache] cache write skipped (set failed): %s\n",
                 stored.error().chain().c_str());
  return hits;
}

// The payload is parsed first, so malformed JSON fails before a connection is tried, and it goes
// into the request as a nested value instead of a quoted string.
Result<std::string> socket_request(const std::string& socket_path, std::string_view command,
                                   std::string_view payload) {
  auto body = util::parse_json(payload);
  if (!body) return fail(body.error());
  nlohmann::json line = {{"cmd", std::string(command)}, {"payload", std::move(*body)}};
  // A compact dump escapes line feeds inside strings, so the one added here is the only one and
  // ends the request line.
  auto reply = daemon_link::sock_client::exchange(socket_path, line.dump() + "\n",
                                             daemon_link::sock_client::default_limits(command));
  if (!reply) {
    // Nobody listening is the common case and gets a plain name.
    if (reply.error().chain().starts_with("connecting to "))
      return fail(reply.error().context(fmt::format("daemon not running ({})", socket_path)));
    return fail(reply.error());
  }
  // A reply of blanks alone is caught here, so it gets a clear message instead of a parse error.
  if (util::trim(*reply).empty()) return fail("daemon closed the connection without a reply");
  auto data = daemon_link::sock_client::read_reply(*reply);
  if (!data) return fail(data.error());
  return data->dump();
}

Result<Hits> daemon_search(std::string_view query, std::size_t limit,
                           const std::optional<std::string>& scope,
                           const std::optional<std::string>& project) {
  nlohmann::json payload = nlohmann::json::object();
  payload["query"] = std::string(query);
  payload["top_k"] = static_cast<std::uint64_t>(limit);
  // Unset filters are left out of the request rather than sent as null; an empty string that is
  // set is still sent.
  if (scope) payload["scope"] = *scope;
  if (project) payload["project"] = *project;

  auto data = socket_request(daemon_link::sock_client::daemon_socket_path().string(), "search",
                             payload.dump());
  if (!data) return fail(data.error());
  auto value = util::parse_json(*data);
  if (!value) return fail(value.error());
  // Checked before the access below, because operator[] would add a missing "results" as null and
  // hide the real cause.
  if (!value->is_object() || !value->contains("results")) return fail("missing results field");
  return config::json_record::read_value<Hits>((*value)["results"]);
}

}  // namespace orv::memory_cache
