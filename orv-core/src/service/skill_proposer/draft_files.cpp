// The inline actions text of a draft and the write of its folder.
#include "skill_proposer/draft_files.h"

#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "db/database.h"
#include "db/servers.h"
#include "records/mcp_catalogue.h"
#include "skill_proposer/trajectories.h"
#include "skills_registry/frontmatter_writer.h"
#include "skills_registry/skills_folder.h"
#include "util/atomic_write.h"
#include "util/json_instances.h"

namespace orv::skill_proposer {

namespace {

// The row this call's caller inserted goes again; the write's error is what
// the caller hears about, so a failure to forget is not reported over it.
Error undo_registration(db::Database& db, std::string_view name, Error error) {
  (void)db.forget_skill_draft(name);
  return error;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
}

}  // namespace

bool DraftCatalogue::serves(const TrajectoryStep& step) {
  auto found = tools_.find(step.server);
  if (found == tools_.end()) {
    std::set<std::string> names;
    if (auto row = db_.get_server(step.server); row && *row)
      if (auto tools = db_.list_enabled_server_tools(step.server))
        for (const auto& tool : *tools) names.insert(tool.name);
    found = tools_.emplace(step.server, std::move(names)).first;
  }
  return found->second.contains(step.tool);
}

std::string draft_front_matter(std::string_view name, std::string_view description,
                               std::span<const std::string> servers) {
  std::vector<std::string> quoted;
  for (const auto& server : servers) quoted.push_back(skills_registry::yaml_double_quoted(server));
  return fmt::format(
      "---\nname: {}\ndescription: {}\nversion: 0.1.0\nkind: workflow\nrequired_tools: [{}]\n"
      "trigger_phrases: []\nstopping_points: optional\nactions: inline\nimported_from:\n"
      "  source: autonomous\nmetadata:\n  orv:\n    origin: autonomous\n"
      "    lifecycle_state: draft\n---\n",
      skills_registry::yaml_block_value(name), skills_registry::yaml_block_value(description),
      fmt::join(quoted, ", "));
}

std::string body_text(std::string_view text) {
  std::string out(text);
  replace_all(out, "<!--", "&lt;!--");
  replace_all(out, "-->", "--&gt;");
  return out;
}

std::string actions_comment_json(const nlohmann::json& doc) {
  // Compact JSON has no ">" outside strings, so every one is inside a key or
  // a value and its escape reads back as the same character.
  const std::string compact = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(compact.size());
  for (const char c : compact) {
    if (c == '>')
      out += "\\u003e";
    else
      out += c;
  }
  return out;
}

Status write_draft_files(db::Database& db, std::string_view name, std::string_view skill_md,
                         const std::optional<std::string>& actions_json) {
  const std::string name_text(name);
  const auto folder = skills_registry::skills_dir() / "autonomous" / name_text;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!ec && !std::filesystem::is_directory(folder, ec) && !ec)
    ec = std::make_error_code(std::errc::not_a_directory);
  if (ec)
    return fail(undo_registration(
        db, name,
        Error(ec.message()).context("create skills/autonomous/" + name_text + " dir")));

  const auto skill_file = folder / "SKILL.md";
  if (auto written = util::write_file_atomically(skill_file, skill_md); !written)
    return fail(undo_registration(db, name, written.error().context("write SKILL.md")));
  if (actions_json) {
    if (auto written = util::write_file_atomically(folder / "actions.json", *actions_json);
        !written) {
      // A SKILL.md without its row would be picked up as a half draft.
      std::filesystem::remove(skill_file, ec);
      return fail(undo_registration(db, name, written.error().context("write actions.json")));
    }
  }
  return {};
}

}  // namespace orv::skill_proposer
