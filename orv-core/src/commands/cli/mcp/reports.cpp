// Formatting of the `mcp` reports.
#include "cli/mcp/reports.h"

#include <fmt/format.h>

#include "mcp_http/rate_limit.h"
#include "mcp_install/install.h"
#include "user_time/user_time.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::cli::mcp {
namespace {

// The set iterates in sorted order, so the same names always give the same text. An empty set
// gives an empty string, which is why callers choose their own wording for that case.
std::string joined(const std::set<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

// Attachment is tested first, so an attached client is never shown merely as "config found". The
// transport is added only for `mcp list`.
std::string state_of(const mcp_install::ClientStatus& s, bool with_transport) {
  if (s.attached) return with_transport ? "attached/" + s.transport.value_or("") : "attached";
  return s.config_exists ? "config found" : "not installed";
}

// The ceiling a row is held to: none when unlimited.
std::optional<std::int64_t> effective_rate_limit(const std::optional<std::int64_t>& stored) {
  // Asks the HTTP transport's own rule instead of interpreting the stored number here, so that the
  // reports and the enforced limit cannot drift apart.
  const mcp_http::Ceiling ceiling = mcp_http::ceiling_of(stored);
  if (!ceiling.applies) return std::nullopt;
  return ceiling.per_minute;
}

// Gives one of three forms: the default with a star when nothing is stored, "N/min" for a ceiling
// that applies, and "unlimited" otherwise. The stored value must be tested first, because the star
// marks a default that nobody set and clients_text explains it below the table.
std::string limit_cell(const std::optional<std::int64_t>& stored) {
  if (!stored) return fmt::format("{}/min*", assistant_clients::kDefaultPerMin);
  const auto effective = effective_rate_limit(stored);
  return effective ? fmt::format("{}/min", *effective) : "unlimited";
}

// A missing value becomes JSON null, so the member stays in the document instead of disappearing.
nlohmann::json optional_text(const std::optional<std::string>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json();
}

nlohmann::json optional_int(const std::optional<std::int64_t>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json();
}

}  // namespace

std::optional<bool> filter_contains(const KnownVaults& names, std::string_view name) {
  if (!names) return std::nullopt;
  // The set compares plain std::string keys and has no lookup by string_view, hence the temporary
  // string.
  return names->contains(std::string(name));
}

// Shows the stored limit beside the effective one: null in the first means nothing is stored, null
// in the second means no ceiling applies. "revoked" is derived from revoked_at, so the two members
// cannot disagree.
nlohmann::json client_json(const assistant_clients::McpClientRow& row, const KnownVaults& known) {
  const std::optional<bool> exists = filter_contains(known, row.vault);
  return {{"client_id", row.client_id},
          {"created_at", row.created_at},
          {"effective_rate_limit_per_min", optional_int(effective_rate_limit(row.rate_limit_per_min))},
          {"label", row.label},
          {"last_seen_at", optional_text(row.last_seen_at)},
          {"profile", row.profile},
          {"rate_limit_per_min", optional_int(row.rate_limit_per_min)},
          {"revoked", row.revoked_at.has_value()},
          {"revoked_at", optional_text(row.revoked_at)},
          {"vault", row.vault},
          {"vault_exists", exists ? nlohmann::json(*exists) : nlohmann::json()}};
}

nlohmann::json audit_summary_rows(const std::vector<mcp_audit::AuditSummaryRow>& rows) {
  // Started as an explicit array so that no rows print as [] and not as null; the other lists in
  // these reports do the same.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& r : rows)
    list.push_back({{"client_id", r.client_id}, {"count", r.count}, {"outcome", r.outcome}});
  return list;
}

// The vault name appears twice, in the complaint and in the ready-made command that would create
// it.
std::string vault_warning(std::string_view vault, const std::set<std::string>& known) {
  return fmt::format(
      "! warning: no vault named '{}'. This client will read NOTHING from memory.\n"
      "  It fails closed, so nothing leaks - but nothing is disclosed either.\n"
      "  Existing vaults: {}\n"
      "  Create it with:  orv-core mem vault create {} --tags PREF",
      vault, known.empty() ? std::string("(none)") : joined(known), vault);
}

std::string detection_text(const std::vector<mcp_install::ClientStatus>& statuses) {
  std::string out = "Detected clients (use: orv-core mcp install <id>)\n\n";
  for (const auto& s : statuses) out += fmt::format("  {:<16} {:<34} {}\n", s.id, s.label, state_of(s, false));
  out += "\n  --print          config for any other client\n";
  return out;
}

// The widths are minimums, so a longer label is printed whole and shifts the rest of its row. The
// header leaves the label column without a title.
std::string list_text(const std::vector<mcp_install::ClientStatus>& statuses) {
  std::string out = fmt::format("{:<16} {:<34} {:<14} CONFIG\n", "CLIENT", "", "STATE");
  for (const auto& s : statuses)
    out += fmt::format("{:<16} {:<34} {:<14} {}\n", s.id, s.label, state_of(s, true),
                       util::path_text(s.config_path));
  return out;
}

std::string list_json(const std::vector<mcp_install::ClientStatus>& statuses) {
  // The inner braces form a pair whose first part is a string, which the JSON library reads as an
  // object member; the result is an object with "targets", not an array.
  return nlohmann::json{{"targets", mcp_install::target_rows_json(statuses)}}.dump(2) + "\n";
}

// Builds the table row by row and remembers whether any vault was missing, so that the explanation
// is printed once below the table rather than per client.
std::string clients_text(const std::vector<assistant_clients::McpClientRow>& rows, const KnownVaults& known) {
  if (rows.empty()) return "No registered clients. `mcp install <client> --http` mints one.\n";
  std::string out = fmt::format("{:<18} {:<24} {:<10} {:<26} {:<12} {:<20} STATE\n", "CLIENT", "LABEL",
                                "PROFILE", "VAULT", "LIMIT", "LAST SEEN");
  bool missing = false;
  for (const auto& r : rows) {
    std::string vault = r.vault;
    // Compares with false on purpose: an empty optional, meaning the vaults could not be read, is
    // not equal to false, so nothing is flagged. Writing !filter_contains(...) would not compile
    // to the same test, since it asks whether the optional is empty.
    if (filter_contains(known, r.vault) == false) {
      // The mark takes 11 of the column's 26 places, so names of up to 15 characters keep the
      // table aligned.
      vault += " (missing!)";
      missing = true;
    }
    // The table shows the person's local time, while client_json passes on the stored text.
    const std::string seen = r.last_seen_at ? user_time::utc_text_to_local(*r.last_seen_at) : "never";
    out += fmt::format("{:<18} {:<24} {:<10} {:<26} {:<12} {:<20} {}\n", r.client_id, r.label, r.profile,
                       vault, limit_cell(r.rate_limit_per_min), seen, r.revoked_at ? "revoked" : "active");
  }
  out += "\n* default \u2014 set per client with: mcp install <client> --http --rate-limit N (0 = unlimited)\n";
  // `missing` can only be set when a set of names was there to check against, which is what makes
  // the dereferences of `known` below valid.
  if (missing)
    out += fmt::format(
        "! (missing!) \u2014 no such vault: that client reads NOTHING. It is not a leak,\n"
        "  but it is not the confinement the row claims either. Existing vaults:\n"
        "    {}\n"
        "  Re-point it with: mcp install <client> --http --vault <name>\n",
        known->empty() ? std::string("(none \u2014 create one: mem vault create <name>)") : joined(*known));
  return out;
}

std::string clients_json(const std::vector<assistant_clients::McpClientRow>& rows, const KnownVaults& known) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& r : rows) list.push_back(client_json(r, known));
  return nlohmann::json{{"clients", std::move(list)}}.dump(2) + "\n";
}

// Printed on one line, unlike the indented lists; "ok" is false when there was no active client to
// revoke.
std::string revoke_json(std::string_view client, bool revoked) {
  return nlohmann::json{{"client_id", client}, {"ok", revoked}}.dump() + "\n";
}

std::string revoke_text(std::string_view client, bool revoked) {
  if (!revoked) return fmt::format("No active client '{}' \u2014 nothing to revoke.\n", client);
  return fmt::format(
      "Revoked {} \u2014 its token is dead. Every other client is unaffected.\n"
      "Re-attach with: orv-core mcp install {} --http\n",
      client, client);
}

// Expects rows that are already selected: `denied_only` filters nothing here and only changes the
// empty message and the closing hint.
std::string audit_text(const std::vector<mcp_audit::AuditRow>& rows, bool denied_only) {
  if (rows.empty())
    return fmt::format(
        "No egress calls recorded{}.\n"
        "Attached clients show up here as soon as they call a tool: orv-core mcp clients\n",
        denied_only ? " that a profile refused" : "");
  std::string out = fmt::format("{:<20} {:<20} {:<7} {:<28} {:<8} {:>7}\n", "WHEN", "CLIENT", "VIA", "TOOL",
                                "OUTCOME", "MS");
  std::size_t denied = 0;
  for (const auto& r : rows) {
    // Counts just the rows passed in, so the hint below speaks of the calls shown in this table.
    if (r.outcome == "denied") ++denied;
    out += fmt::format("{:<20} {:<20} {:<7} {:<28} {:<8} {:>7}\n", user_time::utc_text_to_local(r.at),
                       r.client_id, r.transport, r.tool, r.outcome,
                       r.duration_ms ? std::to_string(*r.duration_ms) : std::string("-"));
  }
  // Left out when the list already holds only refused calls, where pointing to --denied would be
  // no help.
  if (denied > 0 && !denied_only)
    out += fmt::format("\n{} call(s) refused by a profile \u2014 `mcp audit --denied` for just those.\n", denied);
  out += fmt::format("\nArguments are never stored, only a salted digest. Kept {} days.\n",
                     mcp_audit::kRetentionDays);
  return out;
}

// Hands on the instants as stored and a missing duration as null, where audit_text shows local
// time and "-". It also carries members the table omits, such as the digest, the argument size and
// the vault.
std::string audit_json(const std::vector<mcp_audit::AuditRow>& rows) {
  nlohmann::json calls = nlohmann::json::array();
  for (const auto& r : rows)
    calls.push_back({{"arg_bytes", r.arg_bytes},
                     {"args_digest", optional_text(r.args_digest)},
                     {"at", r.at},
                     {"client_id", r.client_id},
                     {"duration_ms", optional_int(r.duration_ms)},
                     {"id", r.id},
                     {"label", optional_text(r.label)},
                     {"outcome", r.outcome},
                     {"profile", r.profile},
                     {"tool", r.tool},
                     {"transport", r.transport},
                     {"vault", r.vault}});
  return nlohmann::json{{"calls", std::move(calls)}}.dump(2) + "\n";
}

std::string summary_text(const std::vector<mcp_audit::AuditSummaryRow>& rows) {
  // The retention period doubles as the window of the summary, so the message names that number of
  // days.
  if (rows.empty()) return fmt::format("No egress calls in the last {} days.\n", mcp_audit::kRetentionDays);
  std::string out = fmt::format("{:<24} {:<10} CALLS\n", "CLIENT", "OUTCOME");
  for (const auto& r : rows) out += fmt::format("{:<24} {:<10} {}\n", r.client_id, r.outcome, r.count);
  return out;
}

std::string summary_json(const std::vector<mcp_audit::AuditSummaryRow>& rows) {
  // Carries the retention period beside the rows, so a reader of the JSON knows the span the
  // counts cover even when "summary" is empty.
  const nlohmann::json report{{"retention_days", mcp_audit::kRetentionDays},
                              {"summary", audit_summary_rows(rows)}};
  return report.dump(2) + "\n";
}

}  // namespace orv::cli::mcp
