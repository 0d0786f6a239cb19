// The side records of a registered server (`server_roots`,
// `server_sampling`, `user_approvals`, `server_progress`) as Database lists
// them. Plain values that own their texts.
#pragma once

#include <optional>
#include <string>

namespace orv::db {

// A folder the server may see. The name is an optional label.
struct ServerRootRow {
  std::string uri;
  std::optional<std::string> name;

  friend bool operator==(const ServerRootRow&, const ServerRootRow&) = default;
};

struct ServerSamplingRow {
  std::string sampling_type;
  std::string configuration;  // JSON text, unparsed
  bool enabled = false;

  friend bool operator==(const ServerSamplingRow&, const ServerSamplingRow&) = default;
};

// One operation the server asked for and what the person decided.
struct ServerApprovalRow {
  std::string operation_type;
  std::string operation_details;  // JSON text, unparsed
  std::string user_decision;      // "pending", "approved" or "denied"
  std::optional<std::string> user_comment;

  friend bool operator==(const ServerApprovalRow&, const ServerApprovalRow&) = default;
};

// A long-running operation the server reports progress on.
struct ServerProgressRow {
  std::string operation_id;
  std::string operation_type;
  double progress = 0.0;  // 0.0 to 1.0
  std::optional<std::string> message;
  std::string status;  // "running", "cancelled" or "failed"

  friend bool operator==(const ServerProgressRow&, const ServerProgressRow&) = default;
};

}  // namespace orv::db
