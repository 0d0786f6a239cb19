// Applying a server's manifest: what it may write is held to this server's
// own names, and extractors.toml is only replaced by a text that still loads.
#include "server_discovery/manifest_apply.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <re2/re2.h>
#include <toml++/toml.h>

#include "db/database.h"
#include "db/routing_records.h"
#include "db/servers.h"
#include "parameter_engine/engine.h"
#include "project/output.h"
#include "server_discovery/manifest.h"
#include "server_discovery/rule_store.h"
#include "util/atomic_write.h"
#include "util/file.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::server_discovery {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Starting text for an extractors file that does not exist yet. It ends inside an open
// [extractors] table, which is why new entries can simply be appended to it without
// place_in_extractors_table.
constexpr std::string_view kHeader =
    "# orv Parameter Extractors - Default Built-in Patterns\n"
    "# This file contains all default extraction patterns used by orv\n\n[extractors]\n\n";

std::string banner(std::string_view server, std::string_view source) {
  const std::string rule = "# " + std::string(76, '=');
  return fmt::format("\n{}\n# {} - Parameter Extractors (from {})\n{}\n\n", rule, server, source, rule);
}

void say(std::string_view line) { project::print_line(line); }

bool has_control_or_quote(std::string_view name) {
  return std::ranges::any_of(name, [](char c) {
    // char may be signed, in which case the bytes of a UTF-8 name would be negative and fall below
    // 0x20. The cast keeps such names allowed.
    auto u = static_cast<unsigned char>(c);
    return c == '"' || u < 0x20 || u == 0x7f;
  });
}

// Why an extractor may not be written, or nothing when it may.
std::optional<std::string> refusal(std::string_view name, std::string_view rule_text, std::string_view server) {
  // Names are written between double quotes without escaping, so a quote or a newline in one could
  // end the key early and add lines of its own.
  if (has_control_or_quote(name)) return "its name holds a double quote or a control character";
  // A bare name is a default for every server's fields of that name, and
  // another server's name routes that server's arguments: a manifest writes
  // neither.
  if (!name.starts_with(std::string(server) + "::"))
    return fmt::format("its name must begin with '{}::'", server);
  // Searched anywhere in the text, not just at its start, so a script or model step placed behind
  // another rule is refused as well.
  if (rule_text.find("script:") != std::string_view::npos || rule_text.find("llm:") != std::string_view::npos)
    return "rule texts may not run scripts or language models";
  return std::nullopt;
}

void say_refused(std::string_view name, std::string_view why) {
  say(fmt::format("   ⚠️  Refused extractor {}: {}", util::quoted(name), why));
}

std::string trimmed(std::string_view s) { return std::string(util::trim(s)); }

// Splits at each newline and keeps empty lines: "a\n" gives "a" and "", and an empty text gives
// one empty line. Joining the parts with newlines restores the text exactly, which
// place_in_extractors_table depends on. The views point into `text`, which must outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool is_table_header(std::string_view line) {
  auto t = util::trim(line);
  return t.starts_with('[');
}

// `existing` with `block` placed at the end of its [extractors] table (the
// table added when the file has none).
std::string place_in_extractors_table(const std::string& existing, const std::string& block) {
  auto lines = split_lines(existing);
  std::optional<std::size_t> table, next_header;
  // Finds the [extractors] line and the first header after it, which marks where the table ends.
  // Headers before the table are ignored.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!is_table_header(lines[i])) continue;
    if (util::trim(lines[i]) == "[extractors]") {
      table = i;
      next_header.reset();
    } else if (table && !next_header) {
      next_header = i;
    }
  }
  std::string out;
  if (!table) {
    out = existing;
    if (!out.empty() && !out.ends_with('\n')) out += '\n';
    return out + "\n[extractors]\n" + block;
  }
  // With no later header the table runs to the end of the file, so the block can be appended
  // there.
  if (!next_header) {
    out = existing;
    if (!out.empty() && !out.ends_with('\n')) out += '\n';
    return out + block;
  }
  // The block goes in just before the next header. For "[extractors]", "a = 1", "[other]" it lands
  // between the last two; placed after "[other]", its keys would belong to that table instead. A
  // newline is added between lines only, so the end of the file stays as it was.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == *next_header) out += block + "\n";
    out += lines[i];
    if (i + 1 < lines.size()) out += '\n';
  }
  return out;
}

// Writes `text` over the extractors file only when the extractor reader
// still loads it; a text that it refuses leaves the file as it was.
Status write_checked(const fs::path& file, const std::string& text) {
  // The process id and this counter together keep the names of check files apart, both between
  // processes and between threads of one process.
  static std::atomic<unsigned> sequence{0};
  auto check = file.parent_path() /
               fmt::format(".{}.check-{}-{}", file.filename().string(), ::getpid(), sequence++);
  if (auto written = util::write_file_atomically(check, text); !written) return written;
  parameter_engine::ParameterEngine engine;
  auto loaded = engine.load_extractor_file(check);
  std::error_code ec;
  // Removed before the load result is looked at, so that the check file goes away on both paths. A
  // failed removal is ignored.
  fs::remove(check, ec);
  if (!loaded) return fail(fmt::format("extractors.toml would no longer load: {}", loaded.error().message()));
  return util::write_file_atomically(file, text);
}

// The flag tells whether the file was there. If not, the text is the starting header, and callers
// append to it directly. A file that is there but cannot be read is an error, so it is not
// mistaken for a new one and overwritten.
Result<std::pair<bool, std::string>> existing_text(const fs::path& file) {
  std::error_code ec;
  (void)fs::status(file, ec);
  if (ec) return std::pair<bool, std::string>{false, std::string(kHeader)};
  auto text = util::read_file(file);
  if (!text) return fail(text.error());
  return std::pair<bool, std::string>{true, *std::move(text)};
}

// The whole word must be a number within 32 bits: "10x" and "3000000000" both give nothing. A
// leading plus is dropped first because std::from_chars does not accept one.
std::optional<std::int32_t> parse_i32(std::string_view word) {
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::int32_t v = 0;
  auto [p, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  if (ec != std::errc() || p != word.data() + word.size()) return std::nullopt;
  if (word.starts_with('-') && word.size() == 1) return std::nullopt;
  return v;
}

bool fence(std::string_view trimmed_line) { return trimmed_line.starts_with("```"); }

bool heading(std::string_view trimmed_line) { return trimmed_line.starts_with('#'); }

// The JSON manifest's extractor lines and rules.
Status apply_json_extractors(db::Database& db, const json& extractors, std::string_view server,
                             const fs::path& file) {
  auto existing = existing_text(file);
  if (!existing) return fail(existing.error());
  auto& [exists, text] = *existing;
  if (!extractors.is_object()) return {};

  // First pass: collect the extractor lines in one block and note what was refused. The file is
  // written once after the loop, and the parameter rules come only after that, so a failed write
  // leaves no rules stored for it.
  std::string block = banner(server, "orv manifest");
  std::set<std::string> written;
  std::map<std::string, std::set<std::string>> refused_by_tool;
  std::size_t count = 0;
  for (const auto& [tool, entries] : extractors.items()) {
    if (!entries.is_object()) continue;
    bool qualified = false;
    // One key with "::" switches the tool's whole entry to full names, taken as they stand. A
    // short key beside it is then not expanded, and refusal() turns it down for lacking the server
    // prefix.
    for (const auto& [key, _] : entries.items()) qualified = qualified || key.find("::") != std::string::npos;
    for (const auto& [key, value] : entries.items()) {
      // For server "weather", tool "forecast" and key "city", the short form becomes
      // "weather::forecast.city".
      std::string name = qualified ? key : fmt::format("{}::{}.{}", server, tool, key);
      // A value that is not a string is checked through its JSON text, so a forbidden word nested
      // inside an array or object is refused too.
      std::string rule_text = value.is_string() ? value.get<std::string>() : value.dump();
      if (auto why = refusal(name, rule_text, server)) {
        say_refused(name, *why);
        refused_by_tool[tool].insert(key);
        continue;
      }
      if (!value.is_string()) continue;
      // An entry already in the file wins over the manifest, so applying the same manifest again
      // neither replaces a user's edits nor repeats the key.
      if (text.find(fmt::format("\"{}\" =", name)) != std::string::npos) continue;
      // Full names can come from different tools of the manifest and so collide. A repeated key in
      // one table would make the TOML invalid, so the first one is kept.
      if (!written.insert(name).second) {
        say(fmt::format("   ⚠️  Extractor {} is given twice; the later one is dropped", util::quoted(name)));
        continue;
      }
      block += fmt::format("\"{}\" = \"{}\"\n", name, escape_toml_string(value.get<std::string>()));
      ++count;
    }
    if (!qualified) block += "\n";
  }
  // When nothing new was collected the file is left alone, and a missing one is not created just
  // to hold a banner.
  if (count > 0) {
    std::string next = exists ? place_in_extractors_table(text, block) : text + block;
    if (auto done = write_checked(file, next); !done) return done;
    say(fmt::format("   📝 Added {} parameter extractor(s) to extractors.toml", count));
  }

  // Second pass: one parameter rule for each tool, linking its fields to extractors by name.
  // Extractors that were already in the file are included, since only refused keys are left out.
  std::size_t rules = 0;
  for (const auto& [tool, entries] : extractors.items()) {
    if (!entries.is_object()) continue;
    bool qualified = false;
    for (const auto& [key, _] : entries.items()) qualified = qualified || key.find("::") != std::string::npos;
    const std::string signature = fmt::format("{}::{}", server, tool);
    json required = json::array();
    json generators = json::object();
    for (const auto& [key, _] : entries.items()) {
      if (refused_by_tool[tool].contains(key)) continue;
      std::string field = key;
      if (qualified) {
        // The field is what follows the last dot: "weather::forecast.city" gives "city". A key
        // without a dot is used whole.
        auto dot = key.rfind('.');
        if (dot != std::string::npos) field = key.substr(dot + 1);
      }
      required.push_back(field);
      generators[field] = json{{"FromQuery", qualified ? key : fmt::format("{}::{}.{}", server, tool, key)}};
    }
    // If every entry was refused there is nothing to link, so no rule is stored. A tool that had
    // no entries to begin with still gets a rule with no required fields.
    if (required.empty() && !entries.empty()) continue;
    json rule = {{"tool_signature", signature},
                 {"required_fields", required},
                 {"field_generators", generators},
                 {"patterns", json::array({util::to_lower(tool), tool})},
                 {"success_count", 0},
                 {"last_used", ""}};
    // A rule that cannot be stored is reported and skipped; the remaining tools still get theirs.
    if (auto stored = store_parameter_rule(db, rule.dump()); !stored) {
      say(fmt::format("   ⚠️  Failed to save parameter rule for {}: {}", signature, stored.error().message()));
      continue;
    }
    ++rules;
  }
  if (rules > 0) say(fmt::format("   ⚙️  Created {} parameter rule(s) from orv manifest", rules));
  return {};
}

// Strings are escaped again because the parsed node holds the decoded text. Other values are
// printed through the TOML library's own formatting.
std::string toml_value_text(const toml::node& node) {
  if (auto s = node.as_string()) return "\"" + escape_toml_string(s->get()) + "\"";
  std::ostringstream out;
  node.visit([&](const auto& v) { out << v; });
  return out.str();
}

// Arrow lines read under a heading that names intents, outside fences.
std::vector<IntentMapping> arrow_intents(std::string_view text) {
  std::vector<IntentMapping> out;
  // A heading containing "intent" opens the section and any other heading closes it. Fences are
  // tracked first, so a "# comment" line in a code sample is not taken for a heading.
  bool in_section = false, in_fence = false;
  for (auto raw : split_lines(text)) {
    auto line = util::trim(raw);
    if (fence(line)) {
      in_fence = !in_fence;
      continue;
    }
    if (in_fence) continue;
    if (heading(line)) {
      in_section = util::to_lower(line).find("intent") != std::string::npos;
      continue;
    }
    if (!in_section || line.empty() || line.starts_with("//")) continue;
    if (auto mapping = parse_intent_line(line)) out.push_back(*std::move(mapping));
  }
  return out;
}

}  // namespace

// Escapes text for a double-quoted TOML string. The backslash matters most for regular
// expressions: \d+ is written as \\d+, since TOML has no \d escape and would reject the file.
std::string escape_toml_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// Falls back to the working directory when the parameter engine finds no project root; it fails
// only if that directory cannot be determined either.
Result<fs::path> find_project_root() {
  if (auto root = parameter_engine::find_project_root()) return *root;
  std::error_code ec;
  auto cwd = fs::current_path(ec);
  if (ec) return fail(ec.message());
  return cwd;
}

std::pair<std::string, std::int32_t> split_tool_and_priority(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  // Stops after two words, so anything behind the priority is ignored: "get_url 5 extra" gives
  // get_url and 5. A second word that is not a number, as in "get_url high", leaves the priority
  // at 10.
  while (i < text.size() && words.size() < 2) {
    while (i < text.size() && space(text[i])) ++i;
    auto start = i;
    while (i < text.size() && !space(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  std::string tool = words.empty() ? "" : std::string(words[0]);
  std::int32_t priority = 10;
  if (words.size() > 1)
    if (auto p = parse_i32(words[1])) priority = *p;
  return {tool, priority};
}

std::optional<IntentMapping> parse_intent_line(std::string_view line) {
  // The separators are tried in this order, not by position in the line. "http: fetch -> get_url
  // 5" is therefore split at the arrow, giving the keyword "http: fetch", and the colon counts
  // only when neither arrow gives both a keyword and a tool.
  for (std::string_view sep : {std::string_view("→"), std::string_view("->"), std::string_view(":")}) {
    auto at = line.find(sep);
    if (at == std::string_view::npos) continue;
    auto keyword = trimmed(line.substr(0, at));
    auto [tool, priority] = split_tool_and_priority(util::trim(line.substr(at + sep.size())));
    if (!keyword.empty() && !tool.empty()) return IntentMapping{keyword, tool, priority};
  }
  return std::nullopt;
}

// Only reads mappings out of SQL-like text; no statement is run and nothing is stored. The text
// must mention "intent_mappings" and an upper-case "VALUES", otherwise the result is empty and not
// an error.
Result<std::vector<IntentMapping>> apply_sql_intent_mappings(std::string_view text) {
  std::vector<IntentMapping> out;
  if (text.find("intent_mappings") == std::string_view::npos) return out;
  auto values = text.find("VALUES");
  if (values == std::string_view::npos) return out;
  static const RE2 tuple(
      R"re(\(\s*['"]([^'"]+)['"]\s*,\s*['"]([^'"]+)['"]\s*,\s*['"]([^'"]+)['"]\s*,\s*(\d+)\s*\))re");
  if (!tuple.ok()) return fail(tuple.error());
  // Reading starts behind the first "VALUES", a word of 6 characters, so the column list before it
  // is not scanned.
  re2::StringPiece rest(text.data() + values + 6, text.size() - values - 6);
  std::string keyword, server, tool, number;
  // Each match moves `rest` past itself. A tuple such as ('rain', 'weather', 'forecast', 20) gives
  // keyword "rain", tool "forecast" and priority 20. The server in the tuple is read but not
  // passed on, so a manifest cannot route keywords to a server other than the one being installed.
  // A number beyond 32 bits falls back to 10.
  while (RE2::FindAndConsume(&rest, tuple, &keyword, &server, &tool, &number)) {
    auto k = trimmed(keyword);
    auto t = trimmed(tool);
    auto p = parse_i32(number).value_or(10);
    if (!k.empty() && !t.empty()) out.push_back(IntentMapping{k, t, p});
  }
  return out;
}

Result<std::size_t> merge_md_extractors(const fs::path& file, std::string_view block, std::string_view server) {
  toml::table doc;
  try {
    // The block is parsed on its own first, so broken TOML fails here before the extractors file
    // is read or touched.
    doc = toml::parse(block);
  } catch (const toml::parse_error& e) {
    return fail(std::string(e.description()));
  }
  auto* table = doc["extractors"].as_table();
  if (!table) return fail("No [extractors] section found in TOML");
  if (table->empty()) return std::size_t{0};
  auto existing = existing_text(file);
  if (!existing) return fail(existing.error());
  auto& [exists, text] = *existing;

  std::map<std::string, const toml::node*> sorted;
  for (const auto& [key, node] : *table) sorted.emplace(std::string(key.str()), &node);
  std::string lines;
  std::size_t count = 0;
  for (const auto& [key, node] : sorted) {
    std::string value = toml_value_text(*node);
    // Strings are checked in decoded form, so a forbidden word spelled with TOML escapes is still
    // found. Other values are checked as they would be written.
    std::string rule_text = node->is_string() ? std::string(node->as_string()->get()) : value;
    if (auto why = refusal(key, rule_text, server)) {
      say_refused(key, *why);
      continue;
    }
    // The quoted name anywhere in the file counts as present. This also covers extractors added by
    // an earlier block of the same manifest, because the file is read again for each block.
    if (text.find("\"" + key + "\"") != std::string::npos) continue;
    lines += fmt::format("\"{}\" = {}\n", key, value);
    ++count;
  }
  if (count == 0) return std::size_t{0};
  std::string block_text = banner(server, "orv.md") + lines;
  std::string next = exists ? place_in_extractors_table(text, block_text) : text + block_text;
  if (auto done = write_checked(file, next); !done) return fail(done.error());
  return count;
}

// Extractors and parameter rules are written here, but intents are only handed back:
// record_manifest_intents needs the server's list of tools before it can store them.
Result<ManifestOutcome> apply_manifest(db::Database& db, const fs::path& manifest, std::string_view server,
                                       const fs::path& extractors_file) {
  auto text = util::read_file(manifest);
  if (!text) return fail(text.error());
  auto parsed = parse_manifest(*text);
  if (!parsed) return fail(parsed.error());
  // A different name in the manifest only causes a warning. Everything is applied under the
  // installation name, which is also the prefix that extractor names must carry.
  if (!parsed->server_name.empty() && parsed->server_name != server)
    say(fmt::format("   ⚠️  Warning: Manifest server_name '{}' doesn't match installation name '{}'",
                    parsed->server_name, server));
  ManifestOutcome out;
  for (auto& intent : parsed->intents)
    out.intents.push_back(IntentMapping{intent.keyword, intent.tool_name, intent.priority});
  out.reminder_message = parsed->reminder_message;
  if (parsed->parameter_extractors_json) {
    // The text was produced by dump() from a parsed document, so it is valid JSON and needs no
    // handler for parse errors here.
    auto extractors = json::parse(*parsed->parameter_extractors_json);
    if (auto done = apply_json_extractors(db, extractors, server, extractors_file); !done) return fail(done.error());
  }
  return out;
}

Result<ManifestOutcome> apply_md_manifest(db::Database&, const fs::path& manifest, std::string_view server,
                                          const fs::path& extractors_file) {
  auto read = util::read_file(manifest);
  if (!read) return fail(read.error());
  const std::string& text = *read;
  if (!util::is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");

  std::size_t added = 0;
  {
    // First pass, for extractors: `open` means inside a toml fence, and `marked` that the block
    // looks like extractor data, having either the table header or a quoted word with "=" or ":".
    // Other toml samples in the document are passed over without being parsed.
    bool open = false, marked = false;
    std::vector<std::string_view> gathered;
    for (auto raw : split_lines(text)) {
      auto line = util::trim(raw);
      if (!open) {
        if (fence(line) && line.find("toml") != std::string_view::npos) {
          open = true;
          marked = false;
          gathered.clear();
        }
        continue;
      }
      // A second toml opener inside an open block means the first was not closed; what was
      // gathered so far is dropped and reading starts afresh.
      if (fence(line) && line.find("toml") != std::string_view::npos) {
        marked = false;
        gathered.clear();
        continue;
      }
      // Only a bare fence closes a block, and merging happens at that point, so a block still open
      // at the end of the document adds nothing.
      if (line == "```") {
        open = false;
        if (marked && !gathered.empty()) {
          std::string block;
          for (std::size_t i = 0; i < gathered.size(); ++i) block += (i ? "\n" : "") + std::string(gathered[i]);
          // A block that cannot be merged adds nothing to the count, and reading goes on with the
          // next one.
          if (auto n = merge_md_extractors(extractors_file, block, server)) added += *n;
        }
        gathered.clear();
        continue;
      }
      gathered.push_back(raw);
      if (line.find("[extractors]") != std::string_view::npos ||
          (line.size() >= 2 && line.find('"') != std::string_view::npos &&
           (line.find('=') != std::string_view::npos || line.find(':') != std::string_view::npos)))
        marked = true;
    }
  }
  if (added > 0) say(fmt::format("   📝 Added {} parameter extractor(s) to extractors.toml", added));

  ManifestOutcome out;
  // From here on the sources of intents are tried in turn. A config that parse_qo_md_config
  // accepts settles the matter, even with no intents in it; the SQL and arrow forms are read only
  // without one.
  if (auto body = parse_qo_md_config(text)) {
    for (auto& intent : body->intents) out.intents.push_back(intent);
    for (auto& rule : body->parameter_rules)
      project::print_error_text(fmt::format(
          "   ⚠️  Parameter rule for {}::{} ({} patterns) is NOT applied — parameter-rule support is not "
          "implemented yet; rule ignored.\n",
          server, rule.tool, rule.patterns.size()));
    return out;
  }

  {
    bool open = false;
    std::vector<std::string> gathered;
    for (auto raw : split_lines(text)) {
      auto line = util::trim(raw);
      if (fence(line) && line.find("sql") != std::string_view::npos) {
        open = true;
        gathered.clear();
        continue;
      }
      if (!open) continue;
      if (line == "```") {
        open = false;
        std::string sql;
        for (std::size_t i = 0; i < gathered.size(); ++i) sql += (i ? "\n" : "") + gathered[i];
        auto found = apply_sql_intent_mappings(sql);
        if (!found) return fail(found.error());
        // Mappings from several SQL blocks add up, in document order.
        out.intents.insert(out.intents.end(), found->begin(), found->end());
        continue;
      }
      gathered.emplace_back(line);
    }
  }
  // Covers SQL written outside a fence. It runs only when the fenced blocks gave nothing, because
  // the whole text includes those blocks and would yield their mappings twice.
  if (out.intents.empty()) {
    auto found = apply_sql_intent_mappings(text);
    if (!found) return fail(found.error());
    out.intents = *std::move(found);
  }
  if (!out.intents.empty()) return out;

  out.intents = arrow_intents(text);
  if (out.intents.empty()) say("   ℹ️  No intent mappings found in orv.md");
  return out;
}

// Stores the intents one by one and returns how many went in. A skipped or failed intent is
// reported and does not stop the ones after it, so the count can be lower than the number given.
std::size_t record_manifest_intents(db::Database& db, std::string_view server,
                                    const std::vector<IntentMapping>& intents,
                                    const std::vector<std::string>& listed_tools,
                                    std::string_view source) {
  std::size_t added = 0;
  for (const auto& intent : intents) {
    // A manifest is only a claim about the server; a tool missing from the server's actual list
    // would leave the keyword routed to nothing.
    if (std::ranges::find(listed_tools, intent.tool) == listed_tools.end()) {
      say(fmt::format("   ⚠️  Skipped intent '{}': {} lists no tool {}", intent.keyword, server, intent.tool));
      continue;
    }
    auto owner = db::keyword_routed_elsewhere(db, intent.keyword, server);
    // A keyword that another server already holds stays with it, so installing a server does not
    // redirect requests that worked before.
    if (owner && *owner) {
      say(fmt::format("   ⚠️  Skipped intent '{}': it already routes to {}", intent.keyword, **owner));
      continue;
    }
    if (auto done = db::add_intent_mapping(db, intent.keyword, server, intent.tool, intent.priority); !done) {
      say(fmt::format("   ⚠️  Failed to add intent '{}': {}", intent.keyword, done.error().message()));
      continue;
    }
    say(fmt::format("   ✅ Added intent: {} → {}::{} (priority: {})", intent.keyword, server, intent.tool,
                    intent.priority));
    ++added;
  }
  if (added > 0) say(fmt::format("   🎯 Applied {} intent mapping(s) from {}", added, source));
  return added;
}

Result<FolderManifest> apply_folder_manifest(db::Database& db, const fs::path& folder,
                                            std::string_view installation_name) {
  FolderManifest out;
  auto json_path = find_json_manifest(folder);
  // The markdown manifest is looked for only when there is no JSON one, so the two are never
  // combined. Having neither is normal and returns an outcome with nothing applied.
  auto md_path = json_path ? std::nullopt : find_md_manifest(folder);
  if (!json_path && !md_path) return out;
  out.kind = json_path ? ManifestKind::kJson : ManifestKind::kMarkdown;
  out.path = json_path ? *json_path : *md_path;

  std::error_code ec;
  // Taken without following links, so a manifest that is itself a symbolic link is not a regular
  // file and is refused.
  auto status = fs::symlink_status(out.path, ec);
  auto real = fs::weakly_canonical(out.path, ec);
  auto base = fs::weakly_canonical(folder, ec);
  auto [b, r] = std::ranges::mismatch(base, real);
  if (ec || status.type() != fs::file_type::regular || b != base.end())
    return fail(fmt::format("{} is not a regular file inside the server folder",
                            out.path.filename().string()));

  auto root = find_project_root();
  if (!root) return fail(root.error());
  auto extractors_file = *root / "extractors.toml";
  auto applied = out.kind == ManifestKind::kJson ? apply_manifest(db, out.path, installation_name, extractors_file)
                                                 : apply_md_manifest(db, out.path, installation_name, extractors_file);
  if (!applied) return fail(applied.error());
  out.outcome = *std::move(applied);
  return out;
}

}  // namespace orv::server_discovery
