/*
 * Turns each "{@...}" reference of a recipe text into a value from memory, or into a record of why
 * it stayed open. The references are collected from the input first; each one's argument key gives
 * a value kind, the search results are narrowed to personal hits, and the first hit with
 * candidates of that kind decides. Only a single candidate is written, into a working copy that
 * carries over from reference to reference. The search is passed in as a function, so the
 * resolving itself does not depend on the daemon.
 */
#include "graph_memory/graph_memory.h"

#include <iostream>
#include <utility>

#include <nlohmann/json.hpp>

#include "daemon_search/search_via_daemon.h"
#include "util/text.h"

namespace orv::graph_memory {
namespace {

using nlohmann::json;

// Applies before the personal filter, so hits that are dropped later use up places among these
// eight.
constexpr std::size_t kSearchLimit = 8;

constexpr std::string_view kCannotTell =
    "can't tell what kind of value this should be, so it isn't guessed";
constexpr std::string_view kNothingInMemory = "nothing in memory answers this yet";
constexpr std::string_view kNoValueOfKind =
    "memory has facts about this but none containing the kind of value needed";

// Without a key the kind of value is unknown, and the reference stays open without a search.
struct Reference {
  std::string query;
  std::optional<std::string> key;
};

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Plain ranges keep the result independent of the locale and are defined for negative char values,
// which `std::isalnum` is not.
bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_control(char c) {
  // Where char is signed, bytes from 0x80 up are negative and would pass as below 0x20, so UTF-8
  // text would count as control characters.
  auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

// The references of `text` in the order found, each with its key.
std::vector<Reference> find_references(std::string_view text) {
  std::vector<Reference> refs;
  std::size_t pos = 0;
  while ((pos = text.find("{@", pos)) != std::string_view::npos) {
    auto close = text.find('}', pos + 2);
    if (close == std::string_view::npos) {
      pos += 2;
      continue;
    }
    auto inside = util::trim(text.substr(pos + 2, close - pos - 2));
    // "{@ }" is empty once trimmed: it gets no record and stays in the text as written.
    if (!inside.empty()) refs.push_back({std::string(inside), arg_key_before(text, pos)});
    pos = close + 1;
  }
  return refs;
}

// Replaces the reference's placeholders in `text` by `value`: the exact
// "{@ref}" wherever it occurs, else every "{@ ... }" whose inside, trimmed,
// is the reference.
void substitute(std::string& text, const std::string& ref, const std::string& value) {
  // With "{@x}" and "{@ x }" in one text, both references have the query `x`: the call for the
  // first replaces the exact form, and the call for the second finds no exact form left and takes
  // the spaced one. For two equal placeholders the first call replaces both.
  const std::string placeholder = "{@" + ref + "}";
  if (text.find(placeholder) != std::string::npos) {
    std::string out;
    std::size_t from = 0;
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, from)) {
      out.append(text, from, at - from);
      out += value;
      // The search goes on behind the placeholder in the old text, so an inserted value is never
      // scanned itself.
      from = at + placeholder.size();
    }
    out.append(text, from);
    text = std::move(out);
    return;
  }
  std::string out;
  std::size_t from = 0;
  std::size_t pos = 0;
  while ((pos = text.find("{@", pos)) != std::string::npos) {
    auto close = text.find('}', pos + 2);
    if (close == std::string::npos) {
      pos += 2;
      continue;
    }
    // `ref` was trimmed when it was collected, so both sides compare in the same form.
    if (util::trim(std::string_view(text).substr(pos + 2, close - pos - 2)) == ref) {
      out.append(text, from, pos - from);
      out += value;
      from = close + 1;
    }
    // A placeholder that does not match is stepped over while `from` stays put, so the next append
    // copies it unchanged.
    pos = close + 1;
  }
  out.append(text, from);
  text = std::move(out);
}

// `separators` cut a word into tokens; `closing` are characters then stripped from the end of each
// token.
struct KindRule {
  std::string_view separators;
  std::string_view closing;
};

KindRule rule_of(ValueKind kind) {
  switch (kind) {
    case ValueKind::email:
      return {"\",;<>", "!).?]"};
    case ValueKind::handle:
    case ValueKind::channel:
      return {"\",;", "!).?]"};
    case ValueKind::url:
      // Commas and semicolons can be part of a link, so links are not split; only punctuation at
      // their end is dropped.
      return {"", "!\"),.?]"};
    case ValueKind::unrecognised:
      break;
  }
  return {"", ""};
}

bool is_email(std::string_view t) {
  auto at = t.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  // The dot must come after the "@": "j.doe@host" has one only before it and is refused. The next
  // check refuses "a@.com".
  if (t.find('.', at + 1) == std::string_view::npos) return false;
  if (at + 1 < t.size() && t[at + 1] == '.') return false;
  if (t.back() == '.') return false;
  for (char c : t) {
    if (!ascii_alnum(c) && c != '+' && c != '.' && c != '_' && c != '-' && c != '@') return false;
  }
  return true;
}

bool is_handle(std::string_view t) {
  if (t.size() < 2 || t.front() != '@' || contains(t, ".")) return false;
  for (char c : t.substr(1)) {
    if (!ascii_alnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

bool is_channel(std::string_view t) {
  // Dots are allowed inside, unlike in a handle. The one ending a sentence is already gone:
  // "#ops." arrives here as "#ops".
  if (t.size() < 2 || t.front() != '#') return false;
  for (char c : t.substr(1)) {
    if (!ascii_alnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

// A link is substituted into the recipe's JSON as it stands, so it may hold
// nothing that could end or escape the argument's string.
bool is_url(std::string_view t) {
  if (!t.starts_with("http://") && !t.starts_with("https://")) return false;
  for (char c : t) {
    if (c == '"' || c == '\\' || is_control(c)) return false;
  }
  return true;
}

bool is_candidate(std::string_view token, ValueKind kind) {
  switch (kind) {
    case ValueKind::email:
      return is_email(token);
    case ValueKind::handle:
      return is_handle(token);
    case ValueKind::channel:
      return is_channel(token);
    case ValueKind::url:
      return is_url(token);
    case ValueKind::unrecognised:
      break;
  }
  return false;
}

std::string joined(const std::set<std::string>& values) {
  std::string out;
  for (const auto& v : values) {
    if (!out.empty()) out += ", ";
    out += v;
  }
  return out;
}

}  // namespace

// Takes the last colon before the reference and the last quoted text before that colon. In `{"to":
// ["a", "{@boss}"` the colon is the one after "to", so a reference inside an array still gets the
// key `to`.
std::optional<std::string> arg_key_before(std::string_view text, std::size_t ref_start) {
  auto before = text.substr(0, std::min(ref_start, text.size()));
  auto colon = before.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto head = util::trim(before.substr(0, colon));
  auto last = head.rfind('"');
  // With the only quote at position 0, `last - 1` would wrap round and the search below would find
  // the same quote again.
  if (last == std::string_view::npos || last == 0) return std::nullopt;
  auto first = head.rfind('"', last - 1);
  if (first == std::string_view::npos) return std::nullopt;
  auto key = head.substr(first + 1, last - first - 1);
  if (key.empty()) return std::nullopt;
  return std::string(key);
}

// The order of the rules settles keys that fit several: "user_email" is an email, not a handle,
// and "channel_url" is a channel.
ValueKind value_kind(std::string_view key) {
  const std::string k = util::ascii_lower(key);
  if (contains(k, "channel") || contains(k, "room")) return ValueKind::channel;
  // "to" must be the whole key, since as a part it would also match "topic" or "token".
  if (contains(k, "email") || k == "to" || contains(k, "recipient") || contains(k, "cc")) {
    return ValueKind::email;
  }
  if (contains(k, "user") || contains(k, "handle") || contains(k, "mention") ||
      contains(k, "assignee")) {
    return ValueKind::handle;
  }
  if (contains(k, "url") || contains(k, "link") || contains(k, "endpoint")) return ValueKind::url;
  return ValueKind::unrecognised;
}

std::set<std::string> extract_candidates(std::string_view text, ValueKind kind) {
  std::set<std::string> out;
  if (kind == ValueKind::unrecognised) return out;
  const auto rule = rule_of(kind);
  for (auto word : util::white_space_words(text)) {
    std::size_t start = 0;
    while (start <= word.size()) {
      auto end = rule.separators.empty() ? std::string_view::npos
                                         : word.find_first_of(rule.separators, start);
      if (end == std::string_view::npos) end = word.size();
      auto token = word.substr(start, end - start);
      while (!token.empty() && rule.closing.find(token.back()) != std::string_view::npos) {
        token.remove_suffix(1);
      }
      if (!token.empty() && is_candidate(token, kind)) out.emplace(token);
      start = end + 1;
    }
  }
  return out;
}

std::optional<MemoryHit> read_hit(const json& result) {
  if (!result.is_object()) return std::nullopt;
  auto id = result.find("chunk_id");
  // The id is required because a filled reference names its deciding hit. The other fields fall
  // back to their defaults when absent or of another type, so a "pinned" of 1 counts as false.
  if (id == result.end() || !id->is_string()) return std::nullopt;
  MemoryHit hit;
  hit.chunk_id = id->get<std::string>();
  if (auto t = result.find("text"); t != result.end() && t->is_string()) {
    hit.text = t->get<std::string>();
  }
  if (auto tag = result.find("chunk_tag"); tag != result.end() && tag->is_string()) {
    hit.chunk_tag = tag->get<std::string>();
  }
  if (auto p = result.find("pinned"); p != result.end() && p->is_boolean()) {
    hit.pinned = p->get<bool>();
  }
  return hit;
}

bool is_personal(const MemoryHit& hit) {
  if (hit.pinned) return true;
  if (!hit.chunk_tag) return false;
  const std::string tag = util::ascii_lower(*hit.chunk_tag);
  return tag == "pref" || tag == "user" || tag == "identity";
}

json resolution_json(const MemoryResolution& r) {
  json out = json::object();
  out["query"] = r.query;
  if (r.arg_key) out["arg_key"] = *r.arg_key;
  if (r.value) out["value"] = *r.value;
  if (r.chunk_id) out["chunk_id"] = *r.chunk_id;
  if (r.unresolved_because) out["unresolved_because"] = *r.unresolved_because;
  out["needs_confirm"] = r.needs_confirm;
  return out;
}

Searcher daemon_searcher(const std::filesystem::path& memory_db) {
  // The path is captured by value because the returned function outlives this call's reference.
  return [memory_db](const std::string& query) -> Result<std::vector<json>> {
    daemon_search::SearchRequest request;
    request.query = query;
    request.limit = kSearchLimit;
    request.memory_db = memory_db;
    return daemon_search::search_via_daemon(request);
  };
}

ResolvedText resolve_args_from_memory(std::string_view recipe_text, const Searcher& search,
                                      std::ostream& err) {
  ResolvedText out;
  out.text = std::string(recipe_text);
  // Reads the original text, not the working copy, so a filled-in value cannot add references of
  // its own and the keys are read from unchanged text.
  for (auto& ref : find_references(recipe_text)) {
    MemoryResolution record;
    record.query = ref.query;
    record.arg_key = ref.key;
    const auto kind = ref.key ? value_kind(*ref.key) : ValueKind::unrecognised;
    if (kind == ValueKind::unrecognised) {
      record.unresolved_because = std::string(kCannotTell);
      out.resolutions.push_back(std::move(record));
      continue;
    }

    std::vector<MemoryHit> personal;
    if (auto results = search(ref.query); !results) {
      err << "[graph-memory] search failed for " << ref.query << ": " << results.error().chain()
          << "\n";
    } else {
      for (const auto& result : *results) {
        auto hit = read_hit(result);
        if (hit && is_personal(*hit)) personal.push_back(std::move(*hit));
      }
    }
    // A failed search ends up here too, with the same reason as a search that found nothing
    // personal.
    if (personal.empty()) {
      record.unresolved_because = std::string(kNothingInMemory);
      out.resolutions.push_back(std::move(record));
      continue;
    }

    const MemoryHit* decider = nullptr;
    std::set<std::string> candidates;
    // Hits are not pooled: the first one with any candidate decides. If it holds two addresses the
    // reference stays open, even when a later hit holds just one.
    for (const auto& hit : personal) {
      candidates = extract_candidates(hit.text, kind);
      if (!candidates.empty()) {
        // Points into `personal`, which is not changed after this, so the pointer stays valid
        // until the record is filled.
        decider = &hit;
        break;
      }
    }
    if (!decider) {
      record.unresolved_because = std::string(kNoValueOfKind);
    } else if (candidates.size() > 1) {
      record.unresolved_because = "memory offers more than one (" + joined(candidates) +
                                  ") — pick one rather than have it guessed";
    } else {
      const std::string& value = *candidates.begin();
      substitute(out.text, ref.query, value);
      record.value = value;
      record.chunk_id = decider->chunk_id;
      // Links are the one kind filled in without asking for confirmation; records left open keep
      // the default false.
      record.needs_confirm = kind != ValueKind::url;
    }
    out.resolutions.push_back(std::move(record));
  }
  return out;
}

ResolvedText resolve_args_from_memory(std::string_view recipe_text,
                                      const std::filesystem::path& memory_db) {
  return resolve_args_from_memory(recipe_text, daemon_searcher(memory_db), std::cerr);
}

}  // namespace orv::graph_memory
