// The worker's catalogue and record verbs: the command line's text reports
// on the stored servers and tools, written into a buffer that becomes the
// reply, and the small record changes (enable, disable, log). They need no
// MCP connection; each runs on the worker's core database handle.

#include <array>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "cli/schedule/schedule.h"
#include "cli/servers/admin.h"
#include "cli/servers/cached_reports.h"
#include "cli/servers/listing.h"
#include "cli/worker/command_set.h"
#include "cli/worker/replies.h"
#include "cli/worker/verbs.h"
#include "db/database.h"
#include "skill_commands/listings.h"
#include "util/exception_text.h"
#include "work_logger/work_logger.h"

namespace orv::worker {
namespace {

using nlohmann::json;
namespace servers = cli::servers;

// Runs `report` over the core database into a buffer of its own: its error
// becomes the error reply, an exception the "db task panicked" refusal, and
// otherwise the buffer, unchanged, is the text reply.
template <class Report>
json run_report(const WorkerContext& ctx, Report&& report) {
  try {
    const std::shared_ptr<db::Database> database = ctx.db;
    if (!database) return error_reply(Error("the core database is not open"));
    std::string buffer;
    const Status done = report(*database, buffer);
    if (!done) return error_reply(done.error());
    return text_reply(buffer);
  } catch (...) {
    std::string text = util::exception_message(std::current_exception());
    return refusal("db task panicked: " + (text.empty() ? std::string("unknown exception") : text));
  }
}

// The administration verbs write lines without their line end.
servers::LineSink line_sink(std::string& buffer) {
  return [&buffer](std::string_view line) {
    buffer += line;
    buffer += '\n';
  };
}

std::string text_or_empty(const json* args, std::string_view key) {
  return text_arg(args, key).value_or(std::string());
}

json list_registered(const json*, const WorkerContext& ctx) {
  return run_report(ctx, [](db::Database& db, std::string& out) {
    return servers::list_servers(db, servers::string_sink(out));
  });
}

json export_servers(const json*, const WorkerContext& ctx) {
  return run_report(ctx, [](db::Database& db, std::string& out) {
    return servers::export_servers(db, servers::string_sink(out));
  });
}

json list_tools_db(const json* args, const WorkerContext& ctx) {
  servers::ToolListing listing;
  listing.server = text_arg(args, "server");
  listing.schema = flag_arg(args, "schema");
  listing.filter = text_arg(args, "filter");
  listing.format = text_arg(args, "format").value_or("table");
  return run_report(ctx, [&](db::Database& db, std::string& out) {
    return servers::list_tools_db(db, listing, servers::string_sink(out));
  });
}

json tool_schema(const json* args, const WorkerContext& ctx) {
  const std::string tool = text_or_empty(args, "tool");
  return run_report(ctx, [&](db::Database& db, std::string& out) {
    return servers::show_tool_schema(db, tool, servers::string_sink(out));
  });
}

json approvals(const json* args, const WorkerContext& ctx) {
  const std::string server = text_or_empty(args, "server");
  const bool pending = flag_arg(args, "pending");
  const std::size_t limit = count_arg(args, "limit");
  return run_report(ctx, [&](db::Database& db, std::string& out) {
    return servers::show_approvals(db, server, pending, limit, line_sink(out));
  });
}

json find_tool(const json* args, const WorkerContext& ctx) {
  const std::string tool = text_or_empty(args, "tool");
  return run_report(ctx, [&](db::Database& db, std::string& out) {
    return servers::search_cached_tools(db, tool, servers::string_sink(out));
  });
}

json health_stats(const json*, const WorkerContext& ctx) {
  return run_report(ctx, [](db::Database& db, std::string& out) {
    return servers::show_health_stats(db, servers::string_sink(out));
  });
}

json cached_status(const json* args, const WorkerContext& ctx) {
  const std::optional<std::string> server = text_arg(args, "server");
  return run_report(ctx, [&](db::Database& db, std::string& out) {
    return servers::show_cached_status(db, server ? std::optional<std::string_view>(*server)
                                                  : std::nullopt,
                                       servers::string_sink(out));
  });
}

// Both refuse a name that is not registered ("Server '{name}' not found"),
// the empty one included, and then change nothing and tell no daemon.
json enable(const json* args, const WorkerContext& ctx) {
  const std::string server = text_or_empty(args, "server");
  return run_report(ctx, [&](db::Database& db, std::string& out) {
    return servers::enable_server(db, server, line_sink(out));
  });
}

json disable(const json* args, const WorkerContext& ctx) {
  const std::string server = text_or_empty(args, "server");
  // The project's daemon drops its pooled connection; whatever it answers is
  // ignored, and the worker's own pool is left to the evict verb.
  const std::filesystem::path daemon_socket = ctx.root / ".orv" / "daemon.sock";
  const servers::EvictServer evict = [&daemon_socket](std::string_view name) {
    cli::notify_daemon_evict_server(daemon_socket, name);
  };
  return run_report(ctx, [&](db::Database& db, std::string& out) {
    return servers::disable_server(db, server, line_sink(out), evict);
  });
}

json log_message(const json* args, const WorkerContext& ctx) {
  const std::string message = text_or_empty(args, "message");
  return run_report(ctx, [&](db::Database& db, std::string& out) {
    return work_logger::log_worker_message(db, message, servers::string_sink(out));
  });
}

json schedule_list(const json*, const WorkerContext& ctx) {
  return run_report(ctx, [](db::Database& db, std::string& out) {
    return cli::schedule::list(db, servers::string_sink(out));
  });
}

// "filter" absent (or not text) lists every skill.
json list_skills(const json* args, const WorkerContext& ctx) {
  const bool detailed = flag_arg(args, "detailed");
  const std::optional<std::string> filter = text_arg(args, "filter");
  return run_report(ctx, [&](db::Database& db, std::string& out) {
    return skill_commands::list_skills(
        db, detailed, filter ? std::optional<std::string_view>(*filter) : std::nullopt,
        servers::string_sink(out));
  });
}

using Verb = json (*)(const json*, const WorkerContext&);

constexpr std::array<std::pair<std::string_view, Verb>, 13> kVerbs{{
    {"list", list_registered},
    {"list-tools-db", list_tools_db},
    {"find-tool", find_tool},
    {"tool-schema", tool_schema},
    {"export-servers", export_servers},
    {"health-stats", health_stats},
    {"approvals", approvals},
    {"status", cached_status},
    {"enable", enable},
    {"disable", disable},
    {"log", log_message},
    {"schedule-list", schedule_list},
    {"list-skills", list_skills},
}};

}  // namespace

std::optional<json> catalogue_verb(std::string_view verb, const json* args,
                                   const WorkerContext& ctx) {
  for (const auto& [name, run] : kVerbs)
    if (name == verb) return run(args, ctx);
  return std::nullopt;
}

}  // namespace orv::worker
