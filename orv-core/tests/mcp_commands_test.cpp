// The `mcp` commands through the built orv-core: a temporary project as
// the working folder, and HOME and DSH_HOME in a temporary folder of their
// own, so the five clients' files are the test's.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "db/database.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;
using testing::TempDir;

// A socket bound on loopback; listening only when asked. Closed at the end.
class LoopbackPort {
 public:
  // The port in addr stays 0, so the kernel picks a free one. Bound without listening, it refuses
  // connections while still being held, so no other process can start serving on it during the
  // test.
  explicit LoopbackPort(bool listen) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Nobody calls accept; the kernel completes a handshake from the backlog on its own, which is
    // enough for a probe that only connects.
    if (listen) ::listen(fd_, 4);
    // Until this call addr still holds the requested port 0; getsockname fills in the one the
    // kernel chose, in network byte order.
    socklen_t size = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size);
    port_ = ntohs(addr.sin_port);
  }
  ~LoopbackPort() { ::close(fd_); }
  std::string port() const { return std::to_string(port_); }

 private:
  int fd_ = -1;
  unsigned port_ = 0;
};

// Each test gets a fresh fixture, so the project and home folders, and with them the registered
// clients, start anew. Within one test the commands share state only through files, since every
// run is a process of its own.
class McpCommands : public ::testing::Test {
 protected:
  // memory.db knows the default vault, so only a test that names another
  // one draws the unknown-vault warning.
  void SetUp() override {
    auto memory = db::Database::new_memory((project_.path() / "memory.db").string());
    ASSERT_TRUE(memory) << memory.error().chain();
    testing::exec(**memory, "INSERT INTO memory_vaults (name, rules_json) VALUES ('portable', '{}')");
  }
  // Runs one command to its end in the project folder. HOME points at the temporary home, where
  // the machine-wide client files are looked for, and the time zone is fixed so that output does
  // not depend on the machine.
  RunResult run(std::vector<std::string> args) {
    auto options = testing::in_project(project_.path());
    options.env.emplace_back("HOME", home_.path().string());
    options.env.emplace_back("DSH_HOME", std::nullopt);
    options.env.emplace_back("ORV_TZ", "UTC");
    return testing::run_orv(args, options);
  }
  // For commands expected to succeed. A non-zero exit is recorded with its stderr but does not end
  // the test, because a method that returns a value cannot use ASSERT; output that does not parse
  // becomes JSON null.
  nlohmann::json json_of(std::vector<std::string> args) {
    const RunResult r = run(std::move(args));
    EXPECT_EQ(r.code, 0) << r.err;
    return util::parse_json(r.out).value_or(nullptr);
  }
  fs::path cursor_file() const { return home_.path() / ".cursor/mcp.json"; }

  // Kept apart on purpose: project_ holds memory.db from the start, while home_ starts empty, so
  // an empty listing of home_ proves that no client file was written there.
  TempDir project_, home_;
};

// The permission bits alone: st_mode also carries the file type, so a regular file of 0100600
// gives 0600. If stat fails, the zeroed struct gives 0 and the expectation names the path.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// Without a client id, install only reports what it finds. The text is compared whole, so a change
// to a label or to the column padding has to be made here too.
TEST_F(McpCommands, DetectionWritesNothing) {
  const RunResult r = run({"mcp", "install"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Detected clients (use: orv-core mcp install <id>)\n\n"
            "  claude-desktop   Claude Desktop                     not installed\n"
            "  cursor           Cursor                             not installed\n"
            "  claude-code      Claude Code (project .mcp.json)    not installed\n"
            "  vscode           VS Code / Copilot                  not installed\n"
            "  dsh              DeepSeek Harness (machine-wide patch) not installed\n"
            "\n  --print          config for any other client\n");
  // Two checks, because the clients' files live in two places: claude-code's is .mcp.json in the
  // project, the others are looked for outside it.
  EXPECT_TRUE(home_.listing().empty());
  EXPECT_FALSE(fs::exists(project_.path() / ".mcp.json"));

  const nlohmann::json list = json_of({"mcp", "list", "--json"});
  ASSERT_EQ(list["targets"].size(), 5u);
  // With nothing attached the transport is null, not an empty string or a default such as stdio.
  for (const auto& t : list["targets"]) {
    EXPECT_EQ(t["attached"], false);
    EXPECT_EQ(t["transport"], nullptr);
  }
  // The JSON keeps the order of the text table, so index 0 is claude-desktop. The path is reported
  // even though the file does not exist yet.
  EXPECT_EQ(list["targets"][0]["path"],
            (home_.path() / ".config/Claude/claude_desktop_config.json").string());
}

// Every case must exit with 1, print exactly its message on stderr and leave stdout empty. The
// cases run one after the other in the same project, so a trace left by any of them shows up in
// the checks after the loop.
TEST_F(McpCommands, RefusalsBeforeAnythingIsWritten) {
  // Client ids are matched by case: 'Cursor' is refused where 'cursor' is known. Install then
  // lists the known ids, uninstall does not.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"mcp", "install", "cursor", "--rate-limit", "5"},
       "Error: --rate-limit applies to HTTP clients (add --http or --print); on stdio the client id is a label, "
       "not a credential, so a limit keyed on it enforces nothing\n"},
      {{"mcp", "install", "cursor", "--profile", "memory+remember"},
       "Error: unknown profile 'memory+remember' (full | dev | memory | custom:a,b)\n"},
      {{"mcp", "install", "Cursor"},
       "Error: unknown client 'Cursor'. Known: claude-desktop, cursor, claude-code, vscode, dsh. Use --print for "
       "anything else.\n"},
      {{"mcp", "install", "dsh", "--http"}, "Error: dsh takes a stdio entry only \u2014 drop --http\n"},
      {{"mcp", "uninstall", "Cursor"}, "Error: unknown client 'Cursor'\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = run(c.args);
    // The expected message doubles as the label that tells which case failed.
    EXPECT_EQ(r.code, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // No client file and no registered client may remain. The second check catches a refusal that
  // comes too late, after a token has already been minted.
  EXPECT_TRUE(home_.listing().empty());
  EXPECT_EQ(json_of({"mcp", "clients", "--json"}), nlohmann::json({{"clients", nlohmann::json::array()}}));
}

// One client's life in order: attach, replace, revoke, revoke again, list. Each step relies on
// what the one before left on disk, so the steps cannot be reordered.
TEST_F(McpCommands, HttpInstallRevokeAndListing) {
  // Holding the port without listening makes the "Nothing is serving" warning certain; a port
  // merely assumed free could be in use on the machine.
  const LoopbackPort idle(false);
  const RunResult first = run({"mcp", "install", "cursor", "--http", "--port", idle.port()});
  ASSERT_EQ(first.code, 0) << first.err;
  // No profile or vault was asked for, so this also pins the defaults: memory and portable.
  EXPECT_EQ(first.out,
            "Attached Cursor \u2192 " + cursor_file().string() +
                "\n"
                "  profile: memory   vault: portable   transport: http\n"
                "  token:   minted for this client alone \u2014 `mcp revoke cursor` cuts it off without touching "
                "the others\n"
                "\n  \u26a0\ufe0f  Nothing is serving port " + idle.port() +
                " yet. Start it, or Cursor will connect to nothing:\n"
                "        ./orv-core mcp-server --http --port " + idle.port() + " --profile memory\n"
                "\nRestart Cursor to pick it up.\n");
  // The file carries the client's credentials in its headers, so only its owner may read or write
  // it.
  EXPECT_EQ(mode_of(cursor_file()), 0600u);
  const auto config = util::parse_json(testing::read_file(cursor_file())).value();
  EXPECT_EQ(config["mcpServers"]["orv"]["url"], "http://127.0.0.1:" + idle.port() + "/mcp");

  // A second install replaces the entry, backs the first up and rotates the token.
  const LoopbackPort serving(true);
  const RunResult second = run({"mcp", "install", "cursor", "--http", "--port", serving.port(), "--rate-limit", "0"});
  ASSERT_EQ(second.code, 0) << second.err;
  // The verb tells the two cases apart: "Attached" for a new entry, "Updated" when one was already
  // there.
  EXPECT_TRUE(second.out.starts_with("Updated Cursor \u2192 ")) << second.out;
  // The backup goes into the project's .orv/backups, not beside the client's file. The search
  // stops at "mcp.json." and leaves the rest of the name open.
  EXPECT_NE(second.out.find("\n  backup: " + (project_.path() / ".orv/backups/mcp.json.").string()), std::string::npos)
      << second.out;
  // This port is listening, so the warning that the first install printed must be gone.
  EXPECT_EQ(second.out.find("Nothing is serving"), std::string::npos);
  const auto rotated = util::parse_json(testing::read_file(cursor_file())).value();
  // The token travels in the headers, so equal headers would mean that the old token had been
  // kept.
  EXPECT_NE(rotated["mcpServers"]["orv"]["headers"], config["mcpServers"]["orv"]["headers"]);

  const nlohmann::json clients = json_of({"mcp", "clients", "--json"});
  // Installing again updates the registration under the same id; two installs must not leave two
  // clients.
  ASSERT_EQ(clients["clients"].size(), 1u);
  EXPECT_EQ(clients["clients"][0]["client_id"], "cursor");
  // A stored 0 means no ceiling: the raw value stays 0, the effective limit is null, and the text
  // table further down prints "unlimited".
  EXPECT_EQ(clients["clients"][0]["rate_limit_per_min"], 0);
  EXPECT_EQ(clients["clients"][0]["effective_rate_limit_per_min"], nullptr);
  EXPECT_EQ(clients["clients"][0]["vault_exists"], true);

  const RunResult revoked = run({"mcp", "revoke", "cursor"});
  EXPECT_EQ(revoked.code, 0);
  EXPECT_EQ(revoked.out,
            "Revoked cursor \u2014 its token is dead. Every other client is unaffected.\n"
            "Re-attach with: orv-core mcp install cursor --http\n");
  // Revoking twice is not an error: the exit code stays 0 and only "ok": false says that there was
  // no live token left to cut off.
  const RunResult again = run({"mcp", "revoke", "cursor", "--json"});
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.out, "{\"client_id\":\"cursor\",\"ok\":false}\n");
  const RunResult table = run({"mcp", "clients"});
  // Revoking keeps the row and marks it, so the client is still listed after its token is dead.
  // The run of spaces is the column padding and is part of the check.
  EXPECT_NE(table.out.find("cursor             Cursor                   memory     portable                   "),
            std::string::npos)
      << table.out;
  EXPECT_NE(table.out.find(" unlimited    never                revoked\n"), std::string::npos) << table.out;

  const RunResult listed = run({"mcp", "list"});
  // Revoking acts on the registry, not on the client's file: the entry is still there, so the
  // client still counts as attached over HTTP.
  EXPECT_NE(listed.out.find("cursor           Cursor                             attached/http  " +
                            cursor_file().string() + "\n"),
            std::string::npos)
      << listed.out;
}

// For claude-code the configuration lies in the project folder, so it only names an environment
// variable; the token itself goes into a separate file under .orv.
TEST_F(McpCommands, ProjectFileHoldsNoToken) {
  const RunResult r = run({"mcp", "install", "claude-code", "--http"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("  token:   .orv/mcp-tokens/claude-code.token (0600) \u2014 export "
                       "ORV_MCP_TOKEN_CLAUDE_CODE from it before starting Claude Code (project .mcp.json)\n"),
            std::string::npos)
      << r.out;
  const std::string token_file = testing::read_file(project_.path() / ".orv/mcp-tokens/claude-code.token");
  // 64 characters of token and one more at the end.
  ASSERT_EQ(token_file.size(), 65u);
  const std::string config = testing::read_file(project_.path() / ".mcp.json");
  // Only the first 64 characters are searched for. With the trailing one included, the search
  // could miss a token that did stand in the configuration, and the check would pass for the wrong
  // reason.
  EXPECT_EQ(config.find(token_file.substr(0, 64)), std::string::npos);
  EXPECT_NE(config.find("\"Authorization\": \"Bearer ${ORV_MCP_TOKEN_CLAUDE_CODE}\""), std::string::npos);

  const RunResult removed = run({"mcp", "uninstall", "claude-code"});
  EXPECT_EQ(removed.out, "Detached Claude Code (project .mcp.json) \u2192 .mcp.json\n");
  // A second uninstall finds no entry and says so; it does not report an error.
  const RunResult none = run({"mcp", "uninstall", "claude-code"});
  EXPECT_EQ(none.out, "Claude Code (project .mcp.json) was not attached \u2014 nothing to do.\n");
  // Detaching leaves the token registered.
  EXPECT_EQ(json_of({"mcp", "clients", "--json"})["clients"][0]["revoked"], false);
}

// With --print the output is itself the configuration to paste, so the warning has to be commented
// out there. In a normal install the same warning is plain text.
TEST_F(McpCommands, PrintedConfigurationWarnsInComments) {
  const RunResult r = run({"mcp", "install", "cursor", "--print", "--vault", "team"});
  ASSERT_EQ(r.code, 0) << r.err;
  // SetUp registered only 'portable', so 'team' is unknown and 'portable' is the one vault the
  // warning can offer.
  EXPECT_TRUE(r.out.starts_with(
      "# ! warning: no vault named 'team'. This client will read NOTHING from memory.\n"
      "#   It fails closed, so nothing leaks - but nothing is disclosed either.\n"
      "#   Existing vaults: portable\n"
      "#   Create it with:  orv-core mem vault create team --tags PREF\n\n"
      "# stdio \u2014 works in any MCP client, and needs no running server.\n"))
      << r.out;
  EXPECT_NE(r.out.find("#   orv-core mcp-server --http --port 8787 --profile memory\n"), std::string::npos);
  // Printing still registers a client, but under the id "custom", although the command named
  // cursor. The cursor file stays untouched.
  const nlohmann::json clients = json_of({"mcp", "clients", "--json"});
  ASSERT_EQ(clients["clients"].size(), 1u);
  EXPECT_EQ(clients["clients"][0]["client_id"], "custom");
  EXPECT_EQ(clients["clients"][0]["label"], "Pasted config");
  EXPECT_FALSE(fs::exists(cursor_file()));

  // Written into a file instead, the warning stands as it is, and the
  // install goes on.
  const RunResult attached = run({"mcp", "install", "cursor", "--vault", "team"});
  ASSERT_EQ(attached.code, 0) << attached.err;
  EXPECT_TRUE(attached.out.starts_with("! warning: no vault named 'team'. This client will read NOTHING from "
                                       "memory.\n"))
      << attached.out;
  // The warning ends with a blank line and the normal report follows, which shows that an unknown
  // vault does not stop the install.
  EXPECT_NE(attached.out.find("  Create it with:  orv-core mem vault create team --tags PREF\n\nAttached Cursor "),
            std::string::npos)
      << attached.out;
  EXPECT_TRUE(fs::exists(cursor_file()));
}

// A memory.db that cannot be opened leaves every client's vault unknown;
// the listing itself still prints.
TEST_F(McpCommands, UnopenableMemoryDbLeavesVaultsUnknown) {
  const LoopbackPort idle(false);
  // Two clients with different vaults: cursor on 'portable', which exists, and, through --print,
  // custom on 'team', which does not. With a readable memory.db their answers would differ, so
  // null for both shows that neither was guessed.
  ASSERT_EQ(run({"mcp", "install", "cursor", "--http", "--port", idle.port()}).code, 0);
  ASSERT_EQ(run({"mcp", "install", "cursor", "--print", "--vault", "team"}).code, 0);
  const fs::path memory = project_.path() / "memory.db";
  // The -wal and -shm files belong to the old database and must not be left beside its
  // replacement. Removing one that does not exist is no error.
  for (const auto& suffix : {"", "-wal", "-shm"}) fs::remove(memory.string() + suffix);

  // Run once for each kind of damage; the trace names which one failed. An ASSERT in here leaves
  // only this lambda, so the second kind is still tried after the first fails.
  const auto listed = [&](const char* what) {
    SCOPED_TRACE(what);
    const nlohmann::json clients = json_of({"mcp", "clients", "--json"});
    ASSERT_EQ(clients["clients"].size(), 2u) << clients;
    for (const auto& c : clients["clients"]) {
      // The key has to be present and null. That means "unknown", which differs from false, the
      // answer for a vault that is known to be missing.
      EXPECT_TRUE(c.contains("vault_exists"));
      EXPECT_EQ(c["vault_exists"], nullptr) << c;
    }
  };
  // The file must not be empty, since SQLite takes an empty file for a valid new database. This
  // text lacks SQLite's header string, so reading it fails.
  project_.write("memory.db", "this is not a database, only text long enough to look like a header");
  listed("garbage file");
  fs::remove(memory);
  // The path now exists but cannot be opened as a file, so the failure comes at another point than
  // with garbage content.
  fs::create_directory(memory);
  listed("folder");
}

TEST_F(McpCommands, AuditViews) {
  // The audit table has to exist before rows can be inserted into it by hand.
  ASSERT_EQ(run({"migrate"}).code, 0);
  {
    // The block drops this handle before the commands open the same database.
    auto db = testing::open_core(project_.path() / "orv-core.db");
    // Three calls: one allowed an hour ago, one denied two hours ago, and one 40 days old, beyond
    // the 30 days kept. The old one has an apostrophe in its client id, doubled here for SQL, and
    // no label.
    testing::exec(*db,
                  "INSERT INTO mcp_egress_audit (client_id, label, transport, profile, vault, tool, outcome, "
                  "args_digest, arg_bytes, duration_ms, at) VALUES "
                  "('cursor', 'Cursor', 'http', 'memory', 'portable', 'qc_memory_search', 'ok', 'd1', 9, 4, "
                  "datetime('now', '-1 hour')), "
                  "('cursor', 'Cursor', 'http', 'memory', 'portable', 'qc_remind', 'denied', NULL, 0, NULL, "
                  "datetime('now', '-2 hours')), "
                  "('it''s', NULL, 'stdio', 'full', 'portable', 'qc_brief', 'ok', NULL, 0, 1, "
                  "datetime('now', '-40 days'))");
  }
  const RunResult recent = run({"mcp", "audit"});
  EXPECT_EQ(recent.code, 0) << recent.err;
  EXPECT_NE(recent.out.find("\n1 call(s) refused by a profile \u2014 `mcp audit --denied` for just those.\n"),
            std::string::npos)
      << recent.out;
  EXPECT_TRUE(recent.out.ends_with("\nArguments are never stored, only a salted digest. Kept 30 days.\n"));

  // A limit of 0 is raised to 1; it means neither "none" nor "no limit".
  EXPECT_EQ(json_of({"mcp", "audit", "--json", "--limit", "0"})["calls"].size(), 1u);
  // All three rows come back, the 40-day-old one too: the plain listing does not filter by age.
  EXPECT_EQ(json_of({"mcp", "audit", "--json", "--limit", "100000"})["calls"].size(), 3u);
  // The apostrophe has to reach the query as data; spliced into the SQL text it would end the
  // string early.
  const nlohmann::json quoted = json_of({"mcp", "audit", "--json", "--client", "it's"});
  ASSERT_EQ(quoted["calls"].size(), 1u);
  EXPECT_EQ(quoted["calls"][0]["label"], nullptr);
  const nlohmann::json denied = json_of({"mcp", "audit", "--json", "--denied"});
  ASSERT_EQ(denied["calls"].size(), 1u);
  EXPECT_EQ(denied["calls"][0]["duration_ms"], nullptr);

  // The summary covers the last 30 days only, and ignores the row filters.
  const nlohmann::json summary = json_of({"mcp", "audit", "--summary", "--json", "--client", "nobody", "--denied"});
  EXPECT_EQ(summary["retention_days"], 30);
  // The old row falls out and the two recent ones differ in tool and outcome, which leaves two
  // groups. Had the filters been applied, client "nobody" would have left none.
  EXPECT_EQ(summary["summary"].size(), 2u);
  // Here both filters do apply and together match nothing, and the message says that it was
  // looking for refused calls.
  const RunResult none = run({"mcp", "audit", "--denied", "--client", "nobody"});
  EXPECT_EQ(none.out,
            "No egress calls recorded that a profile refused.\n"
            "Attached clients show up here as soon as they call a tool: orv-core mcp clients\n");
}

}  // namespace
}  // namespace orv
