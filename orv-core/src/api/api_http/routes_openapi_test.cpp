// The served OpenAPI document against the route table: it describes every
// route a client can call with the token, plus the liveness route, and
// nothing the table does not serve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "api_http/router.h"
#include "openapi/openapi.h"

namespace orv::api_http {
namespace {

using Operation = std::pair<std::string, std::string>;  // method (upper case), path template

// "/api/servers/:name/active" as the document writes it: "/api/servers/{name}/active".
std::string templated(std::string_view pattern) {
  std::string out;
  std::size_t i = 0;
  while (i < pattern.size()) {
    if (pattern[i] == ':' && (i == 0 || pattern[i - 1] == '/')) {
      const std::size_t end = std::min(pattern.find('/', i), pattern.size());
      out += '{';
      out += pattern.substr(i + 1, end - i - 1);
      out += '}';
      i = end;
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool is_method(const std::string& key) {
  static const std::set<std::string> methods = {"get", "put", "post", "delete", "options", "head", "patch", "trace"};
  return methods.contains(key);
}

std::set<Operation> documented(const nlohmann::json& doc) {
  std::set<Operation> out;
  for (const auto& [path, item] : doc.at("paths").items())
    for (const auto& [key, operation] : item.items())
      if (is_method(key)) out.emplace(upper(key), path);
  return out;
}

TEST(ApiOpenApiCoverage, DescribesExactlyTheApiRoutesAndTheLivenessRoute) {
  std::set<Operation> served;
  for (const Route& route : routes::api_routes()) served.emplace(std::string(route.method), templated(route.pattern));
  bool openapi_route_public = false;
  for (const Route& route : routes::public_routes()) {
    if (route.pattern == "/health") served.emplace(std::string(route.method), templated(route.pattern));
    if (route.pattern == "/openapi.json") openapi_route_public = true;
  }
  ASSERT_TRUE(openapi_route_public);
  ASSERT_EQ(served.size(), 35u);  // 34 /api method routes and GET /health

  const nlohmann::json doc = openapi::document_value();
  const std::set<Operation> described = documented(doc);

  std::set<Operation> missing, extra;
  std::set_difference(served.begin(), served.end(), described.begin(), described.end(),
                      std::inserter(missing, missing.end()));
  std::set_difference(described.begin(), described.end(), served.begin(), served.end(),
                      std::inserter(extra, extra.end()));
  for (const auto& [method, path] : missing) ADD_FAILURE() << "not described: " << method << " " << path;
  for (const auto& [method, path] : extra) ADD_FAILURE() << "described but not served: " << method << " " << path;
  EXPECT_FALSE(doc.at("paths").contains("/openapi.json"));
}

}  // namespace
}  // namespace orv::api_http
