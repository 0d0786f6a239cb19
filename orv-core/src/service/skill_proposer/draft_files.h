// The files of a learned draft under skills/autonomous/<name>/: the actions
// document as the text of its inline AGENT_ACTIONS comment, and SKILL.md
// (and actions.json) put in place whole, with the registry row taken back
// when they cannot be written.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::skill_proposer {

struct TrajectoryStep;

// Whether the MCP catalogue serves a recorded step: its server is
// registered and the tool, byte for byte, is one of its enabled tools. A
// failed lookup counts as not served. Each server is looked up once.
class DraftCatalogue {
 public:
  explicit DraftCatalogue(db::Database& db) : db_(db) {}
  bool serves(const TrajectoryStep& step);

 private:
  db::Database& db_;
  std::map<std::string, std::set<std::string>> tools_;
};

// The front matter of a learned draft: name and description written so they
// read back as the same texts, the required servers double-quoted.
std::string draft_front_matter(std::string_view name, std::string_view description,
                               std::span<const std::string> servers);

// A recorded text for the draft's visible body: "<!--" and "-->" written
// "&lt;!--" and "--&gt;", so an ask can neither open an actions comment of
// its own nor close one.
std::string body_text(std::string_view text);

// `doc` as compact JSON for an AGENT_ACTIONS comment: every ">" (only ever
// inside a string there) written "\u003e", so no recorded value can close
// the comment. Parses back to `doc`.
std::string actions_comment_json(const nlohmann::json& doc);

// Writes skills_dir()/autonomous/<name>/SKILL.md (and actions.json when
// given), each through a temporary file and a rename. On any failure the
// draft row of `name` is forgotten (Database::forget_skill_draft) and the
// error is returned under "create skills/autonomous/<name> dir",
// "write SKILL.md" or "write actions.json".
Status write_draft_files(db::Database& db, std::string_view name, std::string_view skill_md,
                         const std::optional<std::string>& actions_json);

}  // namespace orv::skill_proposer
