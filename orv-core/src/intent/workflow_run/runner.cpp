// The workflow runner: steps, loops, captures, groups and joins.
#include "workflow_run/runner.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <utility>

#include "connection_pool/pool.h"
#include "graph_group/group_spec.h"
#include "project/output.h"
#include "project/project_root.h"
#include "util/json.h"
#include "util/text.h"
#include "workflow/templates.h"
#include "workflow_run/group_run.h"
#include "workflow_run/tool_step.h"

namespace orv::workflow {
namespace {

using json = nlohmann::json;
namespace gg = ::orv::graph_group;

// Bounds the preview of a captured value on the progress line; the variable itself receives the
// whole value.
constexpr std::size_t kPreviewBytes = 80;

void note(std::string_view line) { project::print_error_text(std::string(line) + "\n"); }

// A text member of a step object; any other kind counts as absent.
std::optional<std::string> text_of(const json& step, std::string_view key) {
  if (!step.is_object()) return std::nullopt;
  const auto it = step.find(key);
  if (it == step.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::uint64_t> unsigned_of(const json& step, std::string_view key) {
  if (!step.is_object()) return std::nullopt;
  const auto it = step.find(key);
  // Steps built in code hold signed integers; read ones, unsigned.
  if (it == step.end() || !it->is_number_integer()) return std::nullopt;
  // The unsigned kind is read first because a value above the signed 64-bit maximum would come out
  // negative through the signed read below and be dropped.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const auto value = it->get<std::int64_t>();
  if (value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

// A member that is present and not null.
const json* member(const json& step, std::string_view key) {
  if (!step.is_object()) return nullptr;
  const auto it = step.find(key);
  if (it == step.end() || it->is_null()) return nullptr;
  // The pointer leads into `step` itself, so it holds only while that object lives unchanged.
  return &*it;
}

bool is_join(const json& step) { return text_of(step, "kind") == "join"; }
// Both names must be text. `run_tool_step` dereferences them without a test of its own, so a step
// has to pass here first.
bool has_call(const json& step) { return text_of(step, "server") && text_of(step, "tool"); }

// The step's capture entries (variable, path); those whose path is not text
// are passed over.
std::vector<std::pair<std::string, std::string>> captures_of(const json& step) {
  std::vector<std::pair<std::string, std::string>> out;
  const json* capture = member(step, "capture");
  if (!capture || !capture->is_object()) return out;
  // A JSON object iterates in key order, so captures run by variable name and not as written. With
  // GOT and NOPE both empty, GOT is the one named when the run stops.
  for (const auto& [name, path] : capture->items())
    if (path.is_string()) out.emplace_back(name, path.get<std::string>());
  return out;
}

// Drafted steps carry "stop_if_empty": true beside their captures.
bool stops_if_empty(const json& step) {
  const json* flag = member(step, "stop_if_empty");
  // The text "true" or the number 1 does not count as the flag. Requiring at least one capture is
  // what lets `run_tool_step` take `captures.front()` after a failed call.
  return flag && flag->is_boolean() && flag->get<bool>() && !captures_of(step).empty();
}

// The replace handler puts a substitute character where a tool's text is not valid UTF-8; the
// default handler would throw in the middle of a run.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Names the run after the clock in nanoseconds, with a time before the epoch clamped to 0. One id
// serves the whole run, so the records of its groups share it.
std::string new_run_id() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return fmt::format("run_{}", ns < 0 ? 0 : ns);
}

// The state of one run. Tool steps and groups append to `results_`, which also feeds the LLM
// context of later steps; groups leave their branches in `outcomes_`, where joins look them up. An
// object is good for a single `go()`, which moves the results out.
class Run {
 public:
  Run(db::Database& db, connection_pool::ConnectionPool& pool, const WorkflowOption& option, Variables& variables)
      : db_(db), pool_(pool), option_(option), variables_(variables), root_(project::resolve_project_root()),
        run_id_(new_run_id()) {}

  std::vector<StepResult> go() {
    const auto& steps = option_.steps;
    for (std::size_t position = 0; position < steps.size(); ++position) {
      const json& step = steps[position];
      bool go_on = true;
      // The group test comes first, so a join that carries `parallel_group` is passed over, not
      // judged. For the list a(fan), plain, b(fan), the whole group runs at a's place, then plain
      // runs, and b is skipped because its group is already marked as run.
      if (const auto group = text_of(step, "parallel_group")) {
        if (is_join(step) || groups_run_.contains(*group)) continue;
        go_on = run_group(*group);
      } else if (is_join(step)) {
        go_on = judge_join(step, position);
      } else if (has_call(step)) {
        go_on = run_tool_step(step, position);
      } else {
        note(fmt::format("[Workflow] skipping step {} — no server/tool and no recognised kind",
                         step_label(step, position)));
      }
      if (!go_on) break;
    }
    return std::move(results_);
  }

 private:
  // A capture of a "stop_if_empty" step found nothing: the run ends after
  // the step, so no later step sends a placeholder as written.
  void say_stopping(const std::string& server, const std::string& tool, const std::string& variable) {
    note(fmt::format("[Workflow] {}::{} found nothing for {} — stopping", server, tool, variable));
  }

  // Runs one step lap by lap: expand the arguments, call, capture, record. Since captures go
  // straight into the shared variables, a later lap can use what an earlier one found. Returning
  // false ends the whole run, not just this loop.
  bool run_tool_step(const json& step, std::size_t position) {
    const std::string server = *text_of(step, "server");
    const std::string tool = *text_of(step, "tool");
    const json* loop = member(step, "loop");
    std::uint64_t laps = 1;
    if (loop) {
      // The count is fixed before the first lap, so a capture made inside the loop cannot change
      // it. "{{LAPS}}" with LAPS set to 3 gives three laps.
      const json expanded = expand_template(*loop, variables_);
      laps = loop_count(&expanded);
    }
    const auto captures = captures_of(step);
    const bool stop_if_empty = stops_if_empty(step);
    // Gives `args` something to point at when the step has none; the tool is then called with null
    // arguments, and the object-only work below is skipped.
    static const json kNull;
    const json* args = step.is_object() && step.contains("args") ? &step["args"] : &kNull;

    for (std::uint64_t i = 1; i <= laps; ++i) {
      // Set before the expansion, so "lap {{i}}" becomes "lap 2" on the second lap. The last
      // number stays in the variables after the step; with zero laps the old value is left alone.
      variables_["i"] = std::to_string(i);
      // Expanded afresh from the step's own arguments each lap, because `i` and captured values
      // may have changed since the last one.
      json call_args = expand_template(*args, variables_);
      if (call_args.is_object()) {
        // LLM members come after plain expansion, so their prompts already hold the variables'
        // values, and the context is built from the results gathered so far.
        apply_llm_templates(call_args, llm_context(results_), variables_);
        // With a loop of 3, laps 1 and 2 send the member as written and lap 3 sends false, which
        // tells the tool that the chain of thought ends. A step without a loop keeps its own
        // value, and a missing member is not added.
        if (loop && i == laps && call_args.contains("nextThoughtNeeded")) call_args["nextThoughtNeeded"] = false;
      }
      note(fmt::format("[Workflow] step {}.{}: {}::{}", position, i, server, tool));
      auto answer = call_step_tool(db_, pool_, server, tool, std::move(call_args), root_);
      if (!answer) {
        note(fmt::format("[Workflow] {}::{} FAILED: {}", server, tool, answer.error()));
        // A failure takes its place in the results as an error object with duration 0, so it still
        // shows up in later LLM context.
        results_.push_back(StepResult{server, tool, json{{"error", answer.error()}}, 0});
        // A failed call leaves every capture unfilled, so a marked step stops here too; the first
        // variable by name stands for them all. Other steps go on to their next lap.
        if (stop_if_empty) {
          say_stopping(server, tool, captures.front().first);
          return false;
        }
        continue;
      }
      // Remembers the first capture of this lap that found nothing. The remaining captures are
      // still tried, and the decision to stop waits until the result has been recorded.
      std::optional<std::string> empty_capture;
      if (!captures.empty()) {
        const std::string text = compact(answer->result);
        for (const auto& [variable, path] : captures) {
          auto value = extract_capture(text, path);
          if (!value) {
            note(fmt::format("[Workflow] FAILED to capture {} from \"{}\"", variable, path));
            // The variable is not touched, so it keeps a value from an earlier lap or step if it
            // had one.
            if (!empty_capture) empty_capture = variable;
            continue;
          }
          note(fmt::format("[Workflow] captured {} = {}", variable, util::utf8_prefix(*value, kPreviewBytes)));
          // An empty text is stored like any other value, yet it also counts as finding nothing
          // for a marked step.
          if (value->empty() && !empty_capture) empty_capture = variable;
          variables_[variable] = std::move(*value);
        }
      }
      // This has to follow the captures, which read the result that is moved away here, and
      // precede the stop test, so that the stopping step is still in the list.
      results_.push_back(StepResult{server, tool, std::move(answer->result), answer->elapsed_ms});
      if (stop_if_empty && empty_capture) {
        say_stopping(server, tool, *empty_capture);
        return false;
      }
    }
    return true;
  }

  // Runs all members of a group as one fan and handles their answers in the order of the returned
  // branches. A group that fails as a whole lets the run go on; only an empty capture of a marked
  // step returns false.
  bool run_group(const std::string& name) {
    // Marked before the fan starts, so later members are skipped even when the group fails; it is
    // not tried again.
    groups_run_.insert(name);
    std::vector<std::pair<std::size_t, const json*>> members;
    // The whole list is searched, so members that stand after unrelated steps join in as well.
    // Each keeps its position in the full list, which its label may depend on.
    for (std::size_t p = 0; p < option_.steps.size(); ++p) {
      const json& step = option_.steps[p];
      if (text_of(step, "parallel_group") == name && !is_join(step) && has_call(step))
        members.emplace_back(p, &step);
    }
    gg::GroupSpec spec;
    spec.group = name;
    // All arguments are expanded before any branch starts, so one branch cannot use what a sibling
    // captures.
    spec.steps = to_group_step(members, variables_);
    note(fmt::format("[Workflow] together '{}': {} branches in one in-process fan", name, members.size()));

    auto outcome = gg::run_group_steps(spec, std::nullopt, gg::GroupRoad{db_, pool_, root_, gg::in_process_tools(pool_.database(), root_ / "memory.db")});
    if (!outcome) {
      note(fmt::format("[Workflow] together '{}' FAILED: {}", name, outcome.error().message()));
      // The empty outcome gives later joins nothing to count: the group's names stay unsettled,
      // and no result is added for its members.
      outcomes_[name] = gg::GroupOutcome{};
      return true;
    }

    bool go_on = true;
    for (const gg::BranchResult& branch : outcome->results) {
      // A branch comes back with only its id, so its step is found by computing the same label
      // that `to_group_step` gave it.
      const auto step = std::find_if(members.begin(), members.end(), [&](const auto& m) {
        return step_label(*m.second, m.first) == branch.id;
      });
      // Captures are read from successful branches; one that timed out, for example, leaves its
      // variables as they were.
      if (step != members.end() && branch.state == gg::BranchState::Ok && branch.result) {
        const auto captures = captures_of(*step->second);
        const std::string text = captures.empty() ? std::string() : compact(*branch.result);
        std::optional<std::string> empty_capture;
        for (const auto& [variable, path] : captures) {
          auto value = extract_capture(text, path);
          if (!value) {
            note(fmt::format("[Workflow] group {}: failed to capture {} from \"{}\" on branch {}", name, variable,
                             path, branch.id));
            if (!empty_capture) empty_capture = variable;
            continue;
          }
          if (value->empty() && !empty_capture) empty_capture = variable;
          variables_[variable] = std::move(*value);
        }
        // The loop is not left here: the remaining branches still have their captures taken and
        // their results recorded, and the run ends after the group.
        if (empty_capture && stops_if_empty(*step->second)) {
          say_stopping(branch.server, branch.tool, *empty_capture);
          go_on = false;
        }
      }
      // A branch without a result is represented by its state and error, such as a state of
      // "timeout", with null where no error text exists.
      json result = branch.result ? *branch.result
                                  : json{{"state", std::string(gg::name_of(branch.state))},
                                         {"error", branch.error ? json(*branch.error) : json(nullptr)}};
      results_.push_back(StepResult{branch.server, branch.tool, std::move(result), branch.elapsed_ms});
    }
    project::print_text(gg::run_group(*outcome));
    gg::write_run_record(root_, run_id_, option_.label, *outcome, false);
    // Kept for the joins that follow. The move comes last because the printed text and the run
    // record above still read the outcome.
    outcomes_[name] = std::move(*outcome);
    return go_on;
  }

  // Counts how many of the steps named in "in" succeeded and decides whether the run goes on. The
  // count draws on group branches alone, so a name that matches no step, or a step outside a
  // group, adds to the total but not to the settled ones.
  bool judge_join(const json& step, std::size_t position) {
    const std::string label = step_label(step, position);
    std::vector<std::string> needed_names;
    if (const json* in = member(step, "in"); in && in->is_array())
      for (const auto& name : *in)
        if (name.is_string()) needed_names.push_back(name.get<std::string>());
    const auto is_needed = [&](const std::string& id) {
      return std::find(needed_names.begin(), needed_names.end(), id) != needed_names.end();
    };

    // Names are mapped to groups through the labels of the listed steps, so one join can span
    // several groups.
    std::set<std::string> groups;  // ascending by name
    for (std::size_t p = 0; p < option_.steps.size(); ++p) {
      const json& other = option_.steps[p];
      if (!is_needed(step_label(other, p))) continue;
      if (auto group = text_of(other, "parallel_group")) groups.insert(*group);
    }

    const std::uint64_t total = needed_names.size();
    std::uint64_t succeeded = 0, settled = 0;
    std::vector<std::string> missing;
    for (const std::string& group : groups) {
      const auto found = outcomes_.find(group);
      // A group that has not been reached, or that never started, has no entry yet; its names
      // remain unsettled.
      if (found == outcomes_.end()) continue;
      for (const gg::BranchResult& branch : found->second.results) {
        if (!is_needed(branch.id)) continue;
        ++settled;
        if (branch.state == gg::BranchState::Ok)
          ++succeeded;
        else
          missing.push_back(fmt::format("{} ({})", branch.id, std::string(gg::name_of(branch.state))));
      }
    }
    // Without a usable `min_success` every named step must succeed. With two names and
    // `min_success` 1, one success is enough.
    const std::uint64_t needed = unsigned_of(step, "min_success").value_or(total);

    std::string summary = fmt::format("Join {}: {}/{} succeeded", label, succeeded, total);
    if (settled != total) summary += fmt::format(", {}/{} settled", settled, total);
    if (needed != total) summary += fmt::format(" — needed {}", needed);
    if (!missing.empty()) summary += fmt::format(" — missing: {}", fmt::join(missing, ", "));
    project::print_line(summary);

    // A join that names nothing needs 0 and has 0, so it passes.
    if (succeeded >= needed) return true;
    const auto on_partial = text_of(step, "on_partial");
    // Both words end the run here; any other value, or none, continues with what arrived.
    if (on_partial == "block" || on_partial == "human") {
      note(fmt::format("[Workflow] join {} BLOCKED: {}", label, summary));
      return false;
    }
    note(fmt::format("[Workflow] join {} continuing with partial data: {}", label, summary));
    return true;
  }

  db::Database& db_;
  connection_pool::ConnectionPool& pool_;
  // Held by reference, and group members are kept as pointers into its steps, so the option must
  // outlive the run and stay unchanged.
  const WorkflowOption& option_;
  Variables& variables_;
  // Resolved once at construction, so each call, group and record of the run works with the same
  // project root.
  std::filesystem::path root_;
  std::string run_id_;
  std::vector<StepResult> results_;
  std::set<std::string> groups_run_;
  std::map<std::string, gg::GroupOutcome> outcomes_;
};

}  // namespace

std::vector<StepResult> run_workflow(db::Database& db, connection_pool::ConnectionPool& pool,
                                     const WorkflowOption& option, Variables& variables) {
  // The changes to `variables` remain with the caller even when the run ended early.
  return Run(db, pool, option, variables).go();
}

std::optional<std::string> extract_capture(std::string_view text, std::string_view path) {
  // Leading words such as "Result: " are skipped, but nothing other than white space may follow
  // the JSON: `{"x":1} trailing` gives none.
  const auto brace = text.find('{');
  if (brace == std::string_view::npos) return std::nullopt;
  auto parsed = util::parse_json(text.substr(brace));
  if (!parsed) return std::nullopt;
  json value = std::move(*parsed);

  if (value.is_object()) {
    const auto content = value.find("content");
    if (content != value.end() && content->is_array()) {
      for (const auto& item : *content) {
        // A missing type reads as null, which simply differs from "text"; a type of another kind
        // does not throw either.
        if (!item.is_object() || item.value("type", json()) != "text") continue;
        const auto inner_text = item.find("text");
        if (inner_text != item.end() && inner_text->is_string()) {
          // When the text is not JSON, the outer object stays in place and the path is looked up
          // there. When it is, the assignment destroys the array being looped over, so the loop
          // must be left straight afterwards.
          if (auto inner = util::parse_json(inner_text->get_ref<const std::string&>())) value = std::move(*inner);
        }
        break;
      }
    }
  }

  const json* at = &value;
  std::size_t start = 0;
  // For "a.b" the first turn finds the dot at 1 and steps into "a", the second starts at 2, takes
  // "b" and ends. Empty names are legal, so "." looks for the member "" inside the member "".
  // Arrays cannot be entered.
  for (;;) {
    const auto dot = path.find('.', start);
    const std::string_view part = path.substr(start, dot == std::string_view::npos ? path.npos : dot - start);
    if (!at->is_object()) return std::nullopt;
    const auto it = at->find(part);
    if (it == at->end()) return std::nullopt;
    at = &*it;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Null gives none, while an empty text is returned as a value; the runner's stop test treats the
  // two alike.
  if (at->is_null()) return std::nullopt;
  if (at->is_string()) return at->get<std::string>();
  return compact(*at);
}

// Groups and joins find steps by this label, so the position must be the one in the option's full
// list, not the place within a group.
std::string step_label(const nlohmann::json& step, std::size_t position) {
  if (auto id = text_of(step, "id")) return *id;
  return fmt::format("step_{}", position);
}

std::vector<graph_group::GroupStep> to_group_step(
    const std::vector<std::pair<std::size_t, const nlohmann::json*>>& members, const Variables& variables) {
  std::vector<graph_group::GroupStep> out;
  out.reserve(members.size());
  for (const auto& [position, step] : members) {
    graph_group::GroupStep converted;
    converted.id = step_label(*step, position);
    // A missing name becomes an empty text to keep the conversion free of failure; `run_group`
    // passes in only steps that have both names.
    converted.server = text_of(*step, "server").value_or("");
    converted.tool = text_of(*step, "tool").value_or("");
    converted.on_fail = text_of(*step, "on_fail");
    converted.timeout_ms = unsigned_of(*step, "timeout_ms");
    const json* args = member(*step, "args");
    converted.args = args ? expand_template(*args, variables) : json(nullptr);
    out.push_back(std::move(converted));
  }
  return out;
}

std::uint64_t loop_count(const nlohmann::json* loop) {
  if (!loop) return 1;
  if (loop->is_string()) return util::parse_u64(loop->get_ref<const std::string&>()).value_or(1);
  if (loop->is_number_unsigned()) return loop->get<std::uint64_t>();
  // Steps built in code hold signed numbers, so a plain 3 arrives here and not at the unsigned
  // test; -3 falls through to one lap.
  if (loop->is_number_integer() && loop->get<std::int64_t>() >= 0) return loop->get<std::uint64_t>();
  return 1;
}

}  // namespace orv::workflow
