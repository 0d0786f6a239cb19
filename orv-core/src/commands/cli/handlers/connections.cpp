// Handler of `connections`: every connector graded live from its credential
// row, OAuth configuration and 30 days of tool calls, held against the
// ledger the daemon writes, as a table or JSON. Read-only; a contradicted
// connector ends the run with exit code 2 after the report.
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands/diagnostics.h"
#include "cli/dispatch.h"
#include "connection_health/ledger.h"
#include "connection_health/verdict.h"
#include "db/core_path.h"
#include "db/database.h"
#include "db/sqlite_names.h"
#include "project/output.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::cli::cmd {
namespace {

namespace ch = connection_health;

// One graded connector, already in the text both outputs print. The optional fields stay empty
// when the evidence has nothing for them, which becomes null in the JSON and, in the columns the
// table shows, a dash.
struct ConnectionRow {
  std::string name;
  std::string state;
  std::string reason;
  std::string ledger;
  std::optional<std::string> credential;
  std::optional<std::string> expires_at;
  std::optional<std::string> last_ok_call_at;
  std::optional<std::string> last_err_call_at;
  std::optional<std::string> health_status;
  std::int64_t server_id = 0;
  std::int64_t refresh_failures = 0;
  bool needs_person = false;
};

// The rows in the order the evidence came, with totals tallied in the same pass. ledger_rows
// counts servers in the ledger, not connectors graded, so it can differ from rows.size().
struct ConnectionsReport {
  std::vector<ConnectionRow> rows;
  std::uint64_t needs_person = 0;
  std::uint64_t contradicted = 0;
  std::uint64_t unknown = 0;
  std::uint64_t ledger_rows = 0;
  std::uint64_t schema_version = 1;
};

// Reads evidence and ledger, derives each connector's state afresh and only then compares it with
// what the ledger holds, so the ledger never influences the verdict.
Result<ConnectionsReport> gather(const std::filesystem::path& root) {
  const std::filesystem::path path = db::core_db_path(root);
  auto opened = db::open_immutable_connection(path.string());
  if (!opened) return fail(opened.error().context("opening " + util::path_text(path)));
  // Both reads share one connection and one with() call, and the pair carries their results out,
  // so nothing below touches the database.
  auto [evidence, rows] = (*opened)->with(
      [](db::Connection& c) { return std::pair{ch::gather_evidence(c), ch::read_ledger(c)}; });
  // Only the evidence is essential. A ledger that cannot be read leaves the map empty, and every
  // connector then reads "none".
  if (!evidence) return fail(evidence.error().context("gathering connector evidence"));

  // Keyed by server id for the lookup below; emplace keeps the first row of an id and ignores
  // later ones, so the size counts distinct servers.
  std::map<std::int64_t, std::string> ledger;
  if (rows)
    for (ch::LedgerRow& row : *rows) ledger.emplace(row.server_id, std::move(row.state));

  ConnectionsReport report;
  report.ledger_rows = ledger.size();
  for (const ch::ConnectionEvidence& e : *evidence) {
    const ch::HealthVerdict verdict = ch::derive_state(e);
    ConnectionRow row;
    row.name = e.name;
    row.state = std::string(ch::state_text(verdict.state));
    row.reason = verdict.reason;
    // Needs row.state, set just above. With a derived "unknown", a ledger holding "unknown" gives
    // "agrees", one holding "contradicted" gives "stale (contradicted)", and no entry gives
    // "none".
    if (auto it = ledger.find(e.server_id); it == ledger.end())
      row.ledger = "none";
    else if (it->second == row.state)
      row.ledger = "agrees";
    else
      row.ledger = "stale (" + it->second + ")";
    // A connector graded without a credential row keeps zero refresh failures and no expiry.
    if (e.credential) {
      row.credential = e.credential->credential_type;
      row.refresh_failures = e.credential->refresh_failures;
      if (e.credential->expires_at) row.expires_at = ch::utc_text(*e.credential->expires_at);
    }
    row.last_ok_call_at = e.last_ok_call_at;
    row.last_err_call_at = e.last_err_call_at;
    row.health_status = e.health_status;
    row.server_id = e.server_id;
    row.needs_person = verdict.state == ch::HealthState::ExpiredReconnect;
    // Each bool adds 0 or 1. The next two tallies compare text, so they depend on the exact
    // spelling state_text gives these states.
    report.needs_person += row.needs_person;
    report.contradicted += row.state == "contradicted";
    report.unknown += row.state == "unknown";
    // Moved last, because the tallies above still read the row.
    report.rows.push_back(std::move(row));
  }
  return report;
}

// Keeps the key in the JSON with a null value, so every row has the same set of keys.
nlohmann::json optional_text(const std::optional<std::string>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

std::string report_json(const ConnectionsReport& report) {
  nlohmann::json rows = nlohmann::json::array();
  for (const ConnectionRow& r : report.rows)
    rows.push_back({{"server_id", r.server_id},
                    {"name", r.name},
                    {"state", r.state},
                    {"reason", r.reason},
                    {"credential", optional_text(r.credential)},
                    {"expires_at", optional_text(r.expires_at)},
                    {"refresh_failures", r.refresh_failures},
                    {"last_ok_call_at", optional_text(r.last_ok_call_at)},
                    {"last_err_call_at", optional_text(r.last_err_call_at)},
                    {"health_status", optional_text(r.health_status)},
                    {"ledger", r.ledger},
                    {"needs_person", r.needs_person}});
  nlohmann::json out = {{"schema_version", report.schema_version},
                        {"rows", std::move(rows)},
                        {"needs_person", report.needs_person},
                        {"contradicted", report.contradicted},
                        {"unknown", report.unknown},
                        {"ledger_rows", report.ledger_rows}};
  return out.dump(2) + "\n";
}

// Widths count characters, not bytes: the table holds dashes and arrows.
std::string padded(std::string_view text, std::size_t width, bool right = false) {
  // A text as wide as its column or wider comes back whole, without a gap; the comparison also
  // keeps the unsigned subtraction from wrapping. "ab" in width 5 gets three spaces, in front when
  // right is set.
  const std::size_t length = util::utf8_length(text);
  const std::string fill(length < width ? width - length : 0, ' ');
  return right ? fill + std::string(text) : std::string(text) + fill;
}

// Fits a text into the 14-character name and ledger columns: up to 14 characters pass unchanged,
// longer ones keep 13 plus an ellipsis. "stale (contradicted)" has 20 and becomes "stale
// (contra…".
std::string shortened(const std::string& text) {
  if (util::utf8_length(text) <= 14) return text;
  std::size_t at = 0;
  for (int n = 0; n < 13; ++n) {
    // Steps over a lead byte, then over its continuation bytes (10xxxxxx), so the cut never falls
    // inside a character.
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at) + "\u2026";
}

std::string table_line(std::string_view name, std::string_view state, std::string_view expires,
                       std::string_view fail, std::string_view last_ok, std::string_view health,
                       std::string_view ledger, std::string_view reason) {
  // The columns before the reason take 109 characters. The explicit double spaces separate the
  // right-aligned count and a completely filled ledger column from what follows.
  return padded(name, 14) + padded(state, 20) + padded(expires, 21) + padded(fail, 5, true) +
         "  " + padded(last_ok, 21) + padded(health, 10) + padded(ledger, 14) + "  " +
         std::string(reason);
}

void print_table(const ConnectionsReport& report) {
  constexpr std::string_view kNone = "\u2014";
  std::string out =
      "Connections \u2014 state derived from the credential row, the OAuth config, and 30 days "
      "of tool calls\n\n";
  const std::string header = table_line("connector", "state", "expires", "fail", "last ok call",
                                        "health", "ledger", "reason");
  out += header + "\n";
  std::string rule;
  // The header comes to 115 characters, 109 plus "reason", so the rule is that long; the cap of
  // 140 matters only if the columns grow.
  for (std::size_t i = 0, n = std::min<std::size_t>(util::utf8_length(header), 140); i < n; ++i)
    rule += "\u2500";
  out += rule + "\n";
  for (const ConnectionRow& r : report.rows) {
    // At most 19 bytes, which leaves two spaces in the 21-wide column; a shorter text is taken
    // whole.
    const std::string expires = r.expires_at ? r.expires_at->substr(0, 19) : std::string(kNone);
    out += table_line(shortened(r.name), r.state, expires, std::to_string(r.refresh_failures),
                      r.last_ok_call_at ? *r.last_ok_call_at : kNone,
                      r.health_status ? *r.health_status : kNone, shortened(r.ledger), r.reason) +
           "\n";
  }
  out += "\n";
  if (report.rows.empty()) {
    out += "No connector has a credential row or an OAuth config \u2014 nothing to grade "
           "(unknown, not clean).\n";
  } else {
    out += fmt::format(
        "{} connector(s) \u00b7 {} need you to sign in again \u00b7 {} contradicted \u00b7 {} "
        "unknown \u00b7 ledger rows: {}\n",
        report.rows.size(), report.needs_person, report.contradicted, report.unknown,
        report.ledger_rows);
    if (report.needs_person > 0) {
      std::string names;
      // Uses the full names here, since the table may have shortened them.
      for (const ConnectionRow& r : report.rows) {
        if (!r.needs_person) continue;
        if (!names.empty()) names += ", ";
        names += r.name;
      }
      out += "Reconnect at the Connect page: " + names + "\n";
    }
    // Reached only when there are connectors, so an empty report does not also talk about the
    // ledger.
    if (report.ledger_rows == 0)
      out += "The ledger has no rows yet \u2014 it is written by the daemon's OAuth sweep every 5 "
             "minutes.\n";
  }
  project::print_text(out);
}

}  // namespace

orv::Status handle(const Connections& command, DispatchContext& context) {
  auto report = gather(context.root.path);
  if (!report) return fail(std::move(report.error()));
  if (command.json)
    project::print_text(report_json(*report));
  else
    print_table(*report);
  // The report is already printed; flushing puts it out before the error text. std::exit does not
  // destroy this function's locals, but the connection belonged to gather and was released when
  // that returned.
  if (report->contradicted > 0) {
    project::flush_stdout();
    project::print_error_text(fmt::format(
        "connections: {} row(s) CONTRADICTED \u2014 health_status and the credential row disagree "
        "about the same connector.\n",
        report->contradicted));
    std::exit(2);
  }
  return {};
}

}  // namespace orv::cli::cmd
