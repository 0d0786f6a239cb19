// `board templates list|show|create|archive`: the workflow templates whose
// ordered stages a task moves through.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "cli/board_cmd/frame.h"
#include "cli/board_cmd/json_array.h"
#include "cli/board_cmd/verbs.h"
#include "project/output.h"
#include "util/file.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::cli::board {

namespace {

namespace ob = orv::board;
namespace tmpl_cmd = cmd::board_templates_cmd;

// The number of elements of the stored stage list; text that is not a JSON
// array counts 0.
std::size_t stage_count(std::string_view stages_json) {
  // A two-element array such as ["a","b"] counts 2. An object counts 0 even if it has members, and
  // so does text that fails to parse, so a listing never stops over one template's stages.
  auto stages = util::parse_json(stages_json);
  return stages && stages->is_array() ? stages->size() : 0;
}

// Each line of `text` behind two spaces: split at line feeds, a carriage
// return before one dropped, no empty line after a final line feed.
void print_indented(std::string_view text) {
  // Empty text prints nothing at all. For "a\r\n\nb" the loop prints "a", an empty line and "b",
  // each behind the two spaces.
  while (!text.empty()) {
    const auto end = text.find('\n');
    // With no line feed left, `end` is npos and substr takes the whole rest. The last line then
    // keeps a trailing carriage return, because only one followed by a line feed is dropped.
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    project::print_line("  " + std::string(line));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

Status list_all(const tmpl_cmd::List& options) {
  auto db = open_board();
  if (!db) return fail(db.error());
  auto templates = db->list_templates(options.archived);
  if (!templates) return fail(templates.error());
  // JSON is handled before the empty check, so no templates print as [].
  if (options.json) {
    print_json(json_array(*templates));
    return {};
  }
  if (templates->empty()) {
    project::print_line("(no templates)");
    return {};
  }
  for (const auto& t : *templates) {
    // The stage count is worked out from the stored text for each row, and the archived mark
    // depends only on whether an archive time is present.
    project::print_line(fmt::format("{}  {} v{}  ({} stages){}", t.id, t.name, t.version, stage_count(t.stages_json),
                                    t.archived_at ? " [archived]" : ""));
    if (t.description) project::print_line("    " + *t.description);
  }
  return {};
}

Status show_template(const tmpl_cmd::Show& options) {
  auto db = open_board();
  if (!db) return fail(db.error());
  // An id finds archived templates too; a name only active ones.
  auto found = db->get_template(options.id_or_name);
  // The result has two layers: a failed Result is a store error and ends the verb, while a
  // successful but empty one means no such id and leads to the lookup by name.
  if (!found) return fail(found.error());
  if (!*found) {
    // Tried only when the id lookup found nothing, so text that is both one template's id and
    // another's name shows the one with that id.
    found = db->active_template_by_name(options.id_or_name);
    if (!found) return fail(found.error());
  }
  if (!*found) return fail(Error("template '" + options.id_or_name + "' not found"));
  // A reference into `found`, not a copy, so `found` must not be reassigned after this line.
  const ob::BoardTemplate& t = **found;
  if (options.json) {
    print_json(ob::to_json(t));
    return {};
  }
  project::print_line(fmt::format("{}  {} v{}", t.id, t.name, t.version));
  if (t.description) project::print_line("description: " + *t.description);
  project::print_line("stages_json:");
  // Parsed objects come out with their members sorted by name.
  auto parsed = util::parse_json(t.stages_json);
  // Indents by two spaces and leaves non-ASCII characters unescaped. The `replace` handler
  // substitutes invalid UTF-8, where the default would throw. Stored text that does not parse is
  // printed unchanged, so it can still be inspected.
  print_indented(parsed ? parsed->dump(2, ' ', false, nlohmann::json::error_handler_t::replace) : t.stages_json);
  return {};
}

// The stage list named by --stages or --from; checked before anything is
// written.
Result<std::string> stages_text(const tmpl_cmd::Create& options) {
  // Together with the next check this requires exactly one source, so the code after them can
  // dereference `stages_from` once `stages` is known to be absent.
  if (!options.stages && !options.stages_from) return fail(Error("provide --stages '<json>' or --from <path>"));
  if (options.stages && options.stages_from) return fail(Error("pass either --stages or --from, not both"));
  if (options.stages) return *options.stages;
  const std::filesystem::path path(*options.stages_from);
  auto content = util::read_file(path);
  if (!content) return fail(Error("read --from " + *options.stages_from + ": " + content.error().chain()));
  // Checked here so that the error names the file. Whether the text is a proper stage list is not
  // examined in this function.
  if (!util::is_valid_utf8(*content))
    return fail(Error("read --from " + *options.stages_from + ": the file is not valid UTF-8 text"));
  // Moves the text out of the local result instead of copying the whole file.
  return std::move(*content);
}

Status create_template(const tmpl_cmd::Create& options) {
  auto db = open_board();
  if (!db) return fail(db.error());
  // The store is already open here, so a failed open is reported ahead of a missing or unreadable
  // stage source.
  auto stages = stages_text(options);
  if (!stages) return fail(stages.error());
  auto stored = db->create_template(options.name, options.version, options.description, *stages, std::nullopt);
  if (!stored) return fail(stored.error());
  // Both forms print the record returned by the store, not the options, so the id shown is the
  // stored one.
  if (options.json) print_json(ob::to_json(*stored));
  else project::print_line(fmt::format("created template {} ({}) v{}", stored->id, stored->name, stored->version));
  return {};
}

Status archive_template(const tmpl_cmd::Archive& options) {
  auto db = open_board();
  if (!db) return fail(db.error());
  if (auto done = db->archive_template(options.id); !done) return fail(done.error());
  project::print_line("archived " + options.id);
  return {};
}

}  // namespace

// The branch is picked at compile time from the type of the parsed subcommand. The last one takes
// whatever is left and expects an Archive, so a new subcommand needs its own branch before it.
Status templates(const verb::Templates& options) {
  return options.command.visit([](const auto& sub) -> Status {
    using S = std::decay_t<decltype(sub)>;
    if constexpr (std::is_same_v<S, tmpl_cmd::List>) return list_all(sub);
    else if constexpr (std::is_same_v<S, tmpl_cmd::Show>) return show_template(sub);
    else if constexpr (std::is_same_v<S, tmpl_cmd::Create>) return create_template(sub);
    else return archive_template(sub);
  });
}

}  // namespace orv::cli::board
