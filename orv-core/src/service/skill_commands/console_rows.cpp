/*
 * Turns the rows of a SQLite statement into JSON objects. console_rows passes the statement to
 * db::collect_rows with read_row as the function for a single row. read_row fills its object
 * column by column and returns at the first column that cannot be read, so a half-filled object
 * never leaves it.
 */
#include "skill_commands/console_rows.h"

#include <optional>
#include <string>
#include <utility>

#include "db/rows.h"
#include "sqlite/sqlite.h"
#include "util/json_instances.h"

namespace orv::skill_commands {
namespace {

nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// Columns are read by position, so the numbers must follow the query's column order. Swapping two
// text columns such as 1 and 2 in the query would raise no error and would put each text under the
// other's key.
Result<nlohmann::json> read_row(const sqlite::Statement& st) {
  nlohmann::json row = nlohmann::json::object();
  auto id = st.read_int(0);
  if (!id) return fail(id.error());
  row["id"] = *id;
  auto name = st.read_text(1);
  if (!name) return fail(name.error());
  row["name"] = *name;
  auto display = st.read_text(2);
  if (!display) return fail(display.error());
  row["display_name"] = *display;
  auto active = st.read_int(3);
  if (!active) return fail(active.error());
  row["is_active"] = *active == 1;
  auto mode = st.read_optional_text(4);
  if (!mode) return fail(mode.error());
  // The result has two layers: the outer one, checked above, is a failed read, and the inner one
  // is empty for NULL.
  row["delivery_mode"] = mode->value_or("console");
  auto model = st.read_optional_text(5);
  if (!model) return fail(model.error());
  row["prefer_model"] = text_or_null(*model);
  auto window = st.read_int(6);
  if (!window) return fail(window.error());
  row["history_window"] = *window;
  auto ephemeral = st.read_int(7);
  if (!ephemeral) return fail(ephemeral.error());
  row["ephemeral"] = *ephemeral == 1;
  auto cron = st.read_optional_text(8);
  if (!cron) return fail(cron.error());
  row["schedule_cron"] = text_or_null(*cron);
  auto zone = st.read_optional_text(9);
  if (!zone) return fail(zone.error());
  row["schedule_timezone"] = text_or_null(*zone);
  auto created = st.read_text(10);
  if (!created) return fail(created.error());
  row["created_at"] = *created;
  auto conversation = st.read_optional_text(11);
  if (!conversation) return fail(conversation.error());
  row["conversation_id"] = text_or_null(*conversation);
  return row;
}

}  // namespace

Result<std::vector<nlohmann::json>> console_rows(sqlite::Statement& rows) {
  return db::collect_rows(rows, read_row);
}

}  // namespace orv::skill_commands
