// The workflow state files, the moves between stopping points, the menu
// text and the rendering of a run's results.
#include "workflow/workflow.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "project/output.h"
#include "project/project_root.h"
#include "project/state_folder.h"
#include "util/atomic_write.h"
#include "util/file.h"
#include "util/text.h"
#include "workflow/templates.h"
#include "workflow/variable_order.h"

namespace orv::workflow {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr unsigned kStateFileMode = 0600;

std::uint64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives 0 instead of a negative count turned into a huge unsigned one.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

// An empty path stands for "no root given". A path that is already resolved comes back as it is,
// so passing one through here twice does no harm.
fs::path root_or_project(const fs::path& root) {
  return root.empty() ? project::resolve_project_root() : root;
}

fs::path workspace(const fs::path& root) { return root / ".orv" / "workspace"; }

// Unsigned arithmetic: a stamp later than now wraps round to a huge age.
bool expired(std::uint64_t created_at) { return now_seconds() - created_at > kStateLifetimeSeconds; }

// The state files are read by the next process; other users of the machine
// have no business reading a skill's topic, so the file is owner-only.
Status save_state(const fs::path& root, const fs::path& path, const std::string& text) {
  // The state folder under the root is made first, then the workspace folder inside it; either
  // failure ends the save with the path named in the error, before the file is written.
  if (auto ec = project::create_state_folder(root); ec)
    return fail(Error(ec.message()).context("create " + util::path_text(root / ".orv")));
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(Error(ec.message()).context("create " + util::path_text(path.parent_path())));
  return util::write_file_atomically(path, text, {.mode = kStateFileMode});
}

// Gives three outcomes: no value when the file is absent or expired, an error when it cannot be
// read or parsed, else the record. `Record` needs a `created_at` in seconds, and `read` turns the
// file's text into a result holding a Record.
template <class Record, class Reader>
Result<std::optional<Record>> load_state(const fs::path& path, Reader read) {
  std::error_code ec;
  // Does not follow a symbolic link, so a link to a missing target is not taken for an absent file
  // but goes on to the read. The same holds when the status itself cannot be found out.
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return std::nullopt;
  auto text = util::read_file(path);
  if (!text) return fail(text.error().context("read " + util::path_text(path)));
  auto record = read(*text);
  if (!record) return fail(record.error().context("parse " + util::path_text(path)));
  // An expired file is removed on the way, and a failed removal is ignored: the caller gets no
  // value either way. A file that does not parse is left in place.
  if (expired(record->created_at)) {
    fs::remove(path, ec);
    return std::nullopt;
  }
  return std::optional<Record>(*std::move(record));
}

}  // namespace

// --- State files -------------------------------------------------------------

WorkflowState WorkflowState::new_(std::string skill_name, std::string topic, Options options) {
  return {std::move(skill_name), std::move(topic), std::move(options), now_seconds()};
}

MultiPhaseState MultiPhaseState::new_(std::string skill_name, std::string topic,
                                      std::vector<StoppingPoint> stopping_points) {
  MultiPhaseState state;
  state.skill_name = std::move(skill_name);
  // Must stay ahead of the move in the next line; after it, `topic` could no longer be relied on
  // to fill TOPIC.
  state.variables = {{"TOPIC", topic}};
  state.topic = std::move(topic);
  state.stopping_points = std::move(stopping_points);
  state.created_at = now_seconds();
  return state;
}

fs::path workflow_state_path(const fs::path& root) {
  return workspace(root_or_project(root)) / "workflow_state.json";
}
fs::path multi_phase_state_path(const fs::path& root) {
  return workspace(root_or_project(root)) / "workflow_multi_state.json";
}

Status WorkflowState::save(const fs::path& root) const {
  // Resolved once, so that the folder created and the file written lie under the same root.
  const fs::path at = root_or_project(root);
  return save_state(at, workflow_state_path(at), to_text(*this));
}

Status MultiPhaseState::save(const fs::path& root) const {
  const fs::path at = root_or_project(root);
  // The single-step state is cleared after the new state has been written, so a failed save leaves
  // it where it was.
  if (auto saved = save_state(at, multi_phase_state_path(at), to_text(*this)); !saved) return saved;
  clear_workflow_state(at);
  return {};
}

Result<std::optional<WorkflowState>> load_workflow_state(const fs::path& root) {
  return load_state<WorkflowState>(workflow_state_path(root), read_workflow_state);
}
Result<std::optional<MultiPhaseState>> load_multi_phase_state(const fs::path& root) {
  return load_state<MultiPhaseState>(multi_phase_state_path(root), read_multi_phase_state);
}

// Best effort: a missing file is no error, and a removal that fails is not reported.
void clear_workflow_state(const fs::path& root) {
  std::error_code ec;
  fs::remove(workflow_state_path(root), ec);
}
void clear_multi_phase_state(const fs::path& root) {
  std::error_code ec;
  fs::remove(multi_phase_state_path(root), ec);
}

// --- Moving through a workflow -----------------------------------------------

std::string expand_placeholders(std::string_view text, const Variables& variables) {
  return substitute_vars(text, variables);
}

Options expand_option_labels(const Options& options, const Variables& variables) {
  Options out;
  for (const auto& [key, option] : options) {
    // Just the label is filled in; variables, steps and target are copied as written.
    WorkflowOption copy{expand_placeholders(option.label, variables), option.vars, option.steps,
                        option.go_to};
    out.emplace(key, std::move(copy));
  }
  return out;
}

// Builds a filled-in copy for display and leaves the state's own templates as they are, so a later
// call sees the variables of that time. No value means the phase lies past the last stopping
// point.
std::optional<StoppingPoint> resolve_current_step(const MultiPhaseState& state) {
  if (state.current_phase >= state.stopping_points.size()) return std::nullopt;
  const StoppingPoint& point = state.stopping_points[state.current_phase];
  return StoppingPoint{point.id, expand_placeholders(point.title, state.variables),
                       expand_option_labels(point.options, state.variables)};
}

std::string format_options(std::string_view title, const Options& options) {
  // Pointers to the entries, to sort them without copying; they hold because `options` is not
  // changed here.
  std::vector<const Options::value_type*> order;
  for (const auto& entry : options) order.push_back(&entry);
  // Sorts by number, so 10 follows 2; entries with equal keys stay in the container's order.
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
    return variable_order(a->first, b->first);
  });
  std::string out = fmt::format("\n## {}\n\n", title);
  for (const auto* entry : order) out += fmt::format("{}. {}\n", entry->first, entry->second.label);
  return out;
}

// Finds the chosen option, stores its variables and works out the next phase. The result is
// NotFound with the state unchanged, RunSteps when the option has steps to run first, Menu for the
// next stopping point, or Finished when there is none.
GotoOutcome goto_stopping_point(MultiPhaseState& state, std::string_view choice) {
  const std::uint64_t phase = state.current_phase;
  if (phase >= state.stopping_points.size()) return Finished{};
  const Options& options = state.stopping_points[phase].options;

  // An exact key wins over the looser search below, which could stop at an earlier entry.
  auto chosen = options.find(std::string(choice));
  if (chosen == options.end()) {
    const std::string lowered = util::to_lower(choice);
    // Takes the first entry whose label contains the choice, ignoring case, or whose key occurs in
    // the choice: "option 2" finds the key "2".
    chosen = std::find_if(options.begin(), options.end(), [&](const auto& entry) {
      return util::to_lower(entry.second.label).find(lowered) != std::string::npos ||
             lowered.find(entry.first) != std::string::npos;
    });
  }
  if (chosen == options.end()) return NotFound{};
  const std::string key = chosen->first;
  const WorkflowOption option = chosen->second;  // the state changes below

  project::print_error_text(fmt::format("[Workflow] phase {} option {}: {}\n", phase, key, option.label));
  for (const auto& [name, value] : option.vars) state.variables[name] = value;
  // Set after the option's own variables, so it replaces one of the same name.
  state.variables["SELECTED_LABEL"] = option.label;

  // The following phase is the default, and it also stands when the target id is not found.
  std::uint64_t next = phase + 1;
  if (option.go_to) {
    const auto target = std::find_if(state.stopping_points.begin(), state.stopping_points.end(),
                                     [&](const StoppingPoint& p) { return p.id == *option.go_to; });
    if (target != state.stopping_points.end()) {
      // The position in the list becomes the phase: a target that is third gives 2. It may lie
      // before the current phase, so a workflow can loop back.
      next = static_cast<std::uint64_t>(target - state.stopping_points.begin());
      project::print_error_text(fmt::format(
          "[Workflow] goto: jumping to stopping point id={} (phase {})\n", *option.go_to, next));
    } else {
      project::print_error_text(fmt::format(
          "[Workflow] goto: target id={} not found, advancing sequentially\n", *option.go_to));
    }
  }
  // Returns with the variables already changed but current_phase not yet moved; `next` is handed
  // over for the caller to apply.
  if (!option.steps.empty()) return RunSteps{option, next};

  state.current_phase = next;
  // Runs after the variables and phase are set, so the new title and labels show the choice just
  // made. Past the last point, `next` equals the number of points and this gives no value.
  const auto point = resolve_current_step(state);
  if (!point) return Finished{};
  return Menu{format_options(point->title, point->options)};
}

// --- Results -------------------------------------------------------------------

std::vector<std::string_view> content_texts(const json& content) {
  // Views into `content`, which must outlive the returned list.
  std::vector<std::string_view> out;
  if (!content.is_array()) return out;
  for (const json& item : content) {
    if (!item.is_object()) continue;
    const auto type = item.find("type");
    const auto text = item.find("text");
    // The type test comes before get_ref, which throws when the value is not a string. Items that
    // do not fit are skipped, not reported.
    if (type == item.end() || !type->is_string() || type->get_ref<const std::string&>() != "text") continue;
    if (text == item.end() || !text->is_string()) continue;
    out.push_back(text->get_ref<const std::string&>());
  }
  return out;
}

std::string render_step_result(const std::vector<StepResult>& results) {
  std::string out;
  for (const StepResult& step : results) {
    out += fmt::format("### {}::{} ({}ms)\n", step.server, step.tool, step.duration_ms);
    std::vector<std::string_view> texts;
    // A result of another shape leaves `texts` empty and is printed as JSON below. The views point
    // into `results`, which outlives the loop.
    if (step.result.is_object())
      if (const auto content = step.result.find("content"); content != step.result.end())
        texts = content_texts(*content);
    if (!texts.empty()) {
      for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += '\n';
        out += texts[i];
      }
    } else {
      // Bytes that are not UTF-8 are written as the replacement character; the default handler
      // would throw and lose the whole rendering.
      out += step.result.dump(2, ' ', false, json::error_handler_t::replace);
    }
    // Follows the last step too, so non-empty output ends in a blank line; no results give an
    // empty string.
    out += "\n\n";
  }
  return out;
}

}  // namespace orv::workflow
