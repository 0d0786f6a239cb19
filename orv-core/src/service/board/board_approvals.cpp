// The approval gate, workflow stages and templates of the board store.
// The operations are declared in board_database.h.

#include "board/board_database.h"

#include <algorithm>
#include <string>
#include <vector>

#include "board/event_log.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::board {
namespace {

// Shared by the template reads below, so rows reach BoardTemplate::from_row with the same columns
// in the same order. Adjacent literals are joined at compile time, and the trailing newline keeps
// the list apart from the FROM that follows.
#define ORV_TEMPLATE_COLUMNS \
  "SELECT id, name, version, description, stages_json,\n" \
  "created_by_principal_id, created_at, archived_at\n"

constexpr std::string_view kTemplateById = ORV_TEMPLATE_COLUMNS "FROM board_templates WHERE id = ?";

// Takes an open connection so that create_template and advance_stage can read inside their own
// transaction. It does not filter on archived_at, so archived templates are found too; an unknown
// id gives an empty optional, not an error.
Result<std::optional<BoardTemplate>> template_by_id(db::Connection& c, std::string_view id) {
  return optional_row(c, kTemplateById, BoardTemplate::from_row, id);
}

constexpr std::string_view kPendingApproval = "pending_approval";

// The status of a task that must be waiting for an approval: "task '<id>'
// not found", or the not-pending error naming the status it has.
Status check_pending(db::Connection& c, std::string_view task_id) {
  auto status = optional_row(c, "SELECT status FROM tasks WHERE id = ?", read_first_text, task_id);
  // The outer result carries a failed read and the inner optional a missing row, so both are
  // tested before the double dereference below.
  if (!status) return fail(status.error());
  if (!*status) return fail("task '" + std::string(task_id) + "' not found");
  if (**status != kPendingApproval)
    return fail("task '" + std::string(task_id) + "' is not pending_approval (status=" + **status + ")");
  return {};
}

}  // namespace

std::string_view stage_advance_text(StageAdvance::Kind kind) {
  switch (kind) {
    case StageAdvance::Kind::NotApplicable:
      return "no_template";
    case StageAdvance::Kind::Finished:
      return "terminal";
    case StageAdvance::Kind::Advanced:
      return "advanced";
  }
  // Reached only by a value outside the enumerators, which then reads like NotApplicable.
  return "no_template";
}

// Only text that does not parse is an error. Valid JSON that is not an array gives an empty list,
// and elements without a text key are skipped, so positions count usable stages and not array
// elements: [{"key":"a"},"b",{"key":"d"}] gives a, d, with d at index 1.
Result<std::vector<std::string>> stage_keys(std::string_view stages_json) {
  auto stages = util::parse_json(stages_json);
  if (!stages) return fail(stages.error());
  std::vector<std::string> keys;
  if (!stages->is_array()) return keys;
  for (const auto& stage : *stages) {
    if (!stage.is_object()) continue;
    auto key = stage.find("key");
    if (key != stage.end() && key->is_string()) keys.push_back(key->get<std::string>());
  }
  return keys;
}

// --- Templates ---

Result<std::optional<BoardTemplate>> BoardDatabase::get_template(std::string_view template_id) {
  return with([&](db::Connection& c) { return template_by_id(c, template_id); });
}

Result<std::vector<BoardTemplate>> BoardDatabase::list_templates(bool include_archived) {
  return with([&](db::Connection& c) {
    return collect_rows(c,
                        include_archived ? ORV_TEMPLATE_COLUMNS "FROM board_templates ORDER BY name"
                                         : ORV_TEMPLATE_COLUMNS
                                           "FROM board_templates WHERE archived_at IS NULL ORDER BY name",
                        BoardTemplate::from_row);
  });
}

Result<BoardTemplate> BoardDatabase::create_template(std::string_view name, std::string_view version,
                                                     std::optional<std::string_view> description,
                                                     std::string_view stages_json,
                                                     std::optional<std::string_view> created_by_principal_id) {
  // Checked before the transaction opens, so refused text starts no write. The elements themselves
  // are not checked: "[1]" is accepted, has no usable stage key, and makes advance_stage answer
  // NotApplicable.
  auto stages = util::parse_json(stages_json);
  if (!stages) return fail("stages_json is not valid JSON: " + stages.error().message());
  if (!stages->is_array() || stages->empty()) return fail("stages_json must be a non-empty array");

  return write_transaction<BoardTemplate>([&](db::Connection& c) -> Result<BoardTemplate> {
    // The lambda returns the candidate it inserted, which becomes the new id; an insert error goes
    // back through with_fresh_id.
    auto id = with_fresh_id("tmpl_", [&](const std::string& candidate) -> Result<std::string> {
      auto n = run_change(c,
                          "INSERT INTO board_templates (id, name, version, description, stages_json, "
                          "created_by_principal_id)\n"
                          "VALUES (?, ?, ?, ?, ?, ?)",
                          candidate, name, version, description, stages_json, created_by_principal_id);
      if (!n) return fail(n.error());
      return candidate;
    });
    if (!id) return fail(id.error());
    // Read back within the same transaction, because created_at and archived_at are not set by the
    // insert and must come from the stored row.
    auto stored = template_by_id(c, *id);
    if (!stored) return fail(stored.error());
    if (!*stored) return fail("template just inserted not found");
    return std::move(**stored);
  });
}

Status BoardDatabase::archive_template(std::string_view template_id) {
  return with([&](db::Connection& c) -> Status {
    // The archived_at condition keeps the first archive time: a second call changes no row and
    // gets the same error as an unknown id.
    auto n = run_change(c,
                        "UPDATE board_templates SET archived_at = CURRENT_TIMESTAMP\n"
                        "WHERE id = ? AND archived_at IS NULL",
                        template_id);
    if (!n) return fail(n.error());
    if (*n == 0) return fail("template '" + std::string(template_id) + "' not found or already archived");
    return {};
  });
}

// A name held only by an archived template gives an empty optional here, although get_template
// still finds that template by its id.
Result<std::optional<BoardTemplate>> BoardDatabase::active_template_by_name(std::string_view name) {
  return with([&](db::Connection& c) {
    return optional_row(c, ORV_TEMPLATE_COLUMNS "FROM board_templates\nWHERE name = ? AND archived_at IS NULL",
                        BoardTemplate::from_row, name);
  });
}

#undef ORV_TEMPLATE_COLUMNS

// --- The approval gate ---

Status BoardDatabase::set_approval_gate(std::string_view task_id, const std::vector<std::string>& labels) {
  // Stays unset for an empty list, which stores NULL and so clears the gate. Otherwise it is the
  // compact JSON array that requires_approval parses back.
  std::optional<std::string> gate;
  if (!labels.empty()) gate = nlohmann::json(labels).dump();
  return with([&](db::Connection& c) -> Status {
    auto n = run_change(c, "UPDATE tasks SET requires_approval_on = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?",
                        gate, task_id);
    // The count of changed rows is not examined, so an unknown task id succeeds without effect.
    if (!n) return fail(n.error());
    return {};
  });
}

// Only a failed read of the task is an error. A missing task, a NULL or empty gate and a gate that
// does not parse all answer false.
Result<bool> BoardDatabase::requires_approval(std::string_view task_id, std::string_view label) {
  auto task = get_task(task_id);
  if (!task) return fail(task.error());
  if (!*task || !(*task)->requires_approval_on || (*task)->requires_approval_on->empty()) return false;
  // A gate that is not an array of texts asks for nothing.
  auto gate = util::parse_json(*(*task)->requires_approval_on);
  if (!gate || !gate->is_array()) return false;
  // The loop runs on after a match, since a later entry that is not text still voids the whole
  // gate: for the label "x", ["x",1] answers false.
  bool found = false;
  for (const auto& entry : *gate) {
    if (!entry.is_string()) return false;
    if (entry.get_ref<const std::string&>() == label) found = true;
  }
  return found;
}

// Has no check_pending, so a task in any status can be moved to pending. The label is only
// recorded as the transition; it is not compared with the task's gate.
Status BoardDatabase::request_approval(std::string_view task_id, std::string_view label,
                                       std::optional<std::string_view> run_id, const nlohmann::json* metadata,
                                       std::string_view actor) {
  // Keys in ascending byte order: metadata, run_id, transition.
  nlohmann::json payload = nlohmann::json::object();
  // Absent values are written as JSON null, so the payload has the same three keys in either case.
  payload["metadata"] = metadata ? *metadata : nlohmann::json(nullptr);
  payload["run_id"] = run_id ? nlohmann::json(std::string(*run_id)) : nlohmann::json(nullptr);
  payload["transition"] = std::string(label);
  const std::string payload_text = payload.dump();
  return write_transaction<void>([&](db::Connection& c) -> Status {
    // The status is written before the event, which fixes their order in the log. A failure
    // returned from either step makes the transaction undo both.
    if (auto s = write_status(c, task_id, TaskStatus::PendingApproval); !s) return s;
    auto event = insert_event(c, task_id, "approval_requested", payload_text, actor);
    if (!event) return fail(event.error());
    return {};
  });
}

// The caller chooses the status the task leaves the gate with, such as Ready or Done. The approver
// is stored both in the payload and as the event's actor.
Status BoardDatabase::grant_approval(std::string_view task_id, TaskStatus target, std::string_view approver,
                                     std::optional<std::string_view> note) {
  nlohmann::json payload = nlohmann::json::object();
  payload["approved_by"] = std::string(approver);
  payload["note"] = note ? nlohmann::json(std::string(*note)) : nlohmann::json(nullptr);
  payload["target_status"] = std::string(task_status_text(target));
  const std::string payload_text = payload.dump();
  return write_transaction<void>([&](db::Connection& c) -> Status {
    // Checked in the same transaction as the write, and before it, because write_status would
    // replace the status being tested.
    if (auto s = check_pending(c, task_id); !s) return s;
    if (auto s = write_status(c, task_id, target); !s) return s;
    auto event = insert_event(c, task_id, "approval_granted", payload_text, approver);
    if (!event) return fail(event.error());
    return {};
  });
}

// Takes no target: a denied task goes to Blocked. That also makes a second denial fail, as the
// task is then no longer pending.
Status BoardDatabase::deny_approval(std::string_view task_id, std::string_view denier, std::string_view reason) {
  nlohmann::json payload = nlohmann::json::object();
  payload["denied_by"] = std::string(denier);
  payload["reason"] = std::string(reason);
  const std::string payload_text = payload.dump();
  return write_transaction<void>([&](db::Connection& c) -> Status {
    if (auto s = check_pending(c, task_id); !s) return s;
    if (auto s = write_status(c, task_id, TaskStatus::Blocked); !s) return s;
    auto event = insert_event(c, task_id, "approval_denied", payload_text, denier);
    if (!event) return fail(event.error());
    return {};
  });
}

// --- Workflow stages ---

Result<StageAdvance> BoardDatabase::advance_stage(std::string_view task_id) {
  using Kind = StageAdvance::Kind;
  // Moves the task one stage on within its template and sets it Ready. A missing task, no
  // template, a template id without a row and a template without usable keys all give the default
  // StageAdvance, NotApplicable, and write nothing.
  return write_transaction<StageAdvance>([&](db::Connection& c) -> Result<StageAdvance> {
    // Either column can be NULL, and the two cases differ: no template ends the call, while no
    // step key means the first stage.
    struct Place {
      std::optional<std::string> template_id;
      std::optional<std::string> step_key;
    };
    auto place = optional_row(
        c, "SELECT workflow_template_id, current_step_key FROM tasks WHERE id = ?",
        [](const db::Statement& st) -> Result<Place> {
          auto tmpl = st.read_optional_text(0);
          if (!tmpl) return fail(tmpl.error());
          auto key = st.read_optional_text(1);
          if (!key) return fail(key.error());
          return Place{std::move(*tmpl), std::move(*key)};
        },
        task_id);
    if (!place) return fail(place.error());
    if (!*place || !(*place)->template_id) return StageAdvance{};
    auto tmpl = template_by_id(c, *(*place)->template_id);
    if (!tmpl) return fail(tmpl.error());
    if (!*tmpl) return StageAdvance{};  // archived templates still count
    auto keys = stage_keys((*tmpl)->stages_json);
    if (!keys) return fail(keys.error());
    if (keys->empty()) return StageAdvance{};

    // A missing key, or one the template does not hold, counts as standing on the first stage.
    // With draft, build, review such a task therefore goes to build, not to draft. For a repeated
    // key the first position is used.
    std::size_t at = 0;
    if (const auto& current = (*place)->step_key) {
      auto found = std::find(keys->begin(), keys->end(), *current);
      if (found != keys->end()) at = static_cast<std::size_t>(found - keys->begin());
    }
    const std::size_t next = at + 1;
    // Already on the last stage: the task keeps its key and status. A template with one key ends
    // here at once, since next is 1 and the size is 1.
    if (next >= keys->size()) return StageAdvance{Kind::Finished, {}};
    const std::string& key = (*keys)[next];
    // Key and status belong together; if the status write fails, the transaction restores the old
    // key.
    if (auto s = write_step_key(c, task_id, key); !s) return fail(s.error());
    if (auto s = write_status(c, task_id, TaskStatus::Ready); !s) return fail(s.error());
    return StageAdvance{Kind::Advanced, key};
  });
}

}  // namespace orv::board
