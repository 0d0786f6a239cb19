// The health-check and memory-query kinds; see check_kinds.h.
#include "scheduler/check_kinds.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <system_error>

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

// The replace handler puts a substitute character in place of invalid UTF-8. The default would
// throw, and a url or pattern can be the raw payload.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

void run_health_check(const KindContext& ctx) {
  if (env::is_set("DEBUG"))
    std::fprintf(stderr, "[scheduler] health_check: %s\n", ctx.payload.c_str());
  // Opened before the payload is read, so that an empty one leaves a run record too.
  const auto run_id = open_run(ctx);
  const HealthCheckPayload p = read_health_check_payload(ctx.payload);
  KindOutcome out;
  // This exit also goes through after_run; without it the task would not be re-armed.
  if (p.url.empty()) {
    out.message = "health_check: empty URL";
    out.status = run_status::could_not;
    out.reason = "health_check payload carries no url";
    after_run(ctx, run_id, out);
    return;
  }
  // Built before the request, so the three outcomes below share it.
  out.log_meta = dump({{"health_check", true}, {"url", p.url}, {"expected_status", p.expected_status}});
  out.run_meta = out.log_meta;
  out.delivered_to = p.url;
  net::HttpRequest request;
  request.url = p.url;
  net::HttpPolicy policy;
  policy.total_timeout = std::chrono::seconds(15);
  // Redirects are not followed, so the status compared is that of the url itself.
  policy.max_redirects = 0;
  const net::HttpResponse r = net::http_send(request, policy);
  if (!r.ok()) {
    out.message = fmt::format("ALERT health_check {} failed: {}", p.url, r.message);
    out.status = run_status::could_not;
    out.reason = out.message;
  } else if (r.status() == p.expected_status) {
    out.message = fmt::format("ok (health_check {} = {})", p.url, r.status());
    out.status = run_status::did_the_job;
  } else {
    out.message = fmt::format("ALERT health_check {} returned {} (expected {})", p.url,
                              r.status(), p.expected_status);
    // A wrong status still counts as a job done, since the check got its answer; the alert is in
    // the message and the reason. Only a request without an answer is could_not.
    out.status = run_status::did_the_job;
    out.reason = out.message;
  }
  after_run(ctx, run_id, out);
}

void run_memory_query(const KindContext& ctx) {
  if (env::is_set("DEBUG"))
    std::fprintf(stderr, "[scheduler] memory_query: %s\n", ctx.payload.c_str());
  const auto run_id = open_run(ctx);
  const MemoryQueryPayload p = read_memory_query_payload(ctx.payload);
  KindOutcome out;
  if (p.pattern.empty()) {
    out.message = "memory_query: empty pattern";
    out.status = run_status::could_not;
    out.reason = "memory_query payload carries no pattern";
    after_run(ctx, run_id, out);
    return;
  }
  out.log_meta = dump({{"memory_query", true}, {"pattern", p.pattern}, {"threshold", p.threshold}});
  out.run_meta = out.log_meta;
  const std::filesystem::path file = ctx.root / "memory.db";
  std::error_code ec;
  // This already runs the after-run steps, so each caller must return right after it or they would
  // run twice.
  auto could_not = [&](std::string message) {
    out.message = std::move(message);
    out.status = run_status::could_not;
    out.reason = out.message;
    after_run(ctx, run_id, out);
  };
  // The error_code form does not throw. A path whose status cannot be read counts as missing and
  // gets the same message.
  if (!std::filesystem::exists(std::filesystem::status(file, ec))) {
    could_not("memory_query: memory.db not found");
    return;
  }
  auto conn = open_memory_db_readonly(file);
  if (!conn) {
    could_not(fmt::format("memory_query db open failed: {}", conn.error().message()));
    return;
  }
  auto count = count_memory_matches(*conn, p.pattern);
  if (!count) {
    // A failed query is no count of zero.
    could_not(fmt::format("memory_query failed: {}", count.error().message()));
    return;
  }
  out.status = run_status::did_the_job;
  // A negative count is raised to 0 before the cast, which would otherwise turn it into a huge
  // number. Reaching the threshold is enough: 3 matches alert at 3, and a threshold of 0 alerts on
  // each run.
  if (static_cast<std::uint64_t>(std::max<std::int64_t>(*count, 0)) >= p.threshold) {
    out.message = fmt::format("ALERT memory_query '{}' matched {} times (threshold {})",
                              p.pattern, *count, p.threshold);
    out.reason = out.message;
  } else {
    out.message = fmt::format("ok (memory_query '{}' = {} matches, threshold {})", p.pattern,
                              *count, p.threshold);
  }
  after_run(ctx, run_id, out);
}

}  // namespace

// Text that is not JSON is taken whole as the url. Valid JSON that is no object leaves the url
// empty, which ends the run as "empty URL".
HealthCheckPayload read_health_check_payload(std::string_view payload) {
  HealthCheckPayload p;
  auto parsed = util::parse_json(payload);
  if (!parsed) {
    p.url = std::string(payload);
    return p;
  }
  if (!parsed->is_object()) return p;
  if (auto it = parsed->find("url"); it != parsed->end() && it->is_string())
    p.url = it->get<std::string>();
  // A negative, fractional or quoted number is ignored and the default stays. Larger values are
  // reduced to 16 bits, so 65736 reads as 200.
  if (auto it = parsed->find("expected_status"); it != parsed->end() && it->is_number_unsigned())
    p.expected_status = static_cast<std::uint16_t>(it->get<std::uint64_t>() % 65536);
  return p;
}

// Plain words become the pattern, but a bare 42 is valid JSON and no object, so it gives no
// pattern.
MemoryQueryPayload read_memory_query_payload(std::string_view payload) {
  MemoryQueryPayload p;
  auto parsed = util::parse_json(payload);
  if (!parsed) {
    p.pattern = std::string(payload);
    return p;
  }
  if (!parsed->is_object()) return p;
  if (auto it = parsed->find("pattern"); it != parsed->end() && it->is_string())
    p.pattern = it->get<std::string>();
  if (auto it = parsed->find("threshold"); it != parsed->end() && it->is_number_unsigned())
    p.threshold = it->get<std::uint64_t>();
  return p;
}

Result<sqlite::Connection> open_memory_db_readonly(const std::filesystem::path& path) {
  auto conn = sqlite::Connection::open_read_only(path.string());
  if (!conn) return conn;
  // Lets a query wait up to five seconds for a writer's lock before it fails as busy.
  conn->set_busy_timeout(5000);
  return conn;
}

// Binding keeps quotes in the pattern from changing the SQL, but the text is still read as a
// full-text query. Bad query syntax comes back as an error, which the caller reports as could_not.
Result<std::int64_t> count_memory_matches(sqlite::Connection& conn, std::string_view pattern) {
  return conn.query_int("SELECT COUNT(*) FROM memory_fts WHERE memory_fts MATCH ?1",
                        std::string(pattern));
}

void run_check_task(const KindContext& ctx) {
  // Any other payload type is run as a health check, so the caller must pass only these two kinds.
  if (ctx.row.payload_type == "memory_query") run_memory_query(ctx);
  else run_health_check(ctx);
}

}  // namespace orv::scheduler
