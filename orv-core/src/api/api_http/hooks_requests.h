// The records of the hook routes: the bodies of POST /api/hooks and POST
// /api/hooks/:id/toggle, and the hook object of the listing. Plain values;
// bodies are read by read_json_body (api.h), the object written with
// sorted keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/rows_core.h"

namespace orv::api_http::routes::hooks {

// The body of POST /api/hooks. Everything is stored as given; `hook_config`
// is any JSON value (null is none). In the array form the first seven
// values must be there (null where optional); `priority` may be left off.
struct CreateRequest {
  static constexpr std::string_view kName = "CreateRequest";
  std::string name;
  std::string event_name;
  std::string hook_type;
  std::string hook_command;
  std::optional<std::string> matcher_type;
  std::optional<std::string> matcher_value;
  std::optional<nlohmann::json> hook_config;
  std::int32_t priority = 0;

  void fields(auto& f) {
    f.required("name", name);
    f.required("event_name", event_name);
    f.required("hook_type", hook_type);
    f.required("hook_command", hook_command);
    f.item_required("matcher_type", matcher_type);
    f.item_required("matcher_value", matcher_value);
    f.item_required("hook_config", hook_config);
    f("priority", priority);
  }
  friend bool operator==(const CreateRequest&, const CreateRequest&) = default;
};

// The body of POST /api/hooks/:id/toggle.
struct ToggleRequest {
  static constexpr std::string_view kName = "ToggleRequest";
  bool enabled = false;

  void fields(auto& f) { f.required("enabled", enabled); }
  friend bool operator==(const ToggleRequest&, const ToggleRequest&) = default;
};

// One listed hook: its ten columns, `enabled` as a boolean (any stored value
// but 0 is on), `hook_config` as the JSON value the stored text holds (null
// when NULL or when the text is not one JSON value).
nlohmann::json hook_json(const db::HookRecord& hook);

}  // namespace orv::api_http::routes::hooks
