// The egress audit: one row of the core database's `mcp_egress_audit` for
// each `tools/call` an attached MCP client makes with "params", naming who
// called which tool, how it ended and how long it took. Arguments are kept
// only as a salted digest and a byte count, so identical calls correlate on
// this machine while the rows reveal nothing of what was asked.
//
// The transports use it in this order for one request: `audited_call`
// before the profile check (and the rate limit), then exactly one
// `record_egress` for an audited call, when it is refused or when the
// handler has completed, always before the reply is written. Writing a row
// never fails the call.
//
// Thread-safe: no state of its own; every step takes the Database's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/database.h"
#include "util/error.h"
#include "util/json_instances.h"

namespace orv::tool_call {

enum class Transport { Stdio, Http };

// "stdio" or "http".
std::string_view transport_word(Transport transport);

// Who made a call.
struct Subject {
  std::string client_id;
  std::string profile;  // ToolProfile::name of the caller's profile
  std::string vault;
  std::optional<std::string> label;
  Transport transport = Transport::Stdio;

  // The one subject of a standard input/output server: the `--client-id`
  // text trimmed of white space becomes both id and label; absent or blank,
  // the id is "unattributed-stdio" and there is no label. Never fails.
  static Subject stdio(std::optional<std::string_view> client_id, std::string_view profile_name,
                       std::string_view vault);

  friend bool operator==(const Subject&, const Subject&) = default;
};

enum class EgressOutcome { Ok, Denied, Error, Limited };

// "ok", "denied", "error" or "limited".
std::string_view outcome_word(EgressOutcome outcome);

// The outcome of a call whose handler completed with `reply`: "error" when
// the reply has a non-null "error" member or a "result" whose "isError" is
// the boolean true, "ok" otherwise. (A handler that ended with an error
// value is EgressOutcome::Error without a reply.)
EgressOutcome outcome_of_reply(const nlohmann::json& reply);

// What the audit takes out of a `tools/call` request.
struct AuditedCall {
  std::string tool;                          // "name" of "params" when a string, else ""
  std::optional<nlohmann::json> arguments;   // a copy of "arguments", any type
};

// The audited call of a request: only a "method" equal to "tools/call" with
// a "params" member (of any type) is audited. Never called for notifications.
std::optional<AuditedCall> audited_call(const nlohmann::json& message);

// The digest of a call's arguments and the size of their compact JSON text
// (object keys in byte order, no white space). No arguments, or JSON null:
// no digest and 0 bytes. Without a salt: no digest, the size stands. The
// digest is SHA-256 over the salt's text, one 0 byte and the JSON text, as
// 64 lower-case hexadecimal digits. Also the digest of the session-call log.
struct ArgsDigest {
  std::optional<std::string> digest;
  std::uint64_t bytes = 0;
  friend bool operator==(const ArgsDigest&, const ArgsDigest&) = default;
};
ArgsDigest salted_args_digest(const std::optional<std::string>& salt,
                              const std::optional<nlohmann::json>& arguments);
// The same function under the name the audit's own steps use.
inline ArgsDigest digest_with_salt(const std::optional<std::string>& salt,
                                   const std::optional<nlohmann::json>& arguments) {
  return salted_args_digest(salt, arguments);
}

// The per-install salt: inserts the `mcp_audit_meta` row when it is missing
// and reads it back, under one hold of the lock. Nothing when no row exists
// after the insert; the database error when either statement fails.
Result<std::optional<std::string>> arg_salt(db::Database& db);

// The ten column values of one row, bound as ?1 … ?10 in this order.
struct EgressRow {
  std::string client_id;
  std::optional<std::string> label;
  std::string transport;
  std::string profile;
  std::string vault;
  std::string tool;
  std::string outcome;
  std::optional<std::string> args_digest;
  std::int64_t arg_bytes = 0;
  std::optional<std::int64_t> duration_ms;
};
Status insert_egress_row(db::Database& db, const EgressRow& row);

// Appends one row for a call: the salt read afresh, the digest, the
// duration capped at the largest signed 64-bit value. Refused calls pass no
// duration. Every failure is dropped: the call goes on to its reply.
void record_egress(db::Database& db, const Subject& subject, std::string_view tool,
                   EgressOutcome outcome, const std::optional<nlohmann::json>& arguments,
                   std::optional<unsigned __int128> duration_ms);

// Whole milliseconds of a monotonic interval (whole seconds × 1000 plus the
// nanoseconds ÷ 1 000 000); a negative interval is 0.
unsigned __int128 duration_millis(std::chrono::nanoseconds elapsed);

// Deletes rows older than `days` days ("-30 days" against datetime('now')).
// The transports call it with 30 once at start and ignore its failure.
Status prune_egress(db::Database& db, std::uint32_t days);

// The retention the transports prune with at start.
inline constexpr std::uint32_t kRetentionDays = 30;

}  // namespace orv::tool_call
