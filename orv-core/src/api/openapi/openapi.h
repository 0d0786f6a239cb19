// The OpenAPI 3.1 document of the daemon's local HTTP API, served at GET
// /openapi.json. It is built afresh on every request from fixed content:
// the root members, the components (the bearer scheme and six shared
// schemas) and the path items of every route family, merged into `paths`.
// Every builder here takes no input, cannot fail and shares nothing, so any
// thread may call any of them at any time.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace orv::api_http::openapi {

// The answer of GET /openapi.json: the one content type and the document
// written pretty (members sorted, two-space indent, raw UTF-8, no final
// line break).
struct Document {
  std::string content_type;
  std::string body;
};

// The handler: builds, writes and drops one document.
Document document();

// The document as a JSON value, before writing (the handler writes this).
nlohmann::json document_value();

// The root's `components`: `securitySchemes` and `schemas`.
nlohmann::json components();

// Path builders: each returns a new object mapping paths to path items.
nlohmann::json server_paths();      // /api/servers…, /api/routing/stats
nlohmann::json tool_paths();        // /api/tools…
nlohmann::json oauth_paths();       // /api/oauth/…
nlohmann::json memory_paths();      // /api/memory/…, /api/v2/memory/recall
nlohmann::json automation_paths();  // /api/automations…
nlohmann::json schedule_paths();    // /api/schedule…
nlohmann::json hook_paths();        // /api/hooks…
nlohmann::json channel_paths();     // /api/v2/channels/turns

}  // namespace orv::api_http::openapi
