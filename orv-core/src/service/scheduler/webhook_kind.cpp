// The webhook kind; see webhook_kind.h.
#include "scheduler/webhook_kind.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>

#include "net/http_client.h"
#include "scheduler/after_run.h"
#include "scheduler/kinds.h"
#include "util/env.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::scheduler {
namespace {

using json = nlohmann::json;

// Goes into the run record on every path, but into the log entry's metadata once a URL is known.
constexpr std::string_view kMeta = R"({"webhook":true})";

// Shifts a to z by hand, so the locale has no say and other bytes, UTF-8 included, pass through
// unchanged.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

// Text that is not JSON is taken whole as the URL, with GET and no body. JSON that is not an
// object gives an empty request, which run_webhook_task records as a payload without a URL. A
// member of the wrong type is skipped and keeps its default, so one bad field does not reject the
// rest.
WebhookRequest read_webhook_payload(std::string_view payload) {
  WebhookRequest req;
  auto parsed = util::parse_json(payload);
  if (!parsed) {
    req.url = std::string(payload);
    return req;
  }
  const json& p = *parsed;
  if (!p.is_object()) return req;
  if (auto it = p.find("url"); it != p.end() && it->is_string()) req.url = it->get<std::string>();
  if (auto it = p.find("method"); it != p.end() && it->is_string())
    req.method = ascii_upper(it->get<std::string>());
  // An object such as {"a":1} is not serialised into a body; a caller who wants JSON sent must
  // give it as a string.
  if (auto it = p.find("body"); it != p.end() && it->is_string()) req.body = it->get<std::string>();
  // A number such as 3 is dropped, not turned into text.
  if (auto it = p.find("headers"); it != p.end() && it->is_object()) {
    // nlohmann's object keeps its members sorted by name.
    for (auto h = it->begin(); h != it->end(); ++h)
      if (h->is_string()) req.headers.emplace_back(h.key(), h->get<std::string>());
  }
  return req;
}

// The comparison is case-sensitive and relies on read_webhook_payload having upper-cased the name;
// "post" passed straight in would give GET.
std::string sent_method(std::string_view method) {
  for (std::string_view m : {"PUT", "POST", "PATCH", "DELETE"})
    if (method == m) return std::string(m);
  return "GET";
}

// Works on a parsed copy, so the payload that is sent keeps its real values. Text without a
// headers object comes back as it was.
std::string masked_webhook_payload(std::string_view payload) {
  auto parsed = util::parse_json(payload);
  if (!parsed || !parsed->is_object()) return std::string(payload);
  auto it = parsed->find("headers");
  if (it == parsed->end() || !it->is_object()) return std::string(payload);
  for (auto& value : *it) value = "***";
  // With the replace handler, invalid UTF-8 becomes U+FFFD; the default handler would throw.
  return parsed->dump(-1, ' ', false, json::error_handler_t::replace);
}

void run_webhook_task(const KindContext& ctx) {
  if (env::is_set("DEBUG"))
    std::fprintf(stderr, "[scheduler] webhook: %s\n", masked_webhook_payload(ctx.payload).c_str());
  // Opened before the payload is read, so that even a missing URL leaves a run record. Both exits
  // close it through after_run with the same id.
  const auto run_id = open_run(ctx);
  const WebhookRequest req = read_webhook_payload(ctx.payload);
  KindOutcome out;
  out.run_meta = std::string(kMeta);
  // Leaves before log_meta, delivered_to and delivery_ok are set, since no delivery was tried.
  if (req.url.empty()) {
    out.message = "webhook: empty URL";
    out.status = run_status::could_not;
    out.reason = "webhook payload carries no url";
    after_run(ctx, run_id, out);
    return;
  }
  out.log_meta = std::string(kMeta);
  out.delivered_to = req.url;

  net::HttpRequest request;
  request.method = sent_method(req.method);
  request.url = req.url;
  request.headers = req.headers;
  if (req.body) request.body = *req.body;
  request.no_expect_continue = true;
  // The payload's headers are all that is sent: no form content type for a
  // body, no Accept of the client's own.
  request.only_given_headers = true;
  net::HttpPolicy policy;
  policy.total_timeout = std::chrono::seconds(30);
  // With no redirect allowed, a 302 comes back as the answer itself and ends in the last branch as
  // a failure.
  policy.max_redirects = 0;
  const net::HttpResponse r = net::http_send(request, policy);
  if (!r.ok()) {
    out.message = fmt::format("webhook failed: {}", r.message);
    out.status = run_status::could_not;
    out.reason = out.message;
    out.delivery_ok = false;
  } else if (r.status() >= 200 && r.status() <= 299) {
    out.output_chars = static_cast<std::int64_t>(r.body.size());
    // Names the method from the payload, not the one sent: HEAD goes out as GET but is logged as
    // "webhook HEAD 200".
    out.message = fmt::format("ok (webhook {} {}, {} chars)", req.method, r.status(), r.body.size());
    out.status = run_status::did_the_job;
    out.delivery_ok = true;
  } else {
    out.message = fmt::format("webhook {} returned {}", req.method, r.status());
    out.status = run_status::could_not;
    out.reason = out.message;
    out.delivery_ok = false;
  }
  after_run(ctx, run_id, out);
}

}  // namespace orv::scheduler
