// The `mem search` answer; see search.h.
#include "cli/mem/search.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "daemon_search/search_rows.h"
#include "daemon_search/search_via_daemon.h"
#include "hosts/disclosure.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::cli::mem {
namespace {

using nlohmann::json;
using Kind = hosts::Disclosure::Kind;

// Answers a memory search in the form its disclosure allows. `search` picks the road from the
// disclosure's kind, `request_of` fills in what both roads share, and each road narrows the
// request before it is sent: by principal, or by vault. The rows then go out whole as JSON or are
// flattened to text, where the small readers put a default in place of a missing or oddly typed
// member. The limit here shortens only the owner's text rows.
constexpr std::size_t kOwnerTextChars = 300;

// Bytes that are not valid UTF-8 are written as the replacement character; the library's default
// would throw on them.
std::string pretty(const json& document) {
  return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// The type is checked as well as the key, because converting a number to a string would throw: a
// "path" of 7 gives `absent`.
std::string text_of(const json& row, const char* key, std::string_view absent) {
  if (row.is_object())
    if (auto it = row.find(key); it != row.end() && it->is_string()) return it->get<std::string>();
  return std::string(absent);
}

// Each line feed becomes one space, so the length does not change.
std::string one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

double score_of(const json& row) {
  if (row.is_object())
    if (auto it = row.find("score"); it != row.end() && it->is_number()) return it->get<double>();
  return 0;
}

json rows_array(daemon_search::SearchRows rows) {
  // Starting from an explicit array makes an empty result print as [] and not null.
  json out = json::array();
  for (auto& row : rows) out.push_back(std::move(row));
  return out;
}

// Principal and vault stay unset here; a road that must narrow the search has to set its own
// before sending.
daemon_search::SearchRequest request_of(const SearchOptions& options, const std::filesystem::path& memory_db) {
  daemon_search::SearchRequest request;
  request.query = options.query;
  request.limit = options.top_k;
  request.project = options.project;
  request.memory_db = memory_db;
  request.include_archived = options.include_archived;
  request.as_of = options.as_of;
  return request;
}

Result<std::string> principal_answer(const SearchOptions& options, const hosts::Disclosure& disclosure,
                                     const std::filesystem::path& memory_db) {
  // A circle is named by its short name and needs the prefix, so "fam" becomes
  // "principal:circle:fam"; a principal's name is already the full identifier.
  const std::string principal =
      disclosure.kind == Kind::Circle ? "principal:circle:" + disclosure.name : disclosure.name;
  auto request = request_of(options, memory_db);
  request.principal = principal;
  auto rows = daemon_search::search_via_daemon(request);
  if (!rows) return fail(std::move(rows).error());
  if (options.json)
    return pretty(json{{"principal", principal}, {"results", rows_array(std::move(*rows))}, {"tier", disclosure.describe()}});
  if (rows->empty()) return fmt::format("No results for '{}' in {}.\n", options.query, principal);
  std::string out;
  // Principal rows show their text alone and uncut, without the score or path the owner sees.
  for (std::size_t i = 0; i < rows->size(); ++i)
    out += fmt::format("{}. {}\n", i + 1, one_line(text_of((*rows)[i], "text", "")));
  return out;
}

Result<std::string> owner_answer(const SearchOptions& options, const hosts::Disclosure& disclosure,
                                 const std::filesystem::path& memory_db) {
  auto request = request_of(options, memory_db);
  // For the kind that shows everything the vault stays unset, and the JSON answer then has no
  // "vault" member either.
  if (disclosure.kind == Kind::Vault) request.vault = disclosure.name;
  auto rows = daemon_search::search_via_daemon(request);
  if (!rows) return fail(std::move(rows).error());
  if (options.json) {
    json document{{"results", rows_array(std::move(*rows))}};
    if (disclosure.kind == Kind::Vault) document["vault"] = disclosure.name;
    return pretty(document);
  }
  if (rows->empty()) return fmt::format("No results for '{}'.\n", options.query);
  std::string out = fmt::format("{} result(s) for '{}':\n\n", rows->size(), options.query);
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const json& row = (*rows)[i];
    // Numbers are padded to two places so that rows 1 to 99 line up; a row without a score reads
    // 0.000 and one without a path "?".
    out += fmt::format("{:>2}. [{:.3f}] {}\n", i + 1, score_of(row), text_of(row, "path", "?"));
    // The cut counts characters, so a letter of several bytes is never split.
    out += fmt::format("    {}\n\n",
                       util::first_chars(one_line(text_of(row, "text", "")), kOwnerTextChars));
  }
  return out;
}

}  // namespace

Result<std::string> search(const SearchOptions& options, const hosts::DisclosureDecision& decision,
                           const std::filesystem::path& memory_db) {
  const hosts::Disclosure& disclosure = decision.disclosure;
  // The kinds that may see less are kept apart from the owner's kinds; a new kind needs a
  // deliberate choice of road here.
  switch (disclosure.kind) {
    case Kind::Nothing:
      if (options.json)
        return pretty(json{{"reason", decision.reason}, {"results", json::array()}, {"tier", "nothing"}});
      return fmt::format("Nothing may be shown here ({}).\n", decision.reason);
    case Kind::Circle:
    case Kind::Principal:
      return principal_answer(options, disclosure, memory_db);
    case Kind::Everything:
    case Kind::Vault:
      return owner_answer(options, disclosure, memory_db);
  }
  // Reached only by a kind outside the cases above; it fails instead of falling back to a search.
  return fail("unknown disclosure");
}

std::string search_failure_json(const Error& error) {
  // Line feeds inside the error are escaped by JSON, so the answer remains one line.
  return json{{"error", error.chain()}, {"ok", false}}.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace orv::cli::mem
