// The body of POST /api/v2/channels/turns: one turn of a conversation as a
// channel adapter or the gateway hands it over. A record of
// config/json_record.h, read by read_json_body (api.h). `surface` and
// `role` are texts here; the route maps them, so an unknown one is the
// route's 400, not the reader's 422. Plain value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::api_http::routes::channels {

struct RecordTurnRequest {
  static constexpr std::string_view kName = "RecordTurnRequest";
  std::string principal_id;
  std::string surface;
  // Accepted, not stored.
  std::optional<std::string> surface_external_id;
  std::string role;
  std::string content;
  // Absent, null or empty: the surface's default conversation.
  std::optional<std::string> conversation_id;
  // Accepted, not stored (any text).
  std::optional<std::string> occurred_at;

  void fields(auto& f) {
    f.required("principal_id", principal_id);
    f.required("surface", surface);
    f("surface_external_id", surface_external_id);
    f.required("role", role);
    f.required("content", content);
    f("conversation_id", conversation_id);
    f("occurred_at", occurred_at);
  }
  friend bool operator==(const RecordTurnRequest&, const RecordTurnRequest&) = default;
};

}  // namespace orv::api_http::routes::channels
