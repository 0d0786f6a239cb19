// The providers' HTTP exchange over libcurl.
#include "llm/llm_http.h"

#include <memory>

#include "llm/key_masking.h"
#include "net/http_client.h"

namespace orv::llm {
namespace {

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty() || from == to) return;
  for (auto pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

}  // namespace

Result<HttpReply> http_send(const HttpRequest& request) {
  for (const auto& [name, value] : request.headers) {
    // A line break would smuggle another header in; the value itself is
    // never named, since it is a key more often than not.
    if ((name + value).find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return fail("HTTP header " + name + " holds a line break");
  }
  net::HttpRequest out;
  out.method = request.method == "POST" ? "POST" : "GET";
  out.url = request.url;
  out.headers = request.headers;
  if (request.method == "POST") out.body = request.body;
  out.no_expect_continue = true;
  // No redirect: it would carry the key headers to another host.
  net::HttpPolicy policy;
  policy.total_timeout = request.timeout;
  policy.proxy = net::HttpPolicy::Proxy::EnvironmentExceptLoopback;
  net::HttpResponse answer = net::http_send(out, policy);
  if (answer.failure == net::HttpFailure::Setup) return fail(std::move(answer.message));
  if (!answer.ok()) {
    std::string message = answer.message;
    replace_all(message, request.url, address_for_display(request.url));
    return fail("error sending request for url (" + address_for_display(request.url) +
                "): " + message);
  }
  HttpReply reply;
  reply.status = answer.status();
  reply.body = std::move(answer.body);
  return reply;
}

}  // namespace orv::llm
