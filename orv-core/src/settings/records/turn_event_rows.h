// One event of an assistant turn and one stored payload that events point to,
// as the surface that assembled the turn sends them to the daemon's
// `turn_events` command ("events" and "blobs"). Each key is the column of the
// same name in `turn_events` / `turn_event_blobs`; the defaults are the
// columns' defaults. Read and written with config::json_record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::records {

struct TurnEventRow {
  static constexpr std::string_view kName = "TurnEventRow";
  static constexpr bool kStrictArray = true;
  std::string turn_id;
  std::string conversation_id;
  std::int64_t seq = 0;
  std::string at;  // a stored time text; its form is the log writer's concern
  std::string kind;
  std::optional<std::string> lane;
  std::optional<std::string> trust;
  std::optional<std::string> provider;
  std::int64_t chars = 0;
  std::optional<std::int64_t> ms;
  std::string content_hash;
  std::optional<std::string> payload;
  std::optional<std::string> payload_ref;
  std::optional<std::string> meta;  // JSON metadata, carried as text
  std::string source = "gateway";
  void fields(auto& f) {
    f.required("turn_id", turn_id);
    f.required("conversation_id", conversation_id);
    f.required("seq", seq);
    f.required("at", at);
    f.required("kind", kind);
    f("lane", lane);
    f("trust", trust);
    f("provider", provider);
    f("chars", chars);
    f("ms", ms);
    f.required("content_hash", content_hash);
    f("payload", payload);
    f("payload_ref", payload_ref);
    f("meta", meta);
    f("source", source);
  }
  friend bool operator==(const TurnEventRow&, const TurnEventRow&) = default;
};

struct TurnBlobRow {
  static constexpr std::string_view kName = "TurnBlobRow";
  static constexpr bool kStrictArray = true;
  std::string ref;
  std::string kind;
  std::int64_t chars = 0;
  std::optional<std::string> payload;
  std::string first_seen;
  void fields(auto& f) {
    f.required("ref", ref);
    f.required("kind", kind);
    f.required("chars", chars);
    f("payload", payload);
    f.required("first_seen", first_seen);
  }
  friend bool operator==(const TurnBlobRow&, const TurnBlobRow&) = default;
};

}  // namespace orv::records
