// The reading of the tagged transport object of a server registration.
#include "api_http/servers_requests.h"

#include <array>
#include <utility>

namespace orv::api_http::routes::servers {
namespace {

namespace jr = config::json_record;

constexpr std::array<std::string_view, 3> kTags = {"STDIO", "HTTP", "DOCKER_GATEWAY"};

// The variant's fields read at the cursor, as the transport.
jr::Read<db::MCPConnectionType> read_variant(jr::Cursor& c, std::string_view tag) {
  if (tag == "STDIO") {
    auto f = jr::read_at<StdioFields>(c);
    if (!f) return std::unexpected(std::move(f.error()));
    return db::MCPConnectionType(db::MCPConnectionType::STDIO{std::move(f->command), std::move(f->args)});
  }
  if (tag == "HTTP") {
    auto f = jr::read_at<HttpFields>(c);
    if (!f) return std::unexpected(std::move(f.error()));
    return db::MCPConnectionType(
        db::MCPConnectionType::HTTP{std::move(f->url), std::move(f->headers), std::move(f->transport)});
  }
  auto f = jr::read_at<GatewayFields>(c);
  if (!f) return std::unexpected(std::move(f.error()));
  return db::MCPConnectionType(
      db::MCPConnectionType::DockerGateway{std::move(f->servers), std::move(f->transport), f->port});
}

bool known(std::string_view tag) {
  for (const auto t : kTags)
    if (t == tag) return true;
  return false;
}

}  // namespace

jr::Read<TransportObject> TransportObject::read_text(jr::Cursor& c) {
  const auto p = c.peek();
  if (!p) return std::unexpected(c.peek_error(std::string(jr::detail::kEofValue)));
  if (*p == '"') {
    c.bump();
    auto tag = c.string();
    if (!tag) return std::unexpected(std::move(tag.error()));
    if (known(*tag)) return std::unexpected(c.error("invalid type: unit variant, expected struct variant"));
    return std::unexpected(c.error(jr::detail::unknown_variant_text(*tag, kTags)));
  }
  if (*p != '{') return std::unexpected(c.invalid_type("enum MCPConnectionType"));

  if (auto e = c.enter(); !e) return std::unexpected(std::move(e.error()));
  c.bump();
  // Leaves the object on every way out.
  struct Leave {
    jr::Cursor& c;
    ~Leave() { c.leave(); }
  } leave{c};
  bool first = true;
  auto key = c.next_key(first);
  if (!key) return std::unexpected(std::move(key.error()));
  if (!*key) return std::unexpected(c.peek_error("expected value"));
  if (!known(**key)) return std::unexpected(c.error(jr::detail::unknown_variant_text(**key, kTags)));
  if (auto colon = c.colon(); !colon) return std::unexpected(std::move(colon.error()));
  auto value = read_variant(c, **key);
  if (!value) return std::unexpected(std::move(value.error()));
  if (c.peek() != '}') return std::unexpected(c.peek_error("expected value"));
  c.bump();
  return TransportObject{*std::move(value)};
}

}  // namespace orv::api_http::routes::servers
