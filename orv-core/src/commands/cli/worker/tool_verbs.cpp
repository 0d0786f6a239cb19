// The warm tool call and the eviction of a server's pooled connections.
//
// A pooled call is tried a second time only when the first cannot have run
// the tool, or when running it twice changes nothing: a change whose reply
// was lost is reported, never sent again.
#include <exception>
#include <string>

#include "brain_loader/loader.h"
#include "cli/worker/command_set.h"
#include "cli/worker/replies.h"
#include "cli/worker/verbs.h"
#include "connection_pool/pool.h"
#include "mcp_client/child_channel.h"
#include "mcp_server/execute_tool.h"
#include "mutation_dedup/mutation_dedup.h"
#include "project/output.h"
#include "tool_call/session_calls.h"
#include "util/exception_text.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::worker {
namespace {

using json = nlohmann::json;
using mcp_client::ChannelFailure;

constexpr std::string_view kOwnServer = "orv-core";

std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// How a failed first attempt lost its connection.
enum class Loss {
  none,        // the server answered, or failed for a reason of its own
  unsent,      // the request never reached the server
  reply_lost,  // the connection ended while the call was under way
};

// The channel tells a request it never wrote whole (its write failed, or
// the channel had closed before it) from one whose reply never came.
Loss connection_loss(const Error& error, bool stdio) {
  const std::string text = util::ascii_lower(error.message());
  if (text.contains("not connected") || text.contains("broken pipe")) return Loss::unsent;
  const int code = error.code();
  if (stdio && (code == static_cast<int>(ChannelFailure::write_failed) ||
                code == static_cast<int>(ChannelFailure::unsent)))
    return Loss::unsent;
  if (text.contains("eof") || code == static_cast<int>(ChannelFailure::closed)) return Loss::reply_lost;
  return Loss::none;
}

bool worth_retry(Loss loss, std::string_view tool) {
  switch (loss) {
    case Loss::unsent:
      return true;
    case Loss::reply_lost:
      return !mutation_dedup::is_mutation_tool(tool);
    case Loss::none:
      return false;
  }
  return false;
}

// orv's own tools, run in this process on the worker's database handle.
json in_process_call(const WorkerContext& ctx, const std::string& tool, const json& arguments) {
  // Built as every other own-tool call builds it, and dropped with the call;
  // it also makes sure of the process-wide pool that `evict` reaches.
  auto loader = brain_loader::BrainLoader::new_(ctx.db, ctx.root);
  auto outcome = mcp_server::execute_tool(ctx.db, tool, compact(arguments), "", false);
  if (!outcome) return call_failure(outcome.error().message());
  return text_reply(compact(outcome->first));
}

json pooled_call(const WorkerContext& ctx, const std::string& server, const std::string& tool,
                 const json& arguments, const std::stop_token& stop) {
  for (int attempt = 0;; ++attempt) {
    auto client = ctx.pool->get_connection(server);
    if (!client) return call_failure(client.error().message());
    const bool stdio = client->kind() == mcp_client::ConnectionKind::Stdio;
    Result<json> result;
    try {
      result = tool_call::call_tool_audited(*client, tool, arguments);
    } catch (...) {
      // The connection is dropped with the failed call.
      std::string text = util::exception_message(std::current_exception());
      if (text.empty()) text = "unknown exception";
      return call_failure("tool call task panicked: " + text);
    }
    if (!result && attempt == 0 &&
        worth_retry(connection_loss(result.error(), stdio), tool)) {
      // A dead connection: neither it nor its pool entry is used again.
      ctx.pool->remove_connection(server);
      continue;
    }
    // Stdio connections are lent out and go back after every call, failed
    // ones included; the pool hands out copies of the others.
    // A call whose request timed out was dropped from the pool by the
    // dispatcher; its connection is not put back behind its back.
    if (stdio && !stop.stop_requested()) ctx.pool->return_connection(server, *std::move(client));
    if (!result) return call_failure(result.error().message());
    return text_reply(compact(*result));
  }
}

}  // namespace

json tool_verb(const json* args, const WorkerContext& ctx, std::stop_token stop) {
  const std::string server = text_arg(args, "server").value_or("");
  const std::string tool = text_arg(args, "tool").value_or("");
  if (server.empty() || tool.empty()) return refusal("tool command requires 'server' and 'tool' in args");
  json arguments = json::object();
  if (args != nullptr && args->is_object()) {
    if (auto it = args->find("arguments"); it != args->end()) arguments = *it;
  }
  if (server == kOwnServer) return in_process_call(ctx, tool, arguments);
  return pooled_call(ctx, server, tool, arguments, stop);
}

json evict_verb(const json* args, const WorkerContext& ctx) {
  const std::string server = text_arg(args, "server").value_or("");
  if (server.empty()) return refusal("evict requires args.server");
  ctx.pool->remove_connection(server);
  // The process-wide pool is the one the brain loader's calls (the chat
  // routing among them) go through.
  const bool shared = connection_pool::ConnectionPool::evict(server);
  project::print_error_text("[qo worker] evicted pooled connection for removed server '" + server + "'" +
                            (shared ? " (and its chat-routing child)" : "") + "\n");
  return text_reply("evicted " + server);
}

}  // namespace orv::worker
