// The Claude export importer: the export's three kinds of file read and
// checked first, then the job row, the gateway store and the memory files.
#include "memory/import/claude_export.h"

#include <fmt/format.h>

#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "gateway_store/import_store.h"
#include "memory/import/captured_fields.h"
#include "memory/import/conversation.h"
#include "memory/import/export_source.h"
#include "memory/import/import_jobs.h"
#include "memory/import/sanitize.h"
#include "tokenizer/unicode.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::memory::import {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// Turns a Claude export, as a folder or an archive, into conversations for the gateway store and
// text files for memory. ExportSource hands out the file texts, which are parsed into
// conversations, one memory text and a list of projects before anything is written, so an error
// while reading leaves no job row behind. conversations.json must be there and parse; the memory
// and the projects may be missing or unreadable. Warnings gathered while reading move into the
// report once it exists. A dry run takes the same path but writes no job row and no conversations.
constexpr std::string_view kConversations = "conversations.json";
constexpr std::string_view kMemories = "memories.json";
constexpr std::string_view kUntitled = "Imported Claude chat";

// The title falls back to "project" when the name is empty, and the body is not blank:
// claude_project gives no project at all in that case.
struct ClaudeProject {
  std::string title;
  std::string body;
};

// Null means there is no string under the key, which callers such as claude_conversations need to
// tell apart from an empty one; string_or_empty gives up that difference.
const std::string* string_member(const json& value, std::string_view key) {
  return captured::as_string(captured::member(value, key));
}

std::string string_or_empty(const json& value, std::string_view key) {
  const std::string* s = string_member(value, key);
  return s != nullptr ? *s : std::string();
}

std::string trimmed_member(const json& value, std::string_view key) {
  return std::string(util::trim(string_or_empty(value, key)));
}

bool blank(std::string_view text) { return util::trim(text).empty(); }

// Maps the sender "human" to the role "user" and keeps "assistant"; the match is exact, and a turn
// from another sender or with blank text is left out. The text itself is passed on untrimmed, as
// blank() only tests it.
std::optional<ImportedMessage> claude_turn(const json& turn) {
  const std::string* sender = string_member(turn, "sender");
  if (sender == nullptr) return std::nullopt;
  std::string role;
  if (*sender == "human")
    role = "user";
  else if (*sender == "assistant")
    role = "assistant";
  else
    return std::nullopt;
  std::string text = message_text(turn);
  if (blank(text)) return std::nullopt;
  return ImportedMessage{std::move(role), std::move(text), normalize_timestamp(string_or_empty(turn, "created_at"))};
}

// A document that is not an array gives an empty list, not an error, and an element without a uuid
// is skipped.
std::vector<ImportedConversation> claude_conversations(const json& doc) {
  std::vector<ImportedConversation> out;
  if (!doc.is_array()) return out;
  for (const json& element : doc) {
    const std::string* uuid = string_member(element, "uuid");
    if (uuid == nullptr) continue;
    ImportedConversation c;
    c.id = *uuid;
    const std::string* name = string_member(element, "name");
    // The name is trimmed just for the test: a usable one is kept with its outer spaces, a blank
    // or missing one becomes kUntitled.
    c.title = name != nullptr && !blank(*name) ? *name : std::string(kUntitled);
    c.started_at = normalize_timestamp(string_or_empty(element, "created_at"));
    c.ended_at = normalize_timestamp(string_or_empty(element, "updated_at"));
    if (const auto it = element.find("chat_messages"); it != element.end() && it->is_array()) {
      for (const json& turn : *it)
        if (auto m = claude_turn(turn)) c.messages.push_back(*std::move(m));
    }
    // A conversation whose turns were all dropped is left out, so it does not count in the report
    // of a dry run either.
    if (!c.messages.empty()) out.push_back(std::move(c));
  }
  return out;
}

// Puts the project together as Markdown, each part appended only when it has text. A project named
// "Plan" with one doc "a.md" holding "x" gives the heading "# Plan", then "## Doc: a.md", then
// "x", with blank lines between.
std::optional<ClaudeProject> claude_project(std::string_view text) {
  auto doc = util::parse_json(text);
  // Text that does not parse means no project, without a warning; the import goes on with the
  // others.
  if (!doc) return std::nullopt;
  const std::string name = trimmed_member(*doc, "name");
  const std::string description = trimmed_member(*doc, "description");
  const std::string prompt = trimmed_member(*doc, "prompt_template");
  std::string body;
  if (!name.empty()) body += fmt::format("# {}\n\n", name);
  if (!description.empty()) body += fmt::format("{}\n\n", description);
  if (!prompt.empty()) body += fmt::format("## Prompt template\n\n{}\n\n", prompt);
  if (doc->is_object()) {
    if (const auto docs = doc->find("docs"); docs != doc->end() && docs->is_array()) {
      for (const json& d : *docs) {
        const std::string content = trimmed_member(d, "content");
        if (content.empty()) continue;
        const std::string* filename = string_member(d, "filename");
        const std::string shown = filename != nullptr ? std::string(util::trim(*filename)) : std::string("doc");
        body += fmt::format("## Doc: {}\n\n{}\n\n", shown, content);
      }
    }
  }
  // A name alone is enough for a project, because its heading already makes the body non-blank.
  if (blank(body)) return std::nullopt;
  return ClaudeProject{name.empty() ? std::string("project") : name, std::move(body)};
}

// A project file read, skipped with a warning when over the file limit, or
// passed over when unreadable; only a read past the export's total ends the
// import.
Status take_project_text(Result<std::string> read, std::string_view name, std::uint64_t max_file,
                         std::vector<std::string>& texts, std::vector<std::string>& warnings) {
  if (read) {
    texts.push_back(*std::move(read));
    return {};
  }
  if (is_over_total_limit(read.error())) return fail(read.error());
  if (is_over_file_limit(read.error()))
    warnings.push_back(oversized_skip_warning(name, max_file));
  return {};
}

// Collects the raw texts from either form of export and leaves the parsing to claude_project, so
// the limits on file and total size are dealt with here in one place.
Result<std::vector<std::string>> project_texts(ExportSource& source, std::vector<std::string>& warnings) {
  std::vector<std::string> texts;
  const std::uint64_t max_file = source.budget().limits.max_file_bytes;
  if (source.form() == ExportSource::Form::Folder) {
    const fs::path folder = source.path() / "projects";
    std::error_code ec;
    // An export without a projects folder is normal and gives an empty list.
    if (!fs::is_directory(folder, ec)) return texts;
    // directory_iterator does not go into subfolders, so files directly in projects/ are read, in
    // whatever order the file system lists them.
    fs::directory_iterator it(folder, ec);
    if (ec) return fail(Error(ec.message()).context(fmt::format("list {}", util::path_text(folder))));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path& file = it->path();
      // Kept apart from ec, which belongs to the walk: a file whose type cannot be read is skipped
      // and does not end the loop.
      std::error_code type_ec;
      if (file.extension() != ".json" || !fs::is_regular_file(file, type_ec)) continue;
      // Built with a forward slash so that warnings name a file the same way for a folder as for
      // an archive entry.
      const std::string name = "projects/" + util::path_text(file.filename());
      if (auto st = take_project_text(source.read_path(file, name), name, max_file, texts, warnings); !st)
        return fail(st.error());
    }
    return texts;
  }
  auto archive = source.archive();
  if (!archive) return fail(archive.error());
  const auto& entries = (*archive)->entries();
  // The loop goes by index because read_entry takes the position of the entry in this list.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const zip::Entry& entry = entries[i];
    if (entry.directory || entry.symlink) continue;
    // The test is on the whole entry name, so an entry such as projects/a/b.json passes as well.
    if (!entry.name.starts_with("projects/") || !entry.name.ends_with(".json")) continue;
    if (auto st = take_project_text(source.read_entry(i), entry.name, max_file, texts, warnings); !st)
      return fail(st.error());
  }
  return texts;
}

// Writes one imported file and adds it to the report.
Status write_file(db::Database& db, const fs::path& root, std::string_view label, std::string_view text,
                  ImportReport& report, const ImportWriteSeams& seams) {
  // Called in a dry run too, with the flag passed on, so the counts below also grow when the
  // report describes a dry run.
  auto chunks = write_import_file(db, root, ImportSource::Claude, label, text, report.dry_run, std::nullopt, seams);
  if (!chunks) return fail(chunks.error());
  report.files_written += 1;
  report.chunks_indexed += *chunks;
  return {};
}

}  // namespace

// Joins the text blocks of `content` with a blank line between them and passes over blocks of
// other types: "Hi", an image and "Bye" give "Hi", an empty line, "Bye". The plain `text` member
// is used when there is no content array or the joined text is blank.
std::string message_text(const json& turn) {
  if (turn.is_object()) {
    if (const auto content = turn.find("content"); content != turn.end() && content->is_array()) {
      std::string joined;
      bool first = true;
      for (const json& block : *content) {
        const std::string* type = string_member(block, "type");
        const std::string* text = string_member(block, "text");
        if (type == nullptr || *type != "text" || text == nullptr) continue;
        // A flag rather than a test for an empty `joined`, so an empty first block still counts as
        // a block and the next one gets its separator.
        if (!first) joined += "\n\n";
        joined += *text;
        first = false;
      }
      if (!blank(joined)) return joined;
    }
  }
  return string_or_empty(turn, "text");
}

// The first element that has the string decides. If it is blank the answer is nothing, even when a
// later element holds text.
std::optional<std::string> claude_memory_text(const json& memories) {
  if (!memories.is_array()) return std::nullopt;
  for (const json& element : memories) {
    const std::string* text = string_member(element, "conversations_memory");
    if (text == nullptr) continue;
    if (blank(*text)) return std::nullopt;
    return *text;
  }
  return std::nullopt;
}

// Lower-cases ASCII letters, keeps digits and letters beyond ASCII as they are, and turns each
// other character into a dash without merging runs: "My  Plan!" becomes "my--plan-" and, with its
// ends stripped, "my--plan". A slash or a dot becomes a dash too, so a title cannot add a folder
// level to the label built from the slug.
std::string project_slug(std::string_view title) {
  std::string slug;
  for (std::size_t i = 0; i < title.size();) {
    const std::size_t start = i;
    const auto lead = static_cast<unsigned char>(title[i]);
    if (lead < 0x80) {
      ++i;
      if (lead >= 'A' && lead <= 'Z')
        slug += static_cast<char>(lead - 'A' + 'a');
      else if ((lead >= 'a' && lead <= 'z') || (lead >= '0' && lead <= '9'))
        slug += static_cast<char>(lead);
      else
        slug += '-';
      continue;
    }
    // next() moves i past the character it decodes. The loop header has no increment, so this is
    // what carries it forward, and start to i is the byte range to copy.
    const char32_t c = tokenizer::unicode::next(title, i);
    if (tokenizer::unicode::is_alphanumeric(c))
      slug.append(title.substr(start, i - start));
    else
      slug += '-';
  }
  // Finds nothing when the title is empty or made of dashes alone, and the fixed name then stands
  // in for the slug.
  const std::size_t first = slug.find_first_not_of('-');
  if (first == std::string::npos) return "project";
  return slug.substr(first, slug.find_last_not_of('-') - first + 1);
}

// Three outcomes: an error, an empty optional when the export has no such file, or the text.
// Callers must test the result before the optional inside it.
Result<std::optional<std::string>> read_export_file(ExportSource& source, std::string_view name) {
  return source.read_file(name);
}

Result<ImportReport> import_claude_export(db::Database& db, const fs::path& root, const fs::path& gateway_db,
                                          const fs::path& export_path, bool dry_run, const ImportWriteSeams& seams) {
  auto opened = ExportSource::open(export_path, import_limits_from_env());
  if (!opened) return fail(opened.error());
  // Refers to the source held inside `opened`, which therefore has to live until the function
  // returns.
  ExportSource& source = *opened;
  const std::uint64_t max_file = source.budget().limits.max_file_bytes;
  std::vector<std::string> warnings;

  // The braces around each read end the life of the raw text and the parsed document before the
  // next file is read, so a large export is not held in memory several times over.
  std::vector<ImportedConversation> conversations;
  {
    auto text = read_export_file(source, kConversations);
    // No exception is made for size here: a conversations file over the limit ends the import,
    // while the memory file and the projects are skipped with a warning.
    if (!text) return fail(text.error());
    if (!*text) return fail("conversations.json not found — is this a Claude export?");
    auto doc = util::parse_json(**text);
    if (!doc) return fail(doc.error().context("parse conversations.json"));
    conversations = claude_conversations(*doc);
  }

  std::optional<std::string> memory;
  {
    auto text = read_export_file(source, kMemories);
    if (!text) {
      // Being over the file limit is the one error that is forgiven; one from the export's total
      // limit or from reading still ends the import.
      if (!is_over_file_limit(text.error())) return fail(text.error());
      warnings.push_back(oversized_skip_warning(kMemories, max_file));
    } else if (*text) {
      // A memory file that does not parse is passed over, and `memory` stays empty.
      if (auto doc = util::parse_json(**text)) memory = claude_memory_text(*doc);
    }
  }

  std::vector<ClaudeProject> projects;
  {
    auto texts = project_texts(source, warnings);
    if (!texts) return fail(texts.error());
    for (const std::string& text : *texts)
      if (auto project = claude_project(text)) projects.push_back(*std::move(project));
  }

  const std::string job = job_id(ImportSource::Claude, source.path());
  // First write of the import, placed after the last read.
  if (!dry_run)
    if (auto st = start_import_job(db, job, ImportSource::Claude, source.path()); !st) return fail(st.error());

  ImportReport report(std::string(source_name(ImportSource::Claude)), job);
  report.dry_run = dry_run;
  report.warnings = std::move(warnings);

  // With no conversations the gateway store is not touched and the report keeps its initial
  // counts.
  if (!conversations.empty()) {
    if (dry_run) {
      report.conversations = conversations.size();
      for (const ImportedConversation& c : conversations) report.messages += c.messages.size();
    } else {
      auto written =
          gateway_store::import_conversations(gateway_db, source_name(ImportSource::Claude), conversations);
      if (!written) return fail(written.error());
      // A real run reports what the store says it wrote, not the number of parsed conversations
      // that a dry run gives.
      report.conversations = written->conversations;
      report.messages = written->messages;
    }
  }

  if (memory) {
    // Cleaned before the heading is put on, so the heading line is written exactly as given here.
    SanitizedText clean = sanitize(*memory);
    add_flagged(report, "memory.md", clean.flagged);
    const std::string file = fmt::format("# Claude memory (imported)\n\n{}\n", clean.text);
    if (auto st = write_file(db, root, "memory.md", file, report, seams); !st) return fail(st.error());
  }

  for (const ClaudeProject& project : projects) {
    SanitizedText clean = sanitize(project.body);
    // The flag entry uses the title as it is and the file uses its slug: "Trip Plan" is flagged
    // under projects/Trip Plan and written to projects/trip-plan.md.
    add_flagged(report, "projects/" + project.title, clean.flagged);
    const std::string label = fmt::format("projects/{}.md", project_slug(project.title));
    if (auto st = write_file(db, root, label, clean.text, report, seams); !st) return fail(st.error());
  }

  // Reached only when each write before it succeeded, since a failing one returns at once; the
  // finished job row therefore holds the final counts.
  if (!dry_run)
    if (auto st = finish_import_job(db, job, report); !st) return fail(st.error());
  return report;
}

}  // namespace orv::memory::import
