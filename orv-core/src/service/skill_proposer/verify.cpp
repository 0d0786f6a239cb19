// Verification of a skill's workflow; see verify.h.
#include "skill_proposer/verify.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "db/database.h"
#include "db/skills.h"
#include "mcp_call/tool_call.h"
#include "project/paths.h"
#include "skill_proposer/action_checks.h"
#include "skill_proposer/time_rules.h"
#include "skills_registry/skills_folder.h"
#include "util/env.h"
#include "util/file.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::skill_proposer {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Loads a skill's actions JSON, gathers every problem found as a line of text in one issues list,
// and takes an empty list as a pass. The checks append in a fixed order: stopping points and
// steps, server and tool pairs, graph, catalogue, variables. The live run comes last and only if
// the list is still empty, and its failures join the same list. The verdict is then stored and
// audited before anything is printed, so a sink that fails does not lose it.
constexpr std::string_view kNoActions =
    "no actions found (no actions.json sidecar and no inline AGENT_ACTIONS)";
// Matched exactly and in this case, so {{topic}} is unresolved. variable_issues strips _NAIVE
// endings before the lookup, which is why {{TODAY_START_NAIVE}} needs no entry of its own.
constexpr std::string_view kBuiltInVars[] = {"i",         "TOPIC",       "TODAY",    "TODAY_START",
                                             "TODAY_END", "NOW",         "NOW_NAIVE"};

// With the replace handler, invalid UTF-8 in a string is written as U+FFFD; the default handler
// would throw in the middle of a verification.
std::string compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The member when it is present and of the wanted type, else nothing.
const json* member(const json& value, const char* key, json::value_t type) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  // A value of the wrong type counts as absent. The tag must match exactly, and nlohmann has
  // separate tags for signed and unsigned integers, so min_success is read without this helper.
  // The returned pointer refers into the document and lives only as long as it does.
  if (it == value.end() || it->type() != type) return nullptr;
  return &*it;
}

// An empty string is still returned as present; only a missing or non-string member gives null.
const std::string* text(const json& value, const char* key) {
  const json* found = member(value, key, json::value_t::string);
  return found ? &found->get_ref<const std::string&>() : nullptr;
}

const json* array(const json& value, const char* key) {
  return member(value, key, json::value_t::array);
}

bool is_join(const json& step) {
  const auto* kind = text(step, "kind");
  return kind && *kind == "join";
}

// The actions text of the skill whose SKILL.md is `skill_file`: its folder's
// actions.json when that exists (even when it then cannot be read), else the
// inline AGENT_ACTIONS comment of the SKILL.md itself.
std::optional<std::string> actions_text(const fs::path& skill_file) {
  const fs::path sidecar = skill_file.parent_path() / "actions.json";
  std::error_code ec;
  const fs::file_status sidecar_status = fs::status(sidecar, ec);
  // A status error, like a missing file, falls through to SKILL.md. A folder named actions.json
  // does exist, so its failed read returns nothing and the inline block stays hidden.
  if (!ec && sidecar_status.type() != fs::file_type::not_found) {
    auto read = util::read_file(sidecar);
    if (!read) return std::nullopt;
    return std::move(*read);
  }
  auto body = util::read_file(skill_file);
  if (!body) return std::nullopt;
  const std::string_view all = *body;
  // The marker counts only where it opens a comment, so a skill's text that
  // merely names it (a learned draft quotes the person's ask) is not read.
  std::size_t marker = std::string_view::npos;
  // Comments without the marker are passed over, so the block may follow other comments in the
  // file.
  for (std::size_t open = all.find("<!--"); open != std::string_view::npos;
       open = all.find("<!--", open + 4)) {
    // Line breaks may stand between the comment opening and the marker. The cast matters because
    // isspace is undefined for negative values, which the bytes of UTF-8 text can be where char is
    // signed.
    std::size_t at = open + 4;
    while (at < all.size() && std::isspace(static_cast<unsigned char>(all[at]))) ++at;
    if (all.substr(at).starts_with("AGENT_ACTIONS")) {
      marker = at;
      break;
    }
  }
  if (marker == std::string_view::npos) return std::nullopt;
  // Text between the marker and the first colon is ignored.
  const auto colon = all.find(':', marker);
  if (colon == std::string_view::npos) return std::nullopt;
  // The first "-->" after the colon ends the block, even inside a JSON string, so inline actions
  // cannot contain that sequence.
  const auto close = all.find("-->", colon + 1);
  if (close == std::string_view::npos) return std::nullopt;
  // Copied, because the view points into body, which ends with this function. With the colon at 18
  // and the close at 30, the block is the 11 characters from 19 to 29.
  return std::string(util::trim(all.substr(colon + 1, close - colon - 1)));
}

// The parallel groups and joins of the steps: branches that cannot be
// addressed, dependencies and join names that point nowhere, joins that
// watch part of a group or ask for more successes than they name, and
// groups no join counts.
std::vector<std::string> graph_issues(std::span<const json> steps) {
  std::vector<std::string> issues;
  // Filled before any reference is checked, so a step may depend on or join steps that come later
  // in the list. Ids of joins count as well.
  std::set<std::string> ids;
  for (const json& step : steps)
    if (const auto* id = text(step, "id")) ids.insert(*id);

  // The ordered map makes the group issues come out in byte order of the group names, whatever the
  // step order; the branches of a group keep step order.
  std::map<std::string, std::vector<std::string>> groups;
  for (const json& step : steps) {
    const auto* group = text(step, "parallel_group");
    if (!group) continue;
    if (is_join(step)) {
      issues.push_back(fmt::format(
          "join step must not itself carry parallel_group '{}' — a barrier is not a branch", *group));
    } else if (const auto* id = text(step, "id")) {
      groups[*group].push_back(*id);
    } else {
      // The step is not added to the group. A group made up only of such steps has no entry, so it
      // gets this issue but not the one about a lacking join.
      issues.push_back(fmt::format(
          "step in parallel_group '{}' has no id — a join cannot name a branch it cannot address",
          *group));
    }
  }

  for (const json& step : steps) {
    if (const json* deps = array(step, "depends_on")) {
      // Entries that are not strings are skipped: ["a", 3, "c"] checks a and c.
      for (const json& dep : *deps)
        if (dep.is_string() && !ids.contains(dep.get_ref<const std::string&>()))
          issues.push_back(fmt::format("depends_on references unknown step id '{}'",
                                       dep.get_ref<const std::string&>()));
    }
    if (!is_join(step)) continue;
    const auto* id = text(step, "id");
    // The fallback serves the messages only; it is not added to the known ids.
    const std::string join = id ? *id : "join";
    const json* in = array(step, "in");
    // An in of another type counts as missing. Without names the remaining join rules have nothing
    // to compare with, so the step is left here, as it is for an empty list.
    if (!in) {
      issues.push_back(fmt::format("join '{}' has no in[] — nothing to count", join));
      continue;
    }
    std::vector<std::string> names;
    for (const json& name : *in)
      if (name.is_string()) names.push_back(name.get<std::string>());
    // Also reached when in has entries but none is a string, as with [1,2].
    if (names.empty()) {
      issues.push_back(fmt::format("join '{}' has an empty in[] — nothing to count", join));
      continue;
    }
    for (const auto& name : names)
      if (!ids.contains(name))
        issues.push_back(fmt::format("join '{}' names unknown step '{}'", join, name));
    const std::set<std::string> named(names.begin(), names.end());
    for (const auto& [group, members] : groups) {
      std::vector<std::string> omitted;
      for (const auto& m : members)
        if (!named.contains(m)) omitted.push_back(m);
      // Nothing omitted means full cover, and everything omitted means the join is about other
      // groups; only the cases between are reported. For a group of a, b and c, a join on a alone
      // omits 2 of 3.
      if (omitted.empty() || omitted.size() == members.size()) continue;
      issues.push_back(fmt::format(
          "join '{}' covers group '{}' but omits {} of its {} branches ({}) — the count it "
          "reports would look complete while a branch went unwatched",
          join, group, omitted.size(), members.size(), fmt::join(omitted, ", ")));
    }
    if (const auto it = step.find("min_success"); it != step.end()) {
      // Negative, fractional and non-numeric values are ignored. The sign has to be tested before
      // the unsigned read below, where -1 would turn into a huge count and be reported as
      // unsatisfiable.
      const bool whole = it->is_number_unsigned() ||
                         (it->is_number_integer() && it->get<std::int64_t>() >= 0);
      if (whole && it->get<std::uint64_t>() > names.size())
        issues.push_back(
            fmt::format("join '{}' needs {} successes but only names {} branches — unsatisfiable",
                        join, it->get<std::uint64_t>(), names.size()));
    }
    // A join without a mode is accepted.
    if (const auto* mode = text(step, "mode"); mode && *mode != "all_settled")
      issues.push_back(
          fmt::format("join '{}' mode '{}' is not supported yet (only all_settled)", join, *mode));
  }

  for (const auto& [group, members] : groups) {
    // One named branch is enough to count as covered, since a join that leaves out part of the
    // group has already been reported above.
    const bool covered = std::any_of(steps.begin(), steps.end(), [&](const json& step) {
      if (!is_join(step)) return false;
      const json* in = array(step, "in");
      if (!in) return false;
      return std::any_of(in->begin(), in->end(), [&](const json& name) {
        return name.is_string() &&
               std::find(members.begin(), members.end(), name.get_ref<const std::string&>()) !=
                   members.end();
      });
    });
    if (!covered)
      issues.push_back(fmt::format(
          "parallel_group '{}' has no join — its branch failures would never be counted or "
          "reported",
          group));
  }
  return issues;
}

// One issue per {{reference}} in a step's arguments that nothing defines.
void variable_issues(const json& doc, std::span<const json> steps,
                     std::vector<std::string>& issues) {
  // Names are gathered from the whole document first, so a reference may stand in a step before
  // the one that defines it.
  std::vector<std::string> defined(std::begin(kBuiltInVars), std::end(kBuiltInVars));
  for (const json& step : steps) step_defined_names(step, defined);
  if (const json* points = array(doc, "stopping_points")) {
    for (const json& point : *points) {
      step_defined_names(point, defined);
      // Iterating a JSON object yields its values, here the options themselves. Options given as
      // an array define nothing.
      if (const json* options = member(point, "options", json::value_t::object))
        for (const json& option : *options) step_defined_names(option, defined);
    }
  }
  const std::set<std::string> known(defined.begin(), defined.end());
  for (const json& step : steps) {
    if (!step.is_object()) continue;
    const auto args = step.find("args");
    if (args == step.end()) continue;
    // Scanning the serialized text reaches references at any depth of nested arrays and objects
    // without walking them.
    const std::string body = compact(*args);
    std::size_t at = 0;
    while (true) {
      const auto open = body.find("{{", at);
      if (open == std::string::npos) break;
      const auto close = body.find("}}", open + 2);
      // An unclosed reference ends the scan of this step's arguments; the next step is still
      // scanned.
      if (close == std::string::npos) break;
      // Spaces go first, then each _NAIVE ending: "{{ E_NAIVE_NAIVE }}" is looked up as E.
      std::string_view ref = util::trim(std::string_view(body).substr(open + 2, close - open - 2));
      while (ref.ends_with("_NAIVE")) ref.remove_suffix(6);
      // Each occurrence is reported, so {{X}} used twice gives two issues. The five braces on each
      // side in the format string print as two around the name.
      if (!known.contains(std::string(ref)))
        issues.push_back(fmt::format("unresolved variable {{{{{}}}}} in step args", ref));
      at = close + 2;
    }
  }
}

// One run of a read-only step through the program's own `call`: nothing on
// success, else the failure text.
std::optional<std::string> probe_step(const ProbeOptions& probe, const std::string& server,
                                      const std::string& tool, const std::string& args) {
  const fs::path program = probe.program ? *probe.program : project::resolve_self_executable();
  mcp_call::ToolCallOptions options;
  options.time_limit_secs = probe.limit_secs;
  auto ran = mcp_call::run_tool_call(program, project::cwd_or_dot(), server, tool, args, options);
  if (!ran) return std::string("spawn orv-core call");
  // Tested before success so that the message names the time limit and not an exit status.
  if (ran->timed_out) return fmt::format("timed out after {}s", ran->limit_secs);
  if (!ran->success) {
    const std::string err = util::to_valid_utf8(ran->err);
    // A child ended by a signal reads as "exit signal 9: ...", a normal failure as "exit 1: ...".
    const std::string status =
        ran->signal != 0 ? fmt::format("signal {}", ran->signal) : std::to_string(ran->exit_code);
    return fmt::format("exit {}: {}", status, util::trim(err));
  }
  const std::string out = util::to_valid_utf8(ran->out);
  const std::string lowered = util::ascii_lower(out);
  // A zero exit is not enough. The output is searched as text in any letter case, so "error:" or a
  // quoted "error" anywhere in it makes the step fail.
  if (lowered.find("\"error\"") == std::string::npos && lowered.find("error:") == std::string::npos)
    return std::nullopt;
  std::string_view rest = out;
  while (!rest.empty()) {
    // The first line that is not blank becomes the message, taken from the output in its own
    // letter case.
    const std::string_view line = util::trim(util::next_line(rest));
    if (!line.empty()) return std::string(line);
  }
  return std::string("tool returned an error");
}

// The live checks of the steps, in step order; a failure also joins the
// issues.
std::vector<json> live_probe(std::span<const json> steps, const ProbeOptions& probe,
                             std::vector<std::string>& issues) {
  std::vector<json> checks;
  for (const json& step : steps) {
    const auto* server_text = text(step, "server");
    const auto* tool_text = text(step, "tool");
    const std::string server = server_text ? *server_text : "";
    const std::string tool = tool_text ? *tool_text : "";
    const auto args = step.is_object() ? step.find("args") : step.end();
    // A step without args is called with an empty object.
    const std::string args_text = step.is_object() && args != step.end() ? compact(*args) : "{}";
    json entry = {{"step", fmt::format("{}.{}", server, tool)}};
    // Tested first, so a tool that is not read-only is never started, whatever its arguments. A
    // prompt step has an empty tool name and is skipped here too, listed as ".".
    if (!is_read_only_tool(tool)) {
      entry["live"] = "skipped (mutating/ambiguous)";
    } else if (args_text.find("{{") != std::string::npos) {
      // Nothing is substituted at this point, so even a built-in such as {{TOPIC}} would reach the
      // tool as literal text.
      entry["live"] = "skipped (unresolved template)";
    } else if (auto failure = probe_step(probe, server, tool, args_text)) {
      issues.push_back(
          fmt::format("live read-only check failed for {}.{}: {}", server, tool, *failure));
      entry["live_error"] = std::move(*failure);
    } else {
      entry["live"] = "ok";
    }
    // Skipped steps get an entry as well, so the total in the report counts all steps: two skipped
    // ones read 0/2.
    checks.push_back(std::move(entry));
  }
  return checks;
}

}  // namespace

Status verify_skill(db::Database& db, std::string_view name, const skills_registry::TextSink& out,
                    const ProbeOptions& probe) {
  auto row = db.skill_lifecycle(name);
  if (!row) return fail(row.error());
  // Returns before anything is stored, so an unknown name leaves no audit row.
  if (!*row) return skills_registry::write_line(
                 out, fmt::format("No skill named '{}' in skills_registry.", name));
  const db::SkillLifecycleRow& skill = **row;

  fs::path skill_file = skill.file_path;
  if (skill_file.is_relative()) skill_file = skills_registry::skills_dir() / skill_file;

  std::vector<std::string> issues;
  std::vector<json> checks;
  const auto actions = actions_text(skill_file);
  // The empty Result only fills the place when there are no actions; the branches below test
  // actions first and do not look at it then.
  const auto parsed = actions ? util::parse_json(*actions) : Result<json>();
  if (!actions) {
    issues.emplace_back(kNoActions);
  } else if (!parsed) {
    issues.push_back(fmt::format("actions JSON does not parse: {}", parsed.error().message()));
  } else if (!parsed->is_object()) {
    issues.emplace_back("actions is not a JSON object");
  } else {
    const json& doc = *parsed;
    const json* points = array(doc, "stopping_points");
    if (!points || points->empty())
      issues.emplace_back("actions has no stopping_points (schema requires >=1)");
    const std::vector<json> steps = collect_action_steps(doc);
    if (steps.empty()) issues.emplace_back("actions defines no executable steps");
    // Besides returning the pairs for the catalogue check, this appends an issue for each step
    // that lacks a server or tool.
    const std::vector<std::string> pairs = step_server_tools(steps, issues);
    for (auto& issue : graph_issues(steps)) issues.push_back(std::move(issue));
    for (auto& issue : check_required_servers(db, pairs)) issues.push_back(std::move(issue));
    variable_issues(doc, steps, issues);
    // Only the exact value "1" switches the probe on; "true" does not.
    if (issues.empty() && env::get("ORV_SKILL_VERIFY_LIVE") == "1")
      checks = live_probe(steps, probe, issues);
  }

  // Taken after the probe, so a failed live check turns the verdict into a fail.
  const bool pass = issues.empty();
  const json record = {{"status", pass ? "pass" : "fail"},
                       {"issues", issues},
                       {"lifecycle_state", skill.lifecycle_state},
                       {"live_checks", checks}};
  const std::string report = compact(record);
  if (auto stored = db.set_verify_status(name, pass ? "pass" : "fail", report); !stored)
    return stored;
  // Both states are the current one, because verifying does not move a skill through its
  // lifecycle. The audit detail is the same text as the stored report.
  if (auto audited = db.append_skill_audit(name, skill.lifecycle_state, skill.lifecycle_state,
                                           "user:cli", "verify", report);
      !audited)
    return audited;

  if (pass) {
    if (auto s = skills_registry::write_line(
            out, fmt::format("✅ verify PASS — '{}': all steps resolve to real catalog tools, no "
                             "unresolved vars.",
                             name));
        !s)
      return s;
    // Empty unless the probe ran, so the line is left out of an ordinary pass.
    if (!checks.empty()) {
      if (auto s = skills_registry::write_line(
              out, fmt::format("   live read-only checks: {}/{} executed clean (mutating/templated "
                               "steps skipped).",
                               count_live_ok(checks), checks.size()));
          !s)
        return s;
    }
    if (skill.lifecycle_state == "draft")
      return skills_registry::write_line(
          out, fmt::format("   next: `orv-core skill promote {}` to make it routable.", name));
    return {};
  }
  if (auto s = skills_registry::write_line(out, fmt::format("❌ verify FAIL — '{}':", name)); !s)
    return s;
  for (const auto& issue : issues)
    if (auto s = skills_registry::write_line(out, fmt::format("   - {}", issue)); !s) return s;
  // The issues are returned as the error too, after printing. If a write fails first, that error
  // is returned instead, with the verdict already stored.
  return fail(fmt::format("verify FAIL for '{}': {}", name, fmt::join(issues, "; ")));
}

}  // namespace orv::skill_proposer
