/*
 * Recognises the kind of a skill text by its front-matter keys and rewrites it with front matter
 * of this system. A lenient split feeds the detection; then a converter for each foreign format
 * picks a name, fills a Header and hands it with the body to one shared renderer, while a native
 * text passes through unchanged. Whatever the route, the name must pass the common check before a
 * result is returned. The path is used for choosing names and for messages.
 */
#include "skill_commands/import_sources.h"

#include <yaml-cpp/yaml.h>

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "skill_commands/folder_helpers.h"
#include "skill_commands/forks.h"
#include "skill_commands/frontmatter.h"
#include "skill_commands/frontmatter_writer.h"
#include "util/text.h"

namespace orv::skill_commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStoppingPointWarning =
    "Hermes prose stopping points detected — preserved verbatim. Set actions: none. Convert to "
    "actions.json manually if you want stopping-point UX.";

// `body` points into the text that was split, so that text must outlive the Split.
struct Split {
  std::optional<FrontMatter> front;
  std::string_view body;  // what follows the front matter (the whole text without one)
};

// The prefix must not be empty: every text starts with "", and the loop would never end.
void strip_all(std::string_view& text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
}

void strip_all(std::string& text, char c) {
  // npos means there is nothing but `c`, and the whole text goes.
  const auto keep = text.find_first_not_of(c);
  text.erase(0, keep == std::string::npos ? text.size() : keep);
}

// The lenient split the detection uses: the splitter of every skill file,
// with the body after every leading "\n---" line start.
Split detection_split(std::string_view text) {
  auto front = parse_frontmatter_text(text);
  // A front matter that does not parse is no error here; the text then counts as raw markdown.
  if (!front) return {std::nullopt, text};
  std::string_view rest = text;
  strip_all(rest, "---\n");
  strip_all(rest, "---\r\n");
  rest.remove_prefix(rest.find("\n---"));  // found: the split succeeded
  // The rest of the closing line stays in the body: "\n---\n\nHi" leaves "\n\nHi". The converters
  // take the leading newlines off.
  strip_all(rest, "\n---");
  return {std::move(*front), rest};
}

std::optional<FrontMatter> parse_mapping(std::string_view yaml) {
  try {
    auto root = std::make_shared<YAML::Node>(YAML::Load(std::string(yaml)));
    // Plain words or nothing between the markers also parse as YAML, but carry no keys; the caller
    // then keeps the markers as body text.
    if (!root->IsMap()) return std::nullopt;
    return FrontMatter(std::move(root));
  } catch (const YAML::Exception&) {
    return std::nullopt;
  }
}

// One "---" line off the top, the front matter up to the first "\n---", the
// body after that line's end; without a front matter that parses to a
// mapping, the whole text is the body.
Split strict_split(std::string_view text) {
  if (text.size() <= 3) return {std::nullopt, text};
  std::string_view rest = text;
  if (rest.starts_with("---\n"))
    rest.remove_prefix(4);
  else if (rest.starts_with("---\r\n"))
    rest.remove_prefix(5);
  else
    return {std::nullopt, text};
  const auto close = rest.find("\n---");
  // An opening line that is never closed is ordinary text, perhaps a rule in the markdown, and is
  // kept.
  if (close == std::string_view::npos) return {std::nullopt, text};
  auto front = parse_mapping(rest.substr(0, close));
  if (!front) return {std::nullopt, text};
  // 4 is the length of "\n---". Just one line end is removed after it, so "\n---\n\nHi" gives
  // "\nHi" and the blank line is preserved.
  std::string_view body = rest.substr(close + 4);
  if (body.starts_with("\r\n"))
    body.remove_prefix(2);
  else if (body.starts_with("\n"))
    body.remove_prefix(1);
  return {std::move(front), body};
}

// The value of `key` with tags looked through (yaml-cpp keeps a tag beside
// the value, so there is nothing to take off).
YAML::Node value_of(const FrontMatter& front, std::string_view key) {
  // Walks the pairs in order, so the first match wins and keys that are not scalars are passed
  // over.
  for (const auto& entry : front.node()) {
    if (entry.first.IsScalar() && entry.first.Scalar() == key) return entry.second;
  }
  return YAML::Node(YAML::NodeType::Undefined);
}

bool metadata_has_hermes(const FrontMatter& front) {
  const YAML::Node metadata = value_of(front, "metadata");
  // Also covers a missing key, for which value_of gives an undefined node.
  if (!metadata.IsMap()) return false;
  for (const auto& entry : metadata) {
    // The key alone decides; its value is not looked at and may be null.
    if (entry.first.IsScalar() && entry.first.Scalar() == "hermes") return true;
  }
  return false;
}

bool has_any(const FrontMatter& front, std::initializer_list<std::string_view> keys) {
  for (const auto key : keys)
    if (front.has(key)) return true;
  return false;
}

// The order of the tests decides for files that fit several formats: name, kind and platforms
// together are native, and name, tools, description and model make an agent, not a command. Native
// comes first, so a file written by render is recognised as native when imported again.
SourceFormat detect(const std::optional<FrontMatter>& front) {
  if (!front) return SourceFormat::RawMarkdown;
  const bool named = front->has("name");
  if (named && has_any(*front, {"kind", "trigger_phrases", "imported_from"})) return SourceFormat::OrvNative;
  if (named && (has_any(*front, {"related_skills", "platforms", "prerequisites"}) || metadata_has_hermes(*front)))
    return SourceFormat::Hermes;
  if (named && front->has("tools")) return SourceFormat::ClaudeAgent;
  // No name is needed here. A file with a name but no tools still gets this far, and description
  // plus model makes it a command.
  if (front->has("description") && has_any(*front, {"argument-hint", "allowed-tools", "model"}))
    return SourceFormat::ClaudeCommand;
  return SourceFormat::RawMarkdown;
}

std::vector<std::string> string_items(const FrontMatter& front, std::string_view key) {
  std::vector<std::string> out;
  if (auto items = front.sequence_texts(key)) {
    // Entries without text are dropped and the rest keep their order; an absent key gives an empty
    // list, which render leaves out.
    for (auto& item : *items)
      if (item) out.push_back(std::move(*item));
  }
  return out;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement containing `from` is not
  // replaced again. `from` must not be empty, or the loop would not end.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::size_t count_occurrences(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Empty when the path is a bare file name; the caller supplies a fallback.
std::string folder_name_of(const fs::path& file) { return util::path_text(file.parent_path().filename()); }

// The values of the generated front matter; what is absent is not written.
struct Header {
  std::string name;
  std::string description;
  // Stays in force for the Claude and raw markdown converters, which set no version.
  std::string version = "1.0.0";
  std::string_view source;
  bool upstream_agent = false;
  std::optional<std::string> upstream_version;
  // Switched off for raw markdown, which fills none of the fields written in that block.
  bool metadata = true;
  std::vector<std::string> platforms;
  std::vector<std::string> related_skills;
  std::optional<std::string> argument_hint;
  std::optional<std::string> preferred_model;
  std::optional<std::string> upstream_tools;
};

std::string render(const Header& h, std::string_view body) {
  std::string out = "---\n";
  out += fmt::format("name: {}\n", yaml_block_value(h.name));
  out += fmt::format("description: {}\n", yaml_block_value(h.description));
  out += fmt::format("version: {}\n", yaml_block_value(h.version));
  out += "kind: subagent\n";
  // Fixed, whatever tools the source asks for; an agent's tools are only recorded as
  // upstream_tools.
  out += "required_tools: []\n";
  // Written as a flow item because it stands in brackets: the name a,b is quoted here but can stay
  // bare in the `name` line.
  out += fmt::format("trigger_phrases: [{}]\n", yaml_flow_item(h.name));
  out += "imported_from:\n";
  // Written without quoting, which holds as long as the converters set only fixed words such as
  // hermes or claude-code.
  out += fmt::format("  source: {}\n", h.source);
  out += fmt::format("  upstream_id: {}\n", yaml_block_value(h.name));
  if (h.upstream_agent) out += "  upstream_kind: agent\n";
  if (h.upstream_version) out += fmt::format("  upstream_version: {}\n", yaml_double_quoted(*h.upstream_version));
  if (h.metadata) {
    out += "metadata:\n";
    out += "  orv:\n";
    if (!h.platforms.empty()) out += fmt::format("    platforms: [{}]\n", yaml_flow_items(h.platforms));
    if (!h.related_skills.empty())
      out += fmt::format("    related_skills: [{}]\n", yaml_flow_items(h.related_skills));
    if (h.argument_hint) out += fmt::format("    argument_hint: {}\n", yaml_double_quoted(*h.argument_hint));
    if (h.preferred_model) out += fmt::format("    preferred_model: {}\n", yaml_block_value(*h.preferred_model));
    if (h.upstream_tools) out += fmt::format("    upstream_tools: {}\n", yaml_double_quoted(*h.upstream_tools));
  }
  out += "---\n";
  out += body;
  // With an empty body the closing "---" line already ends in a newline, and nothing is added.
  if (!out.ends_with('\n')) out += '\n';
  return out;
}

// Cannot fail: the name falls back to the folder's and then to a fixed one. The name and warnings
// go out through the reference parameters, the file text as the result.
std::string hermes(const FrontMatter& front, std::string body, const fs::path& path,
                   std::vector<std::string>& warnings, std::string& name) {
  Header h;
  if (auto chosen = front.text("name")) {
    name = std::move(*chosen);
  } else {
    name = folder_name_of(path);
    if (name.empty()) name = "imported-hermes";
  }
  h.name = name;
  h.description = clip_description(front.text("description").value_or("Imported Hermes skill"));
  h.version = front.text("version").value_or("1.0.0");
  h.source = "hermes";
  // Repeats the version chosen above, so it reads 1.0.0 when the source gives none.
  h.upstream_version = h.version;
  h.platforms = string_items(front, "platforms");
  h.related_skills = string_items(front, "related_skills");
  strip_all(body, '\n');
  // Only the braced form is renamed; $HERMES_SKILL_DIR without braces stays as it is.
  body = replace_all(std::move(body), "${HERMES_SKILL_DIR}", "${ORV_SKILL_DIR}");
  if (body.find("STOPPING POINT") != std::string::npos) warnings.emplace_back(kStoppingPointWarning);
  // Counts the opening marks, so "!`date` and !`pwd`" gives 2 in a single warning.
  if (const auto snippets = count_occurrences(body, "!`"); snippets != 0) {
    warnings.push_back(fmt::format(
        "{} inline shell snippet(s) (`!`...``) detected — preserved as-is. orv has no shell allowlist "
        "enforcement; verify before running.",
        snippets));
  }
  if (!body.ends_with('\n')) body += '\n';  // an empty body too
  return render(h, body);
}

std::string claude_agent(const FrontMatter& front, std::string body, const fs::path& path, std::string& name) {
  Header h;
  auto chosen = front.text("name");
  // The detection only saw that the key exists; its value may still yield no text, and then the
  // path provides the name.
  if (!chosen) chosen = derive_skill_name(path, std::nullopt);
  name = chosen.value_or("imported-agent");
  h.name = name;
  h.description = clip_description(front.text("description").value_or("Imported Claude Code subagent"));
  h.source = "claude-code";
  h.upstream_agent = true;
  h.preferred_model = front.text("model");
  h.upstream_tools = front.text("tools");
  strip_all(body, '\n');
  return render(h, body);
}

Result<std::string> claude_command(const FrontMatter& front, std::string body, const fs::path& path,
                                   std::string& name) {
  // Elsewhere the file name wins: review.md with "name: x" is imported as review, while in a
  // SKILL.md the name x is used.
  const auto candidate = is_skill_md(path) ? front.text("name") : std::nullopt;
  auto chosen = derive_skill_name(path, candidate);
  // Unlike the Hermes and agent converters there is no fixed fallback name, so the import is
  // refused.
  if (!chosen) return fail(fmt::format("could not derive name from {}", util::path_text(path)));
  name = std::move(*chosen);
  Header h;
  h.name = name;
  h.description = clip_description(front.text("description").value_or("Imported Claude Code command"));
  h.source = "claude-code";
  h.argument_hint = front.text("argument-hint");
  h.preferred_model = front.text("model");
  strip_all(body, '\n');
  strip_all(body, '\r');
  return render(h, body);
}

// The first line that is not blank, without the "#" marks at its very start.
std::optional<std::string> first_line_description(std::string_view body) {
  while (!body.empty()) {
    // next_line also moves `body` on to the following line, which is what ends the loop.
    const std::string_view line = util::next_line(body);
    if (util::trim(line).empty()) continue;
    // Taken untrimmed, so only marks in the first column go: "## Daily notes" gives "Daily notes",
    // but an indented "# x" keeps its mark.
    std::string_view words = line;
    while (words.starts_with('#')) words.remove_prefix(1);
    return std::string(util::trim(words));
  }
  return std::nullopt;
}

Result<std::string> raw_markdown(std::string_view text, const fs::path& path, std::string& name) {
  // Splits the original text again instead of reusing the lenient split, so that blank lines at
  // the top of the body and a block that is not a mapping are preserved.
  const Split split = strict_split(text);
  // Points into `split` and is null without front matter, which frontmatter_text accepts.
  const FrontMatter* front = split.front ? &*split.front : nullptr;
  const auto candidate = frontmatter_text(front, "name");
  auto chosen = derive_skill_name(path, candidate);
  if (!chosen) return fail(fmt::format("could not derive name from {}", util::path_text(path)));
  name = std::move(*chosen);
  // Falls back from the front matter to the first line with words and then to the name. The last
  // text is built in any case, so `name` must be set before this.
  std::string description = frontmatter_text(front, "description")
                                .or_else([&] { return first_line_description(split.body); })
                                .value_or(fmt::format("Imported markdown skill: {}", name));
  description = clip_description(description);
  // Folds a description of several lines into one. Each newline is replaced by one byte, so the
  // clipped length still holds.
  for (char& c : description)
    if (c == '\n') c = ' ';
  Header h;
  h.name = name;
  h.description = std::move(description);
  // Used for a local markdown file as well as a fetched one.
  h.source = "url";
  h.metadata = false;
  return render(h, split.body);
}

}  // namespace

std::string_view source_format_name(SourceFormat format) {
  switch (format) {
    case SourceFormat::OrvNative: return "OrvNative";
    case SourceFormat::ClaudeCommand: return "ClaudeCommand";
    case SourceFormat::ClaudeAgent: return "ClaudeAgent";
    case SourceFormat::Hermes: return "Hermes";
    case SourceFormat::RawMarkdown: return "RawMarkdown";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so compilers can
  // warn when a new format is not handled.
  return "RawMarkdown";
}

Result<ImportedSkill> adapt_import_source(std::string_view text, const fs::path& path) {
  Split split = detection_split(text);
  ImportedSkill out;
  out.format = detect(split.front);
  switch (out.format) {
    case SourceFormat::OrvNative: {
      // Kept byte for byte: no clipping, no new header and no provenance keys.
      out.content = std::string(text);
      // The detection split read this very text's front matter already.
      auto name = split.front->text("name");
      if (!name) return fail("orv skill missing 'name'");
      out.name = std::move(*name);
      break;
    }
    case SourceFormat::Hermes:
      // Taking the front matter unchecked is sound in this and the next two cases, because detect
      // answers RawMarkdown when there is none. The body is copied since the converter edits it.
      out.content = hermes(*split.front, std::string(split.body), path, out.warnings, out.name);
      break;
    case SourceFormat::ClaudeAgent:
      out.content = claude_agent(*split.front, std::string(split.body), path, out.name);
      break;
    case SourceFormat::ClaudeCommand: {
      auto content = claude_command(*split.front, std::string(split.body), path, out.name);
      if (!content) return std::unexpected(content.error());
      out.content = std::move(*content);
      break;
    }
    case SourceFormat::RawMarkdown: {
      auto content = raw_markdown(text, path, out.name);
      if (!content) return std::unexpected(content.error());
      out.content = std::move(*content);
      break;
    }
  }
  // Needed for every format: the Hermes and agent converters take a front-matter name as it
  // stands, and the importer makes a folder of it.
  if (auto ok = check_skill_name_from(out.name, util::path_text(path)); !ok) return std::unexpected(ok.error());
  return out;
}

std::optional<std::string> derive_skill_name(const fs::path& path, std::optional<std::string_view> candidate) {
  if (candidate) {
    const std::string_view name = util::trim(*candidate);
    // "skill" in any case says nothing about the content, so it is passed over: " Skill " in
    // review/SKILL.md gives review.
    if (!name.empty() && !util::ascii_iequals(name, "skill") && name.find_first_of("/\\") == std::string_view::npos &&
        name != "." && name != "..")
      return std::string(name);
  }
  if (is_skill_md(path)) {
    const fs::path folder = path.parent_path().filename();
    // A bare SKILL.md without a folder offers no name; the caller decides whether that is an
    // error.
    if (folder.empty()) return std::nullopt;
    std::string name = util::path_text(folder);
    // The prefix must match the one import_skill gives its temporary folder, or a generated folder
    // name could become the skill's name.
    if (util::ascii_iequals(name, "skill") || name.starts_with("ld4-import-")) return std::nullopt;
    return name;
  }
  if (!path.has_filename()) return std::nullopt;
  // Only the last extension goes: "a.b.md" gives "a.b".
  return util::path_text(path.stem());
}

std::optional<std::string> frontmatter_text(const FrontMatter* front, std::string_view key) {
  if (!front) return std::nullopt;
  const auto text = front->text(key);
  if (!text) return std::nullopt;
  const std::string_view trimmed = util::trim(*text);
  // A blank value counts as absent, so the caller's next fallback applies instead of an empty name
  // or description.
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string clip_description(std::string_view text) {
  if (text.size() <= 200) return std::string(text);
  // The limit is in bytes, not characters: 197 plus the three dots makes 200, so a text of 250
  // ASCII letters comes out at exactly 200.
  std::string out(util::utf8_prefix(text, 197));
  out += "...";
  return out;
}

}  // namespace orv::skill_commands
