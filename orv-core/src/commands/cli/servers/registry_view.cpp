/*
 * Prints the server registry through a text sink, as a short list or in detail, followed by counts
 * and hints. Rows come from the database and are narrowed by a filter on the server name, while
 * icons, kinds and counts are judged from the command text. The short list asks the pool for a
 * connection to each server shown; the detailed one does so only for a server with no stored
 * capabilities. A connection taken for this is held by a small guard that hands it back at the end
 * of its scope. The first failure of the sink is kept, stops the walk over the servers and is what
 * the caller gets.
 */
#include "cli/servers/registry_view.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <optional>

#include "connection_pool/pool.h"
#include "db/database.h"
#include "db/servers.h"
#include "records/mcp_catalogue.h"

namespace orv::cli::servers {
namespace {

bool has(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Judges by the name alone, and the part may stand anywhere in it: "my-server-x" counts as
// installed, "files" does not.
bool looks_installed(std::string_view name) { return has(name, "mcp-") || has(name, "server-"); }

// Writes lines through the sink and remembers its first failure, so the
// report reads as a list of lines.
class Out {
 public:
  explicit Out(const TextSink& sink) : sink_(sink) {}
  void operator()(std::string_view text) {
    // After the first failure the sink is not called again, so the status returned is that of the
    // first line that failed.
    if (status_) status_ = sink_(std::string(text) + "\n");
  }
  Status status() const { return status_; }

 private:
  // Held by reference, so the sink must outlive this object.
  const TextSink& sink_;
  Status status_;
};

// What the detailed view needs: tools by name, because a short list of them is printed, and
// prompts and resources only as counts.
struct Capabilities {
  std::vector<std::string> tools;
  std::size_t prompts = 0;
  std::size_t resources = 0;
  bool empty() const { return tools.empty() && prompts == 0 && resources == 0; }
};

// A live connection given back to the pool when the pool keeps that kind.
class PooledClient {
 public:
  PooledClient(connection_pool::ConnectionPool& pool, std::string_view name,
               mcp_client::UniversalMCPClient client)
      : pool_(pool), name_(name), client_(std::move(client)) {}
  // Only a stdio client goes back to the pool. Any other kind is destroyed with this object.
  ~PooledClient() {
    if (client_.kind() == mcp_client::ConnectionKind::Stdio)
      pool_.return_connection(name_, std::move(client_));
  }
  // A copy would hand the connection back a second time.
  PooledClient(const PooledClient&) = delete;
  PooledClient& operator=(const PooledClient&) = delete;
  mcp_client::UniversalMCPClient& operator*() { return client_; }

 private:
  connection_pool::ConnectionPool& pool_;
  std::string name_;
  mcp_client::UniversalMCPClient client_;
};

bool available(connection_pool::ConnectionPool& pool, std::string_view name) {
  auto client = pool.get_connection(name);
  if (!client) return false;
  // Nothing is asked of the server: getting a connection is the whole test. The guard exists only
  // to give it back on return.
  PooledClient held(pool, name, std::move(*client));
  return true;
}

// Prefers what the database has stored and connects only when that is empty. No value means that
// no connection could be had, which differs from a server that offers nothing.
std::optional<Capabilities> capabilities(db::Database& db, connection_pool::ConnectionPool& pool,
                                         std::string_view name) {
  Capabilities stored;
  // A failed read counts as nothing stored, so it leads to the live query and not to an error.
  if (auto tools = db.list_enabled_server_tools(name)) {
    for (const auto& t : *tools) stored.tools.push_back(t.name);
  }
  if (auto prompts = db.list_server_prompts(name)) stored.prompts = prompts->size();
  if (auto resources = db.list_server_resources(name)) stored.resources = resources->size();
  // One stored kind is enough. A server with two stored tools and no stored prompts is reported
  // with 0 prompts and is not contacted.
  if (!stored.empty()) return stored;

  auto client = pool.get_connection(name);
  if (!client) return std::nullopt;
  PooledClient held(pool, name, std::move(*client));
  Capabilities live;
  // Each live query stands alone: one that fails leaves its count at zero, and the others are
  // still made.
  if (auto tools = (*held).list_tools()) {
    for (const auto& t : *tools) live.tools.push_back(t.name);
  }
  if (auto prompts = (*held).list_prompts()) live.prompts = prompts->size();
  if (auto resources = (*held).list_resources()) live.resources = resources->size();
  return live;
}

}  // namespace

std::vector<db::ServerListRow> filter_registry_rows(std::vector<db::ServerListRow> rows,
                                                    std::string_view filter) {
  // Any other filter text, a misspelt one included, keeps all the rows and does not fail.
  if (filter != "manual" && filter != "installed") return rows;
  const bool keep_installed = filter == "installed";
  std::vector<db::ServerListRow> kept;
  for (auto& row : rows) {
    if (looks_installed(row.name) == keep_installed) kept.push_back(std::move(row));
  }
  return kept;
}

// The first match wins, so the order of the tests is part of the result: "MCP-servers/a/node" is
// shown as auto-installed, not as Node.js. The returned views point to string literals and stay
// valid.
std::string_view registry_icon(std::string_view command) {
  if (has(command, "MCP-servers/")) return "🤖";
  if (has(command, "npx")) return "📦";
  if (has(command, "node")) return "🟢";
  if (has(command, "python")) return "🐍";
  return "⚙️ ";
}

// The same order as for the icon, with "npm" accepted beside "npx". Both look anywhere in the
// command, so a folder name can decide the kind.
std::string_view registry_kind(std::string_view command) {
  if (has(command, "MCP-servers/")) return "🤖 Auto-installed";
  if (has(command, "npx") || has(command, "npm")) return "📦 NPM package";
  if (has(command, "node")) return "🟢 Node.js server";
  if (has(command, "python")) return "🐍 Python server";
  return "⚙️  Manual setup";
}

// Takes the first word: in "  npx -y" it starts at 2 and ends at 5, which gives "npx". An empty or
// blank command gives "unknown", and a single word with no space after it runs to the end.
std::string command_word(std::string_view command) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto start = command.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return "unknown";
  const auto end = command.find_first_of(kSpace, start);
  return std::string(
      command.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

Status print_registry(db::Database& db, connection_pool::ConnectionPool& pool,
                      const RegistryOptions& options, const TextSink& sink) {
  Out out(sink);
  out("📋 Lodestar 4 Server Registry");
  out(std::string(60, '='));
  auto rows = db.list_servers();
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) {
    out("⚠️  No servers registered");
    out("");
    out("💡 Add servers using:");
    out("   • orv-core connect <name> <command> <args>");
    out("   • orv-core search <task> --limit 5");
    out("   • orv-core install <server-name>");
    return out.status();
  }
  // Must be read before the next line moves the rows away.
  const std::size_t total = rows->size();
  const auto shown = filter_registry_rows(std::move(*rows), options.filter);

  out("📊 Registry Overview:");
  out(fmt::format("   Total Servers: {}", total));
  out(fmt::format("   Filtered View: {} servers", shown.size()));
  out(fmt::format("   Filter: {}", options.filter));

  if (!options.detailed) {
    out("");
    out("📦 Server List:");
    std::size_t n = 0;
    for (const auto& row : shown) {
      // Further lines would be dropped anyway. Leaving the loop also avoids asking for a
      // connection for a row that cannot be shown.
      if (!out.status()) break;
      const std::string_view status =
          available(pool, row.name) ? "✅ Available" : "⚠️  Unavailable";
      out(fmt::format("   {}. {} {} {} - {}", ++n, registry_icon(row.command), status, row.name,
                      command_word(row.command)));
    }
  } else {
    out("");
    out("🖥️  Detailed Server Information:");
    std::size_t n = 0;
    for (const auto& row : shown) {
      if (!out.status()) break;
      out("");
      out(fmt::format("{}. 📦 Server: {}", ++n, row.name));
      out(fmt::format("   Command: {}", row.command));
      out(fmt::format("   Arguments: {}", row.args));
      const auto caps = capabilities(db, pool, row.name);
      if (caps) {
        out("   📊 Capabilities:");
        out(fmt::format("      🔧 Tools: {} available", caps->tools.size()));
        out(fmt::format("      📝 Prompts: {} available", caps->prompts));
        out(fmt::format("      📄 Resources: {} available", caps->resources));
        // Names are listed for one to five tools; above that, only the count is printed.
        if (!caps->tools.empty() && caps->tools.size() <= 5) {
          out(fmt::format("      🔧 Tool List: {}", fmt::join(caps->tools, ", ")));
        }
      } else {
        out("   ⚠️  Capabilities: Unable to connect");
      }
      out(fmt::format("   Type: {}", registry_kind(row.command)));
    }
  }

  // Counts the rows that passed the filter, not the whole registry. The first two groups can
  // overlap: a command with both "MCP-servers/" and "npm" adds one to each, so the three counts
  // may exceed the number of servers shown. Manual means neither of the two.
  std::size_t auto_installed = 0, npm = 0, manual = 0;
  for (const auto& row : shown) {
    const bool is_auto = has(row.command, "MCP-servers/");
    const bool is_npm = has(row.command, "npx") || has(row.command, "npm");
    auto_installed += is_auto;
    npm += is_npm;
    manual += !is_auto && !is_npm;
  }
  out("");
  out("📈 Registry Statistics:");
  out(fmt::format("   🤖 Auto-installed: {}", auto_installed));
  out(fmt::format("   📦 NPM packages: {}", npm));
  out(fmt::format("   ⚙️  Manual setup: {}", manual));
  out("");
  out("💡 Registry Commands:");
  out("   • orv-core registry --detailed  # Show full details");
  out("   • orv-core registry --filter installed  # Filter by type");
  out("   • orv-core tools <server-name>  # Show server tools");
  out("   • orv-core inspect <server-name>  # Launch visual inspector");
  return out.status();
}

}  // namespace orv::cli::servers
