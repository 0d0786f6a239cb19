// The blocking client of the worker's line protocol; see client.h.
#include "worker/client.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <system_error>

#include "channel/line_exchange.h"
#include "util/fd.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"
#include "worker/limits.h"

namespace orv::worker {
namespace {

using util::Fd;

Error os_error(int err, int kind) {
  return Error(fmt::format("{} (os error {})", std::system_category().message(err), err), kind);
}

Error no_answer(std::string message) { return Error(std::move(message), kWorkerNoAnswer); }

// How long past the worker's own limit a caller without one waits: the
// worker's timeout reply is written at its limit and only has to travel.
constexpr std::chrono::milliseconds kReplyMargin{5000};

// Whole seconds, else the shortest decimal ("5.5").
std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{}", limit.count() / 1000);
  return fmt::format("{}", static_cast<double>(limit.count()) / 1000.0);
}

// `limit` from now; a limit too far off for the clock is no limit.
std::chrono::steady_clock::time_point deadline_after(std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  if (limit >= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now))
    return Clock::time_point::max();
  return now + limit;
}

std::string text_field(const nlohmann::json& reply, const char* key) {
  auto it = reply.find(key);
  return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An integer within signed 64 bits keeps its low 32 bits (two's
// complement); anything else is 1.
int code_field(const nlohmann::json& reply) {
  auto it = reply.find("code");
  if (it == reply.end() || !it->is_number_integer()) return 1;
  std::int64_t v = 0;
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 1;
    v = static_cast<std::int64_t>(u);
  } else {
    v = it->get<std::int64_t>();
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

}  // namespace

Result<WorkerReply> parse_worker_reply(std::string_view line) {
  nlohmann::json reply;
  try {
    reply = nlohmann::json::parse(line);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
  WorkerReply out;
  if (reply.is_object()) {
    out.stdout_text = text_field(reply, "stdout");
    out.stderr_text = text_field(reply, "stderr");
    out.code = code_field(reply);
  }
  return out;
}

std::filesystem::path worker_socket_path(const std::filesystem::path& folder) {
  return folder / ".orv" / "worker.sock";
}

Result<WorkerReply> send_request(const std::filesystem::path& folder, std::string_view request,
                                 std::chrono::milliseconds limit) {
  // The limit covers the whole exchange, the connect included.
  const auto deadline = deadline_after(limit);
  const std::filesystem::path socket_path = worker_socket_path(folder);

  // One attempt: a full backlog is a busy worker, told at once.
  auto connected = channel::connect_line_socket(socket_path, std::chrono::milliseconds(0));
  if (!connected) {
    const channel::LineError& error = connected.error();
    if (!error.endpoint_error.empty()) return fail(Error(error.endpoint_error, kWorkerUnreachable));
    if (error.step == channel::LineError::Step::endpoint)
      return fail(Error(fmt::format("socket path too long: {}", util::path_text(error.address)),
                        kWorkerUnreachable));
    return fail(os_error(error.os_code, kWorkerUnreachable)
                    .context(fmt::format("connecting to {}", util::path_text(socket_path))));
  }
  const Fd fd(*connected);

  std::string line(util::trim(request));
  line.push_back('\n');
  auto reply = channel::exchange_line(fd.get(), line, deadline);
  if (!reply) {
    // Part of the line may already be with the worker: from here on a
    // failure is not "unreachable".
    const channel::LineError& error = reply.error();
    if (error.timed_out) return fail(no_answer(fmt::format("no answer within {} seconds", limit_text(limit))));
    if (error.step == channel::LineError::Step::write)
      return fail(os_error(error.os_code, kWorkerNoAnswer).context("sending to the worker"));
    return fail(os_error(error.os_code, kWorkerNoAnswer).context("reading the worker's reply"));
  }
  if (!reply->complete && reply->line.empty())
    return fail(no_answer("the worker closed the connection without a reply"));
  auto parsed = parse_worker_reply(reply->line);
  if (!parsed) return fail(no_answer(fmt::format("invalid worker reply: {}", parsed.error().message())));
  return parsed;
}

Result<WorkerReply> send_request(const std::filesystem::path& folder, std::string_view request) {
  const auto own = dispatch_limit_of_line(request);
  const auto most = std::chrono::milliseconds::max() - kReplyMargin;
  return send_request(folder, request, own > most ? std::chrono::milliseconds::max() : own + kReplyMargin);
}

}  // namespace orv::worker
