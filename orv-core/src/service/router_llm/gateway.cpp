// The router's two reads of the local gateway.
#include "router_llm/gateway.h"

#include "net/http_client.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::router_llm {
namespace {

// The body's "data" member, or none when the gateway could not be asked,
// took too long, sent too much or sent something that is not JSON. The
// status is not looked at: the body says whether there is anything.
std::optional<nlohmann::json> gateway_data(std::string_view base, std::string_view path,
                                           std::chrono::milliseconds limit) {
  net::HttpRequest request;
  request.url = std::string(base) + std::string(path);
  net::HttpPolicy policy;
  policy.total_timeout = limit;
  policy.max_redirects = 0;
  // The gateway is asked at its own address, never through anything else.
  policy.proxy = net::HttpPolicy::Proxy::None;
  policy.max_body_bytes = kGatewayBodyCap;
  const net::HttpResponse response = net::http_send(request, policy);
  if (!response.ok()) return std::nullopt;
  auto body = util::parse_json(response.body);
  if (!body || !body->is_object()) return std::nullopt;
  auto data = body->find("data");
  if (data == body->end()) return std::nullopt;
  return *data;
}

}  // namespace

std::vector<LensInfo> collect_lenses(const nlohmann::json& items) {
  std::vector<LensInfo> out;
  if (!items.is_array()) return out;
  for (const nlohmann::json& item : items) {
    if (!item.is_object()) continue;
    const auto manifest = item.find("manifest");
    if (manifest == item.end() || !manifest->is_object()) continue;
    const auto enabled = item.find("enabled");
    if (enabled != item.end() && enabled->is_boolean() && !enabled->get<bool>()) continue;
    const auto category = manifest->find("category");
    if (category != manifest->end() && category->is_string() && *category == "debug") continue;
    const auto type = manifest->find("type");
    if (type == manifest->end() || !type->is_string()) continue;
    LensInfo lens;
    lens.lens_type = type->get<std::string>();
    if (auto motive = manifest->find("motive"); motive != manifest->end() && motive->is_string())
      lens.motive = motive->get<std::string>();
    if (auto patterns = manifest->find("url_patterns");
        patterns != manifest->end() && patterns->is_array()) {
      for (const nlohmann::json& p : *patterns)
        if (p.is_string()) lens.url_patterns.push_back(p.get<std::string>());
    }
    out.push_back(std::move(lens));
  }
  return out;
}

std::vector<LensInfo> installed_lenses(std::string_view base) {
  auto data = gateway_data(base, "/api/lenses/installed", kLensesTimeout);
  if (!data || !data->is_array()) return {};
  return collect_lenses(*data);
}

std::optional<BrowserTab> browser_state(std::string_view base) {
  auto data = gateway_data(base, "/api/qbb/state", kTabTimeout);
  if (!data || !data->is_object()) return std::nullopt;
  const auto tab = data->find("active_tab");
  if (tab == data->end() || !tab->is_object()) return std::nullopt;
  const auto url = tab->find("url");
  if (url == tab->end() || !url->is_string()) return std::nullopt;
  BrowserTab out;
  out.url = url->get<std::string>();
  if (auto title = tab->find("title"); title != tab->end() && title->is_string())
    out.title = title->get<std::string>();
  return out;
}

}  // namespace orv::router_llm
