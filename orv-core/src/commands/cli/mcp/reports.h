// The texts and JSON documents of the `mcp` commands, built from rows the
// registry, the audit views and the client detection have read. Pure: the
// only outside read is the person's time zone for the shown instants.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "assistant_clients/registry.h"
#include "mcp_audit/views.h"
#include "mcp_install/clients.h"

namespace orv::cli::mcp {

// Vault names of memory.db, or none when they could not be read (then no
// vault counts as missing).
using KnownVaults = std::optional<std::set<std::string>>;

// Whether an optional set of names holds `name` (exact, letter case
// counts): none when there is no set (no check at all), false for an empty
// one.
std::optional<bool> filter_contains(const KnownVaults& names, std::string_view name);

// The warning of `mcp install` for a vault memory.db does not hold (no
// trailing line break).
std::string vault_warning(std::string_view vault, const std::set<std::string>& known);

// `mcp install` without a client.
std::string detection_text(const std::vector<mcp_install::ClientStatus>& statuses);
// `mcp list` and `mcp list --json`.
std::string list_text(const std::vector<mcp_install::ClientStatus>& statuses);
std::string list_json(const std::vector<mcp_install::ClientStatus>& statuses);

// One client of `mcp clients --json`: exactly the eleven members "client_id",
// "created_at", "effective_rate_limit_per_min", "label", "last_seen_at",
// "profile", "rate_limit_per_min", "revoked", "revoked_at", "vault" and
// "vault_exists". The effective limit is the ceiling the HTTP transport
// holds the client to (null when unlimited); "vault_exists" is null when the
// known vaults are unavailable, otherwise an exact, case-sensitive match. The object sorts its keys, so they print in
// that order.
nlohmann::json client_json(const assistant_clients::McpClientRow& row, const KnownVaults& known);

// `mcp clients` and `mcp clients --json` (an object whose only member
// "clients" holds client_json of every row, in row order).
std::string clients_text(const std::vector<assistant_clients::McpClientRow>& rows, const KnownVaults& known);
std::string clients_json(const std::vector<assistant_clients::McpClientRow>& rows, const KnownVaults& known);

// `mcp revoke`: the compact JSON and the text.
std::string revoke_json(std::string_view client, bool revoked);
std::string revoke_text(std::string_view client, bool revoked);

// The rows of `mcp audit --summary --json`: one object of "client_id",
// "count" and "outcome" per summary row, in the rows' order.
nlohmann::json audit_summary_rows(const std::vector<mcp_audit::AuditSummaryRow>& rows);

// `mcp audit` (recent calls) and `mcp audit --summary`.
std::string audit_text(const std::vector<mcp_audit::AuditRow>& rows, bool denied_only);
std::string audit_json(const std::vector<mcp_audit::AuditRow>& rows);
std::string summary_text(const std::vector<mcp_audit::AuditSummaryRow>& rows);
std::string summary_json(const std::vector<mcp_audit::AuditSummaryRow>& rows);

}  // namespace orv::cli::mcp
