// Readers of the gateway's trajectory rows. Text columns are forgiving (a
// text or blob is taken as UTF-8 with bad bytes replaced, NULL and numbers
// read as ""), integer and optional columns are not; a damaged steps_json
// or carried_values text only gives empty lists.
#include "skill_proposer/trajectories.h"

#include <fmt/format.h>

#include <utility>

#include "db/rows.h"
#include "skill_proposer/step_filters.h"
#include "sqlite/sqlite.h"
#include "util/json.h"
#include "util/text.h"

namespace orv::skill_proposer {

namespace {

// SQLite storage classes as Statement::column_type gives them.
constexpr int kText = 3;
constexpr int kBlob = 4;
constexpr int kNull = 5;

bool is_text_like(const sqlite::Statement& st, int column) {
  const int type = st.column_type(column);
  return type == kText || type == kBlob;
}

// A forgiving text column.
std::string lossy_text(const sqlite::Statement& st, int column) {
  // The type is tested before the text is fetched, so a number gives "" and its digits do not
  // appear as text.
  if (!is_text_like(st, column)) return {};
  return util::to_valid_utf8(st.column_text(column));
}

// Text, blob or NULL; a number is the checked reader's error.
Result<std::optional<std::string>> lossy_optional_text(const sqlite::Statement& st, int column) {
  if (st.column_type(column) == kNull) return std::optional<std::string>();
  if (is_text_like(st, column)) return std::optional<std::string>(lossy_text(st, column));
  // Only numbers get this far, so this call is here for its type error.
  return st.read_optional_text(column);
}

// Text or blob only; anything else, NULL included, is an error.
Result<std::string> required_text(const sqlite::Statement& st, int column) {
  if (is_text_like(st, column)) return lossy_text(st, column);
  return st.read_text(column);  // not text: the checked reader's type error
}

Status need_columns(const sqlite::Statement& st, int count) {
  // Runs before any column is read, so a select that is too narrow fails with a clear message.
  // Extra columns are accepted and ignored.
  if (st.column_count() < count)
    return fail(fmt::format("trajectory row has {} columns, {} expected", st.column_count(), count));
  return {};
}

std::string text_member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

TrajectoryStep step_of(const nlohmann::json& element) {
  TrajectoryStep step;
  // An element that is not an object still yields a default step, so the list keeps the length and
  // positions of the array: [7, "x", {"tool":"t"}] gives three steps.
  if (!element.is_object()) return step;
  step.server = text_member(element, "server");
  step.tool = text_member(element, "tool");
  // Whatever JSON stands under "args" is copied, an array or an explicit null included; the {}
  // default remains only when the key is missing.
  if (const auto args = element.find("args"); args != element.end()) step.args = *args;
  if (const auto ok = element.find("ok"); ok != element.end() && ok->is_boolean())
    step.ok = ok->get<bool>();
  return step;
}

// Declares `var` in the caller's scope and returns from the calling function on error. It expands
// to several statements, so it cannot be wrapped in a block or used as the body of an unbraced if.
#define ORV_READ(var, expr)                    \
  auto var = (expr);                           \
  if (!var) return fail(std::move(var).error())

Result<MiningRow> read_mining_row(const sqlite::Statement& st) {
  if (auto s = need_columns(st, 5); !s) return fail(s.error());
  ORV_READ(id, st.read_int(0));
  // A NULL in any of these four columns fails the row. The steps column must be text as well, but
  // damaged JSON inside it only gives an empty step list.
  ORV_READ(excerpt, required_text(st, 1));
  ORV_READ(steps, required_text(st, 2));
  ORV_READ(shape, required_text(st, 3));
  ORV_READ(conversation, required_text(st, 4));
  return MiningRow{*id, std::move(*excerpt), parse_steps_json(*steps), std::move(*shape),
                   std::move(*conversation)};
}

// Once the column count fits, only a numeric source can fail the row; the other columns fall back
// to empty values.
Result<GateRow> read_gate_row(const sqlite::Statement& st) {
  if (auto s = need_columns(st, 6); !s) return fail(s.error());
  ORV_READ(source, lossy_optional_text(st, 1));
  GateRow row{lossy_text(st, 0), std::move(*source), lossy_text(st, 2), lossy_text(st, 3),
              lossy_text(st, 4), {}};
  const std::string steps = is_text_like(st, 5) ? lossy_text(st, 5) : std::string("[]");
  add_step_tool_names(parse_steps_json(steps), row.tools);
  return row;
}

}  // namespace

std::vector<TrajectoryStep> parse_steps_json(std::string_view text) {
  std::vector<TrajectoryStep> steps;
  auto doc = util::parse_json(text);
  if (!doc || !doc->is_array()) return steps;
  steps.reserve(doc->size());
  for (const auto& element : *doc) steps.push_back(step_of(element));
  return steps;
}

// Unlike parse_steps_json, this drops unusable elements instead of filling in defaults, so the
// result can be shorter than the array.
std::vector<CarriedValue> parse_carried_values(std::string_view text) {
  std::vector<CarriedValue> values;
  auto doc = util::parse_json(text);
  if (!doc || !doc->is_array()) return values;
  for (const auto& element : *doc) {
    if (!element.is_object()) continue;
    const auto is_text = [&](const char* key) {
      const auto it = element.find(key);
      return it != element.end() && it->is_string();
    };
    // The reads below use operator[] on a const object, which requires the key to exist, so an
    // element must pass all four checks first. An empty string passes.
    if (!is_text("value") || !is_text("server") || !is_text("tool") || !is_text("path")) continue;
    values.push_back({element["value"].get<std::string>(), element["server"].get<std::string>(),
                      element["tool"].get<std::string>(), element["path"].get<std::string>()});
  }
  return values;
}

// Only inserts, so names already in the set stay and repeated calls of one tool merge into a
// single entry.
void add_step_tool_names(std::span<const TrajectoryStep> steps, std::set<std::string>& names) {
  for (const auto& step : steps)
    if (step.ok && !is_builtin_server(step.server)) names.insert(fmt::format("{}.{}", step.server, step.tool));
}

// The column indexes follow the order of trajectory_select_head, and the two must change together.
// The reads that can fail come first, so the record is filled only when they have all succeeded.
Result<SkillTrajectory> read_trajectory_row(const sqlite::Statement& st) {
  if (auto s = need_columns(st, 8); !s) return fail(s.error());
  ORV_READ(id, st.read_int(0));
  ORV_READ(created, st.read_optional_int(4));
  ORV_READ(credited, lossy_optional_text(st, 5));
  ORV_READ(prev, st.read_optional_int(6));
  ORV_READ(carried, lossy_optional_text(st, 7));
  SkillTrajectory row;
  row.id = *id;
  row.conversation_id = lossy_text(st, 1);
  row.prompt_excerpt = lossy_text(st, 2);
  row.steps = parse_steps_json(lossy_text(st, 3));
  row.created_at = *created;
  row.credited_from = std::move(*credited);
  row.prev_trajectory_id = *prev;
  // A NULL column leaves the list empty, the same result as damaged text.
  if (*carried) row.carried_values = parse_carried_values(**carried);
  return row;
}

#undef ORV_READ

Result<SkillTrajectory> read_turn_trajectory(sqlite::Statement& st, std::int64_t id) {
  // The lambda gathers the early returns, so the reset below runs on success and on every failure
  // alike.
  const auto read = [&]() -> Result<SkillTrajectory> {
    // Checked before binding because SQLite treats an unbound parameter as NULL: "id = ?1 AND id
    // <> ?2" would then match nothing and look like a missing row.
    if (const int count = st.parameter_count(); count != 1)
      return fail(Error(fmt::format("Wrong number of parameters passed to query. Got 1, needed {}", count),
                        sqlite::kRangeCode));
    if (auto b = st.bind(1, id); !b) return fail(b.error());
    auto more = st.step();
    if (!more) return fail(more.error());
    if (!*more) return fail(Error(std::string(sqlite::kNoRowsMessage), sqlite::kNoRowsCode));
    return read_trajectory_row(st);
  };
  auto row = read();
  (void)st.reset();
  // The row owns its strings, so it outlives the reset. The reset's own status is dropped in
  // favour of the result of the read.
  return row;
}

Result<std::vector<SkillTrajectory>> collect_trajectories(sqlite::Statement& st) {
  // The reader is the one read_turn_trajectory uses, so single and listed rows follow the same
  // column rules.
  return db::collect_rows(st, read_trajectory_row);
}

Result<std::vector<MiningRow>> collect_mining_rows(sqlite::Statement& st) {
  return db::collect_rows(st, read_mining_row);
}

Result<std::vector<GateRow>> collect_gate_rows(sqlite::Statement& st) {
  return db::collect_rows(st, read_gate_row);
}

std::string trajectory_select_head(bool chain_columns) {
  // For an unreadable date strftime gives NULL and the cast keeps it NULL, which reads as an
  // absent time. The "NULL, NULL" pair keeps the select at eight columns, so the count check and
  // the indexes hold for both shapes.
  return fmt::format(
      "SELECT id, conversation_id, COALESCE(prompt_excerpt,''), steps_json,\n"
      "                CAST(strftime('%s', created_at) AS INTEGER), credited_from, {}\n"
      "           FROM gateway_tool_trajectories",
      chain_columns ? "prev_trajectory_id, carried_values" : "NULL, NULL");
}

}  // namespace orv::skill_proposer
