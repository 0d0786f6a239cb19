// The side records of a registered server that its MCP client serves: the
// roots it may see, its sampling settings, the approvals it asked for with
// their policy, and the progress of its long-running operations.
#include "db/server_side.h"

#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

#include "db/database.h"
#include "db/rows.h"
#include "db/rows_core.h"

namespace orv::db {

namespace {

// Expands to a declaration followed by a return, so it needs a `st` in scope and an enclosing
// function whose Result type accepts fail(). The variable it declares is still a Result, which is
// why the decoders dereference each one when they build their row.
#define ORV_READ(var, reader, column) \
  auto var = reader(st, column);      \
  if (!var) return fail(std::move(var).error())

// The decoders read by position, so the order of the selected columns here and in the next three
// queries must match the indexes in the matching decode function.
constexpr std::string_view kRootsSql = "SELECT uri, name FROM server_roots WHERE server_id = ?1";
constexpr std::string_view kSamplingSql =
    "SELECT sampling_type, configuration, enabled FROM server_sampling WHERE server_id = ?1";
constexpr std::string_view kApprovalsSql =
    "SELECT operation_type, operation_details, user_decision, user_comment FROM user_approvals "
    "WHERE server_id = ?1 ORDER BY requested_at DESC";
constexpr std::string_view kProgressSql =
    "SELECT operation_id, operation_type, progress, message, status FROM server_progress WHERE "
    "server_id = ?1 ORDER BY started_at DESC";
// The policy is tested in the query itself, so a row with another policy, such as 'manual', is not
// found at all and looks the same as a missing row.
constexpr std::string_view kAutoApprovalSql =
    "SELECT enabled FROM server_auto_approvals WHERE server_id = ?1 AND operation_type = ?2 AND "
    "policy = 'auto'";
// Operation ids are the server's own and repeat across servers.
constexpr std::string_view kUpdateProgressSql =
    "UPDATE server_progress SET progress = ?3, message = ?4, updated_at = CURRENT_TIMESTAMP\n"
    "WHERE server_id = ?1 AND operation_id = ?2";

// An integer or a real number, as a double.
Result<double> read_number_column(const Statement& st, int column) {
  // A value stored as 0.25 takes this path. Everything else goes to the integer reader, which also
  // words the error for NULL or text.
  if (st.column_type(column) == SQLITE_FLOAT) return st.column_double(column);
  auto n = read_integer_column(st, column);
  if (!n) return fail(n.error());
  // A finished operation stored as the integer 1 comes out as 1.0.
  return static_cast<double>(*n);
}

Result<ServerRootRow> decode_root(const Statement& st) {
  ORV_READ(uri, read_text_column, 0);
  ORV_READ(name, read_optional_text_column, 1);
  return ServerRootRow{std::move(*uri), std::move(*name)};
}

Result<ServerSamplingRow> decode_sampling(const Statement& st) {
  ORV_READ(type, read_text_column, 0);
  ORV_READ(configuration, read_text_column, 1);
  ORV_READ(enabled, read_integer_column, 2);
  // Any integer but 0 counts as on, so a stored 7 reads as true.
  return ServerSamplingRow{std::move(*type), std::move(*configuration), *enabled != 0};
}

Result<ServerApprovalRow> decode_approval(const Statement& st) {
  ORV_READ(type, read_text_column, 0);
  ORV_READ(details, read_text_column, 1);
  ORV_READ(decision, read_text_column, 2);
  ORV_READ(comment, read_optional_text_column, 3);
  return ServerApprovalRow{std::move(*type), std::move(*details), std::move(*decision),
                           std::move(*comment)};
}

Result<ServerProgressRow> decode_progress(const Statement& st) {
  ORV_READ(id, read_text_column, 0);
  ORV_READ(type, read_text_column, 1);
  ORV_READ(progress, read_number_column, 2);
  ORV_READ(message, read_optional_text_column, 3);
  ORV_READ(status, read_text_column, 4);
  return ServerProgressRow{std::move(*id), std::move(*type), *progress, std::move(*message),
                           std::move(*status)};
}

#undef ORV_READ

// The shared path of the four listings: prepare, bind the server id as ?1, decode each row. The
// trailing return type takes the list type from the decoder; it has to be spelled out because the
// fail() returns have a type of their own. One row that fails to decode fails the whole list.
template <class Decode>
auto list_for_server(Connection& c, std::string_view sql, std::int64_t server_id, Decode&& decode)
    -> decltype(collect_rows(std::declval<Statement&>(), decode)) {
  auto st = c.prepare(sql);
  if (!st) return fail(st.error());
  if (auto b = st->bind(1, server_id); !b) return fail(b.error());
  return collect_rows(*st, decode);
}

}  // namespace

// A server without rows, or an id that is not registered, gives an empty list and not an error.
// The same holds for the three listings below.
Result<std::vector<ServerRootRow>> Database::list_server_roots(std::int64_t server_id) {
  return with([&](Connection& c) { return list_for_server(c, kRootsSql, server_id, decode_root); });
}

Result<std::vector<ServerSamplingRow>> Database::list_server_sampling(std::int64_t server_id) {
  return with(
      [&](Connection& c) { return list_for_server(c, kSamplingSql, server_id, decode_sampling); });
}

Result<std::vector<ServerApprovalRow>> Database::list_server_approvals(std::int64_t server_id) {
  return with(
      [&](Connection& c) { return list_for_server(c, kApprovalsSql, server_id, decode_approval); });
}

Result<std::vector<ServerProgressRow>> Database::list_server_progress(std::int64_t server_id) {
  return with(
      [&](Connection& c) { return list_for_server(c, kProgressSql, server_id, decode_progress); });
}

Result<bool> Database::auto_approval_enabled(std::int64_t server_id,
                                             std::string_view operation_type) {
  return with([&](Connection& c) -> Result<bool> {
    auto st = c.prepare(kAutoApprovalSql);
    if (!st) return fail(st.error());
    // Values are bound in argument order: the server id as ?1, the operation type as ?2. Failures
    // up to here are returned as errors; from the step onwards the answer is false instead.
    if (auto b = st->bind_all(server_id, operation_type); !b) return fail(b.error());
    // No row, a failing step and an unreadable flag all mean: ask the person.
    auto row = st->step();
    if (!row || !*row) return false;
    auto enabled = read_integer_column(*st, 0);
    // Both halves are needed: the flag must be readable as an integer and must not be 0.
    return enabled && *enabled != 0;
  });
}

// Status is left out of the update, so a cancelled operation stays cancelled whatever progress
// arrives later. A missing message is written as NULL and replaces the earlier one.
Status Database::update_server_progress(std::int64_t server_id, std::string_view operation_id,
                                        double progress, std::optional<std::string_view> message) {
  return with([&](Connection& c) -> Status {
    // Arguments follow ?1 to ?4. The number of changed rows is not looked at, so an unknown
    // operation id succeeds without changing or adding a row.
    auto n = c.execute(kUpdateProgressSql, server_id, operation_id, progress, message);
    if (!n) return fail(n.error());
    return {};
  });
}

}  // namespace orv::db
