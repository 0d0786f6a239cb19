// The ChatGPT export importer: shard collection (folder or ZIP), the branch
// walk of a conversation's node tree, and the hand-over to the gateway store.
#include "memory/import/chatgpt_export.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <system_error>
#include <utility>

#include "gateway_store/import_store.h"
#include "memory/event_time.h"
#include "memory/import/captured_fields.h"
#include "memory/import/export_source.h"
#include "memory/import/import_jobs.h"
#include "memory/import/import_limits.h"
#include "zip/zip.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::memory::import {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// Both parent walks stop here, so a cyclic chain ends.
constexpr std::size_t kMaxWalk = 100000;
// 9999-12-31 23:59:59 UTC: the last instant with a four-digit year.
constexpr std::int64_t kLastFourDigitSecond = 253402300799;

// Also the answer when shards were found but each was passed over, since only collected texts are
// counted.
constexpr std::string_view kNoShards =
    "no conversations*.json found — is this a ChatGPT export? (expected conversations-000.json … or a "
    "legacy conversations.json)";

// One conversations file held in memory between collection and parsing. The name is kept as the
// sort key that fixes the import order.
struct ExportShard {
  std::string name;  // the file name, or the entry name's last part
  std::string text;
};

using captured::as_string;
using captured::member;

// Trimming serves this test alone; texts and titles that pass it are stored with their outer
// spaces.
bool blank(std::string_view text) { return util::trim(text).empty(); }

// The node's parent id, when it names one.
const std::string* parent_of(const json& node) { return as_string(member(node, "parent")); }

// A missing or non-array `children` counts as a leaf too, so a node with damaged links can still
// start a branch. The ids in the array are not looked up: one dangling child id is enough to make
// a node no leaf.
bool is_leaf(const json& node) {
  const json* children = member(node, "children");
  return children == nullptr || !children->is_array() || children->empty();
}

// Nodes met following `parent` from `id` (itself included) while the ids
// are in the mapping, at most kMaxWalk lookups.
std::size_t depth(const json& mapping, const std::string& leaf) {
  // Counts nodes, not links: for r <- a1 <- leaf the result is 3. A leaf taken from the mapping
  // has depth 1 at least, and one hanging below a cycle gets kMaxWalk.
  std::size_t met = 0;
  // After the first step this points at a string inside the mapping, so no id is copied on the way
  // up.
  const std::string* id = &leaf;
  for (std::size_t lookups = 0; id != nullptr && lookups < kMaxWalk; ++lookups) {
    const auto it = mapping.find(*id);
    if (it == mapping.end()) break;
    ++met;
    id = parent_of(*it);
  }
  return met;
}

// Picks the node where the branch walk begins, as a copied id. Nothing comes back when the mapping
// is empty or every node has children, as in a pure cycle.
std::optional<std::string> start_node(const json& conversation, const json& mapping) {
  // A current node is taken even when it has children; the turns below it then stay out of the
  // conversation.
  if (const std::string* current = as_string(member(conversation, "current_node"));
      current != nullptr && mapping.contains(*current))
    return *current;
  // Keys come in ascending byte order; a later leaf wins only when deeper.
  std::optional<std::string> best;
  std::size_t best_depth = 0;
  for (const auto& [key, node] : mapping.items()) {
    if (!is_leaf(node)) continue;
    // Each leaf gets its own walk to the root, so this fallback costs about leaves times depth
    // lookups.
    const std::size_t d = depth(mapping, key);
    // The strict comparison keeps the earlier key on a tie: with leaves w and x both at depth 2, w
    // is taken first and 2 > 2 fails for x.
    if (!best || d > best_depth) {
      best = key;
      best_depth = d;
    }
  }
  return best;
}

// The message's text: the non-blank string parts and the non-blank `text`
// of object parts joined by a blank line, or `content.text` when there is
// no parts array.
std::string message_text(const json& message) {
  const json* content = member(message, "content");
  if (content == nullptr) return {};
  // Once `parts` is an array it decides alone: an empty array gives an empty text, and
  // `content.text` is not consulted.
  if (const json* parts = member(*content, "parts"); parts != nullptr && parts->is_array()) {
    std::string out;
    bool first = true;
    for (const json& part : *parts) {
      const std::string* piece = nullptr;
      if (part.is_string())
        piece = &part.get_ref<const std::string&>();
      else
        piece = as_string(member(part, "text"));
      // Numbers, nulls and nested arrays arrive here as null, because member finds nothing in a
      // non-object.
      if (piece == nullptr || blank(*piece)) continue;
      // `first` follows the kept pieces, not the array position, so skipped parts leave no stray
      // separator: ["a", "", {"text": "b"}, 7] gives "a", a blank line, then "b".
      if (!first) out += "\n\n";
      out += *piece;
      first = false;
    }
    return out;
  }
  const std::string* text = as_string(member(*content, "text"));
  return text != nullptr ? *text : std::string();
}

// Turns a node into a stored turn, or nothing when it carries none. A node passed over here still
// links the branch, since chatgpt_conversation has followed its parent already. Roles match
// exactly, so "User" and "tool" are dropped.
std::optional<ImportedMessage> node_message(const json& node) {
  const json* message = member(node, "message");
  if (message == nullptr || message->is_null()) return std::nullopt;
  const json* author = member(*message, "author");
  const std::string* role = author != nullptr ? as_string(member(*author, "role")) : nullptr;
  if (role == nullptr || (*role != "user" && *role != "assistant")) return std::nullopt;
  std::string text = message_text(*message);
  if (blank(text)) return std::nullopt;
  const json* at = member(*message, "create_time");
  // An absent or unusable time leaves the field empty and does not cost the turn.
  return ImportedMessage{*role, std::move(text), at != nullptr ? unix_time_text(*at).value_or("") : ""};
}

// The fallback covers both an absent member and one that unix_time_text rejects, such as a string.
std::string time_or(const json& conversation, std::string_view key, const std::string& fallback) {
  const json* at = member(conversation, key);
  if (at == nullptr) return fallback;
  return unix_time_text(*at).value_or(fallback);
}

// The text of a shard, or nothing when it is passed over (unreadable, or not
// UTF-8 text); only a read past the size limits ends the import.
Result<std::optional<std::string>> shard_text(Result<std::string> read) {
  if (read) return std::optional<std::string>(*std::move(read));
  if (is_over_file_limit(read.error()) || is_over_total_limit(read.error())) return fail(read.error());
  return std::optional<std::string>();
}

// Looks at the top level of the folder and does not descend. Directory order is unspecified, so
// the caller has to sort the result.
Result<std::vector<ExportShard>> folder_shards(ExportSource& source) {
  const fs::path& folder = source.path();
  const std::string& shown = source.shown();
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(Error(ec.message()).context(fmt::format("list {}", shown)));
  std::vector<ExportShard> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(Error(ec.message()).context(fmt::format("list {}", shown)));
    // is_regular_file looks through a link, hence the second test. A failed type query reads as
    // "not regular" and skips the entry; its own error code keeps that apart from the listing's.
    std::error_code type_ec;
    // Links are not followed: only the export's own files count.
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    const std::string name = it->path().filename().native();
    // The name is checked as UTF-8 before it is handed to read_path, which shows it in its limit
    // error.
    if (!util::is_valid_utf8(name) || !is_conversation_shard(name)) continue;
    auto text = shard_text(source.read_path(it->path(), name));
    if (!text) return fail(text.error());
    // The outer layer is the read's result, the inner one is empty for a shard that is passed
    // over.
    if (*text) out.push_back({name, std::move(**text)});
  }
  return out;
}

// Unlike the folder form, this takes shards at any depth, matching on the last part of the entry
// name. The loop runs by index because read_entry wants the entry's position.
Result<std::vector<ExportShard>> zip_shards(ExportSource& source) {
  auto archive = source.archive();
  if (!archive) return fail(archive.error());
  std::vector<ExportShard> out;
  const auto& entries = (*archive)->entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const zip::Entry& entry = entries[i];
    if (entry.directory || entry.symlink || entry.name.empty()) continue;
    // A trailing separator marks a folder even when the entry's flag does not. The empty-name test
    // above must come first, as back() on an empty string is undefined.
    if (entry.name.back() == '/' || entry.name.back() == '\\') continue;
    const std::size_t slash = entry.name.rfind('/');
    std::string name = slash == std::string::npos ? entry.name : entry.name.substr(slash + 1);
    if (!is_conversation_shard(name)) continue;
    auto text = shard_text(source.read_entry(i));
    if (!text) return fail(text.error());
    if (*text) out.push_back({std::move(name), std::move(**text)});
  }
  return out;
}

}  // namespace

bool is_conversation_shard(std::optional<std::string_view> name) {
  if (!name || name->empty()) return false;
  const std::string lower = util::ascii_lower(*name);
  if (lower == "conversations.json") return true;
  // Prefix and suffix cannot overlap, so the shortest match is "conversations-.json".
  return lower.starts_with("conversations-") && lower.ends_with(".json");
}

std::optional<std::string> unix_time_text(const json& value) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t seconds = 0;
  // The unsigned test must come before the integer test: nlohmann reports unsigned numbers as
  // integers too, and reading a value above the signed range as signed would wrap it.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u == 0) return std::nullopt;
    seconds = u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
  } else if (value.is_number_integer()) {
    seconds = value.get<std::int64_t>();
    if (seconds <= 0) return std::nullopt;
  } else if (value.is_number_float()) {
    const double d = value.get<double>();
    // Written as a negation so that NaN is rejected along with zero and negatives.
    if (!(d > 0)) return std::nullopt;
    // 2^63 and above saturate; the cast drops the fraction toward zero, so
    // a value between 0 and 1 is the epoch itself.
    seconds = d >= 9223372036854775808.0 ? kMax : static_cast<std::int64_t>(d);
  } else {
    return std::nullopt;
  }
  // Saturated values end here as well, so the formatter sees at most 253402300799.
  if (seconds > kLastFourDigitSecond) return std::nullopt;
  return event_time::format_utc(std::chrono::sys_seconds{std::chrono::seconds{seconds}});
}

// Walks from the start node up through the parents, turns the path round and keeps the usable
// turns.
std::optional<ImportedConversation> chatgpt_conversation(const json& conversation) {
  const json* mapping = member(conversation, "mapping");
  if (mapping == nullptr || !mapping->is_object()) return std::nullopt;
  const std::optional<std::string> start = start_node(conversation, *mapping);
  if (!start) return std::nullopt;

  // Borrowed pointers into `conversation`, which outlives the walk.
  std::vector<const json*> branch;
  const std::string* id = &*start;
  while (id != nullptr && branch.size() < kMaxWalk) {
    const auto it = mapping->find(*id);
    if (it == mapping->end()) break;
    branch.push_back(&*it);
    id = parent_of(*it);
  }
  // The walk collected leaf first; turns are stored oldest first. When the step limit cut the
  // walk, the nodes nearest the leaf are the ones kept.
  std::reverse(branch.begin(), branch.end());

  ImportedConversation out;
  for (const json* node : branch)
    if (auto message = node_message(*node)) out.messages.push_back(*std::move(message));
  // This return also guards front() and back() below, which need at least one turn.
  if (out.messages.empty()) return std::nullopt;

  if (const std::string* cid = as_string(member(conversation, "conversation_id")))
    out.id = *cid;
  else if (const std::string* plain = as_string(member(conversation, "id")))
    out.id = *plain;
  const std::string* title = as_string(member(conversation, "title"));
  out.title = title != nullptr && !blank(*title) ? *title : "Imported ChatGPT chat";
  // The fallback may itself be empty, when the first kept turn has no usable time.
  out.started_at = time_or(conversation, "create_time", out.messages.front().created_at);
  out.ended_at = time_or(conversation, "update_time", out.messages.back().created_at);
  return out;
}

// Reads and parses everything first, then starts the job, stores the conversations and finishes
// the job. An error while reading or parsing therefore returns before either database is written.
Result<ImportReport> import_chatgpt_export(db::Database& db, const fs::path& gateway_db, const fs::path& export_path,
                                           bool dry_run) {
  auto opened = ExportSource::open(export_path, import_limits_from_env());
  if (!opened) return fail(opened.error());
  ExportSource& source = *opened;
  const fs::path& canonical = source.path();
  Result<std::vector<ExportShard>> collected =
      source.form() == ExportSource::Form::Folder ? folder_shards(source) : zip_shards(source);
  if (!collected) return std::unexpected(collected.error());
  std::vector<ExportShard> shards = *std::move(collected);
  if (shards.empty()) return fail(std::string(kNoShards));
  // ZIP entries from different folders can share a last name part; the stable sort keeps those in
  // archive order.
  std::stable_sort(shards.begin(), shards.end(),
                   [](const ExportShard& a, const ExportShard& b) { return a.name < b.name; });

  std::vector<ImportedConversation> conversations;
  for (ExportShard& shard : shards) {
    {
      // The inner block frees each parsed tree before the next shard is parsed, so one tree is
      // alive at a time.
      auto doc = util::parse_json(shard.text);
      if (!doc) return std::unexpected(doc.error().context("parse a conversations shard"));
      shard.text = std::string();  // the parsed tree replaces the bytes
      // A shard that is valid JSON but no array adds nothing and is no error, while a syntax error
      // ends the import.
      if (doc->is_array())
        for (const json& element : *doc)
          if (auto c = chatgpt_conversation(element)) conversations.push_back(*std::move(c));
    }
  }

  // The id comes from the source and the export's path, so importing the same export again meets
  // the same job row.
  const std::string job = job_id(ImportSource::Chatgpt, canonical);
  if (!dry_run)
    if (auto st = start_import_job(db, job, ImportSource::Chatgpt, canonical); !st)
      return std::unexpected(st.error());

  ImportReport report(std::string(source_name(ImportSource::Chatgpt)), job);
  report.dry_run = dry_run;
  if (!conversations.empty()) {
    if (dry_run) {
      report.conversations = conversations.size();
      for (const ImportedConversation& c : conversations) report.messages += c.messages.size();
    } else {
      // A failure returns before finish_import_job, which leaves the job row as running.
      auto written = gateway_store::import_conversations(gateway_db, source_name(ImportSource::Chatgpt),
                                                         conversations);
      if (!written) return std::unexpected(written.error());
      // A real run reports the store's own counts, a dry run those of the parsed list.
      report.conversations = written->conversations;
      report.messages = written->messages;
    }
  }
  if (!dry_run)
    if (auto st = finish_import_job(db, job, report); !st) return std::unexpected(st.error());
  return report;
}

}  // namespace orv::memory::import
