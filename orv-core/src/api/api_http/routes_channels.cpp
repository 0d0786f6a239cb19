// POST /api/v2/channels/turns: a channel adapter's turn, checked and
// written to the gateway's gateway.db through continuity's record_turn.
// Each request opens its own connection to the file and closes it when it
// answers; the gateway owns the file and its tables.
#include "api_http/routes.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "api_http/channels_requests.h"
#include "continuity/channels.h"
#include "continuity/surface.h"
#include "sqlite/sqlite.h"

namespace orv::api_http::routes::channels {
namespace {

namespace fs = std::filesystem;
namespace ch = continuity::channels;

// A busy gateway gets this long before an insert fails as locked.
constexpr int kGatewayBusyMs = 2000;

}  // namespace

ApiResponse record_turn_handler(const ApiState& state, const ApiRequest& request) {
  auto body = read_json_body<RecordTurnRequest>(request);
  if (!body) return std::move(body.error());

  const auto surface = continuity::surface_from_name(body->surface);
  if (!surface) return error_answer(400, "unknown surface: " + body->surface);
  const auto role = ch::role_from_name(body->role);
  if (!role) return error_answer(400, "unknown role: " + body->role);

  const fs::path path = state.root / "MCP-servers" / "orv-console" / "gateway.db";
  std::error_code ec;
  if (!fs::exists(path, ec)) return error_answer(503, "gateway.db not found at " + path.string());
  auto gateway = sqlite::Connection::open(path.string(), sqlite::kReadWrite);
  if (!gateway) return error_answer(500, "open gateway.db: " + gateway.error().message());
  gateway->set_busy_timeout(kGatewayBusyMs);

  ch::Turn turn;
  turn.principal_id = std::move(body->principal_id);
  turn.surface = *surface;
  turn.surface_external_id = std::move(body->surface_external_id);
  turn.role = *role;
  turn.content = std::move(body->content);
  turn.conversation_id = std::move(body->conversation_id);
  turn.occurred_at = std::chrono::system_clock::now();
  auto recorded = ch::record_turn(*gateway, turn);
  if (!recorded) return error_answer(400, recorded.error().message());

  nlohmann::json data = nlohmann::json::object();
  data["gateway_message_id"] = recorded->message_id;
  data["principal_id"] = recorded->principal_id;
  data["conversation_id"] = recorded->conversation_id;
  data["recorded_at_ms"] = recorded->recorded_at_ms;
  return ok_answer({{"data", std::move(data)}});
}

}  // namespace orv::api_http::routes::channels
