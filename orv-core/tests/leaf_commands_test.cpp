// Every leaf command of the tree, run through the built orv-core, each in a
// project folder of its own: a leaf is either served by its handler or ends
// with the one "is not available in this build" line and exit 1; it is
// served at the phase fixed for it, and one served before the core database
// leaves no orv-core.db behind. The leaves run side by side, and those of
// the core phase find a migrated file copied in, so the walk stays quick.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/command_value.h"
#include "support/cli_tree.h"
#include "support/orv_binary.h"
#include "support/fresh_projects.h"
#include "support/orv_spawn.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using cli::Arg;
using cli::Command;
using cli::Phase;
using cli::ValueType;
using Words = std::vector<std::string>;

struct Line {
  std::string path;  // the command path as the error names it: "mem library add"
  Words words;       // the path with the arguments it needs to parse
};

std::string plain_value(ValueType type) {
  return type == ValueType::Text || type == ValueType::Path ? "x" : "1";
}

// The arguments one command level needs to parse: its required positionals
// in order, then its required options.
void add_required(const Command& c, Words& words) {
  for (const Arg& a : c.args())
    if (a.is_positional() && a.is_required()) words.push_back(plain_value(a.type()));
  for (const Arg& a : c.args())
    if (!a.is_positional() && a.is_required())
      words.insert(words.end(), {a.long_flag(), plain_value(a.type())});
}

// Every command below `c` that runs: the leaves, and a group that does not
// require a sub-command.
void collect(const Command& c, const std::string& path, Words words, std::vector<Line>& out) {
  add_required(c, words);
  if (!c.has_subcommands() || !c.is_subcommand_required()) out.push_back({path, words});
  for (const Command& sub : c.subcommands()) {
    Words next = words;
    next.emplace_back(sub.name());
    const std::string name(sub.name());
    collect(sub, path.empty() ? name : path + " " + name, std::move(next), out);
  }
}

// The `help` word below every group, the root included.
void collect_help(const Command& c, const Words& words, std::vector<Words>& out) {
  if (!c.has_subcommands()) return;
  Words asked = words;
  asked.emplace_back("help");
  out.push_back(std::move(asked));
  for (const Command& sub : c.subcommands()) {
    Words next = words;
    next.emplace_back(sub.name());
    collect_help(sub, next, out);
  }
}

// The commands served before the core database, by the start of their line
// (a group names all its sub-commands); every other command needs it.
const std::vector<std::pair<std::string, Phase>>& earlier_phases() {
  static const std::vector<std::pair<std::string, Phase>> table = [] {
    std::vector<std::pair<std::string, Phase>> t;
    for (const char* c : {"version", "brand", "cloud", "home"}) t.emplace_back(c, Phase::NoProject);
    for (const char* c : {"builds", "stacks", "vocab", "turn", "replay", "replay-arms", "findings",
                          "loops", "brief", "capture", "summaries", "connections", "flows",
                          "checkup", "runtime-status", "service", "context-truth"})
      t.emplace_back(c, Phase::BeforeOpen);
    t.emplace_back("worker", Phase::ProjectOnly);
    t.emplace_back("board", Phase::MemoryOnly);
    for (const char* c : {"workspace", "interview", "sock", "context --base-only",
                          "context --memories-only", "context --stdin"})
      t.emplace_back(c, Phase::MemoryOnly);
    for (const char* c :
         {"library",      "prompt",          "promote",   "promote-micro", "compact",
          "config",       "test-extract",    "search",    "context",       "profile",
          "keygen",       "extract-status",  "reembed",   "reextract",     "hygiene",
          "digest",       "classify-hidden", "use-share", "health",        "retrieval-bench",
          "inject-bench", "render",          "janitor",   "pin",           "edit",
          "unpin"})
      t.emplace_back(std::string("mem ") + c, Phase::MemoryOnly);
    return t;
  }();
  return table;
}

Phase expected_phase(const Words& words) {
  const std::string line = cli::testing::joined(words);
  for (const auto& [start, phase] : earlier_phases())
    if (line == start || line.starts_with(start + " ")) return phase;
  return Phase::CoreDatabase;
}

using Outcome = FreshRun;

// Runs every line in a fresh project folder, up to 16 at a time. A line
// whose `seeded` flag is set finds the files of the project folder `seed`
// copied into its own first.
std::vector<Outcome> run_all(const std::vector<Words>& lines, const std::vector<bool>& seeded = {},
                             const fs::path& seed = {}) {
  return run_in_fresh_projects(lines, [&](std::size_t i, const fs::path& dir, RunOptions& options) {
    if (i < seeded.size() && seeded[i]) fs::copy(seed, dir, fs::copy_options::recursive);
    // The registry search asks loopback, where nothing listens on port 9,
    // never the public registry.
    options.env.emplace_back("ORV_MCP_REGISTRY_URL", "http://127.0.0.1:9");
    // An agent's session markers would let `brain` run without a terminal.
    for (const char* marker : {"CLAUDE", "CLAUDECODE"}) options.env.emplace_back(marker, std::nullopt);
  });
}

TEST(LeafCommands, EachIsServedOrNotAvailableAtItsPhase) {
  std::vector<Line> lines;
  collect(cli::testing::tree(), "", {}, lines);
  // The flags that move `context` before the core database.
  for (const char* flag : {"--base-only", "--memories-only", "--stdin"})
    lines.push_back({"context", {"context", flag}});

  // How the served leaves' answers start. A leaf that gains a handler joins here.
  const std::map<std::string, std::string> served = {
      {"version", "orv-core v0.6.62\n"},
      {"vocab", "memory\n"},  // no scope: the empty text's label
      {"builds", "\nNo build disagreements found.\n"},
      {"service status", "daemon: not running\nworker: not running\n"},
      {"service stop-aux", ""},
      // HOME is the project folder: no unit is there to remove.
      {"service uninstall", "[service] removed auto-start OrvConsole_"},
      {"migrate", "\u2705 schema up to date (version 109, "},
      {"daemon install", "The daemon is now started manually: ./orv-core daemon start\n"},
      {"daemon uninstall", "No systemd unit found at "},
      {"context", ""},      // every form answers with its block, or nothing
      {"mem prompt", ""},   // without --with-memories nothing is printed
      {"mem setup", "Wrote "},  // the hooks of .claude/settings.json in the working folder
      {"bootstrap", ""},
      {"mem dedup scan", "dedup: 0 chunks"},
      {"mem dedup repair", "\n0 pair(s)"},
      {"mem dedup list", "no fact groups"},
      {"mem dedup clear", "cleared 0 fact-group row(s)"},
      {"mem contradictions scan", "scan: 0 import chunks"},
      {"mem contradictions judge", "judge: 0 candidate(s) read"},
      {"mem contradictions list", "no open contradictions"},
      {"mem entities scan", "entities: 0 chunks \u2192 0 candidates"},
      {"mem entities relations", "relations: 0 pair(s) judged, 0 with a real relation\n"},
      {"mem entities list", "no entities \u2014 run `mem entities scan`\n"},
      {"mem entities clear", "cleared 0 entities (aliases + mentions cascade)\n"},
      {"mem page-match", "not an http(s) page: x\n"},
      {"mem page-link", "not an http(s) page: x\n"},
      {"mem get", "no memory found for 'x'\n"},
      {"mem unarchive", "0 archived note(s) restored"},
      {"mem forget", "0 memories from x hidden"},
      {"mem config", "config_path: (none \u2014 using defaults)"},
      {"mem classify-hidden", "classified hidden note(s) by class \u2014 duplicate 0, replaced 0, wrong 0"},
      {"mem profile", "(no profile yet \u2014 run `mem profile --regenerate`)\n"},
      {"mem reindex-refs", "Reindexed refs across 0 chunks \u2014 0 refs extracted, 0 resolved (workspace_root="},
      {"mem backfill-tags", "[backfill-tags] mode=DRY-RUN\n[backfill-tags] total_chunks=0 already_tagged=0\n"},
      {"mem backfill-event-time", "[backfill-event-time] 0 file(s) dated \u2192 0 chunk(s)\n"},
      {"mem hygiene", "no personal facts stored yet \u2014 nothing to check, which is not the same as clean\n"},
      {"mem export", "export pack "},
      {"mem library card", "nothing to card (use --force to regenerate existing cards)"},
      {"mem library list", "library is empty \u2014 `mem library add <path>` to ingest a document"},
      {"mem library sync", "0 checked \u00b7 0 unchanged \u00b7 0 re-indexed \u00b7 0 re-carded \u00b7 0 broken"},
      {"mem circle-drop", "{\"circle_id\":\"x\",\"ok\":true,\"removed_chunks\":0}\n"},
      {"mem circle-facts", "{\"circle_id\":\"x\",\"facts\":[],\"ok\":true}\n"},
      {"mem vault create", "created vault 'x' \u2014 preview with: mem vault preview 'x'\n"},
      {"mem vault list", "no vaults \u2014 create one: mem vault create <name> --scopes web --tags DECISION\n"},
      {"mem vault delete", "no such vault\n"},
      {"mem archive", ""},  // an empty project has no logs to move
      {"mem flush", ""},    // nor a workspace folder to hold the flush lock
      {"mem capture-ide", "capture-ide [cursor]: 0 store(s) scanned, 0 new turn(s) across 0 "
                          "conversation(s), 0 up-to-date\n"},
      {"mem extract-status", "extraction queue: 0 pending, 0 extracting, 0 done, 0 failed, 0 skipped"},
      // A fresh memory.db has no vault, so the default one draws the warning.
      {"mcp install", "! warning: no vault named 'portable'. This client will read NOTHING from memory.\n"},
      {"mcp list", "CLIENT "},
      {"mcp clients", "No registered clients. `mcp install <client> --http` mints one.\n"},
      {"mcp revoke", "No active client 'x' \u2014 nothing to revoke.\n"},
      {"mcp audit", "No egress calls recorded.\n"},
      {"mcp-server", ""},  // standard input is empty: served, nothing to answer
      {"health-check-detailed", "\U0001f3e5 Performing health check...\n"},
      {"health-stats", "\U0001f4c8 Health Statistics\n"},
      {"health-check", "\U0001f3e5 Health Check - Testing "},
      {"health-dashboard", "\U0001f3e5 Health Dashboard\n"},
      {"stop-monitoring", "\u26a0\ufe0f  Health monitoring service is not running\n"},
      {"inspector-cleanup", ""},
      {"list", "\U0001F4CB Connected MCP servers:\n"},
      {"export-servers", "[\n"},
      {"import-servers", "No input provided for import\n"},  // standard input is empty
      {"reconnect-all", "\U0001F504 Reconnecting "},
      {"backfill-metadata", "\U0001F504 Backfilling Enhanced MCP Orchestration metadata...\n"},
      {"list-tools-db", "\U0001F50D Querying tools from database...\n"},
      {"tools", "\U0001F50D Querying tools from database...\n"},
      {"tool-schema", "\U0001F50D Looking up schema for tool: x\n"},
      {"search", "\U0001F50D Searching for MCP servers: \"x\"\n\u274C No servers found for query: \"x\"\n"},
      {"registry", "\U0001F4CB Lodestar 4 Server Registry\n"},
      // The live server verbs, the intent-embedding verbs and integrations,
      // asked about the unknown server "x" (status: the migrated file's own servers).
      {"status", "\U0001F50D Testing "},
      {"prompts", "\u274C Failed to connect to server: Server not found: x\n"},
      {"resources", "\u274C Failed to connect to server: Server not found: x\n"},
      {"capabilities", "\u274C Failed to connect to server: Server not found: x\n"},
      {"integrations list", "No remote apps connected.\n"},
      {"integrations disconnect", "No integration named 'x' found.\n"},
      {"integrations test", "No active integration named 'x' found.\n"},
      {"routing-reset", "Removed 0 feedback entry for \"x\"\n"},
      {"clear-cache", "\u2705 Parameter cache cleared successfully\n"},
      {"backfill-intents", "\U0001F9E0 backfill-intents \u2014 "},
      {"intent-search", "embed failed: "},  // no embedding model in the project
      // The servers a fresh file comes with; empty standard input answers no.
      {"remove-all", "\u26A0\uFE0F  This will remove ALL "},
      {"migrate-rules", "\U0001F680 Starting KISS Phase 2: Parameter Rules Migration\n"},
      {"auto-generate-rules", "\U0001F527 Starting KISS Phase 3: Auto-Generation from Schemas\n"},
      {"parallel-custom", "\U0001F3AF Executing custom parallel tools\n"},
      // No active server: empty reports.
      {"find-tool", "\U0001F50D Searching for tool: x\n"},
      {"all-tools", "\U0001F50D Discovering all tools across servers...\n"},
      {"routing-stats", "\U0001F4CA Tool Routing Statistics\n"},
      {"hook list", "No hooks registered.\n"},
      {"hook add", "Added hook 'x' (id=1) on event 'x'\n"},
      {"replay", "0 replay(s) in 7 days \u2014 under 30, so there is no honest number yet"},
      {"replay-arms", "arms available (from "},
      {"findings", "No loops are registered, so nothing has been checked.\n"},
      {"loops", "no open loops \u2014 and the lane has seen only 0 turn(s), so that is unmeasured, not empty\n"},
      {"list-skills", "No skills installed.\n"},
      {"skill list", "No skills installed.\n"},
      // The project holds no console database yet.
      {"skill console list", "gateway.db not found at "},
      {"skill curriculum", "Mined 0 failure-signal prompts \u2192 0 recurring gap(s) (\u22652x).\n"},
      {"skill mine", "[]\n"},
      // No gateway.db in the project: nothing to mine, and none is made.
      {"skill propose", "No gateway.db at "},
      {"workflow show", "No active workflow. Run a skill with AGENT_ACTIONS first.\n"},
      {"skill verify", "No skill named 'x' in skills_registry.\n"},
      {"skill drafts", "No skills awaiting review. (Autonomous proposals appear here as inert drafts; none pending.)\n"},
      {"skill auto-promote", "No autonomous drafts awaiting auto-promotion.\n"},
      {"skill optimize-routing", "No autonomous-origin skills promoted yet \u2014 nothing to optimize.\n"},
      // No skill has an embedding, so the query is never embedded.
      {"skill search-semantic", "No skill embeddings yet (promote a skill to embed it).\n"},
      {"mem queues", "\nLoad-bearing, never confirmed (0) \u2014 "},
      {"mem use", "chunk x: never injected since the ledger started"},
      {"mem use-share", "Notes handed over to an AI, "},
      {"mem health", "No facts in the vault yet \u2014 nothing to test. Memory health will mean something once "
                     "conversations are captured.\n"},
      // The fresh file's seeded "memory-contradictions" task.
      {"schedule list", "ID     Name                 Schedule           Type     Payload                        Next\n"
                        "1      memory-contradictions "},
      {"schedule remove", "Removed task 1\n"},
      {"schedule approve-autonomous", "Autonomous tasks approved (created .orv/autonomous_approved)\n"},
      {"schedule audit", "   id  name "},
  };
  // The retired MEMORY.md passes refuse unless switched on.
  const auto retired = [](const std::string& command) {
    return "Error: `" + command +
           "` is retired. MEMORY.md is rendered from memory.db since 2026-08-16 (PLAN-DYNAMIC-MEMORY-MD) "
           "\u2014 the daemon rewrites the whole file every 60s, so anything this writes is erased. Use "
           "`mem render` to see the rendering and `mem pin` to make a fact stick. Set "
           "ORV_ALLOW_RETIRED_MEMORY_PROMOTE=1 to run it anyway (debugging only).\n";
  };
  // Served leaves whose answer in an empty project is an error of their own.
  std::map<std::string, std::string> served_with_error = {
      {"daemon stop", "Error: daemon.pid not found (daemon not running?): No such file or directory\n"},
      {"worker stop", "Error: worker.pid not found (worker not running?): No such file or directory\n"},
      {"mem promote", retired("mem promote")},
      {"mem promote-micro", retired("mem promote-micro")},
      {"mem compact", retired("mem compact")},
      {"mcp uninstall", "Error: unknown client 'x'\n"},
      {"workflow run", "Error: No active workflow. Run a skill first.\n"},
      // The recipe, actions, artifact and note arguments name files; "x" is none.
      {"recipe compile", "Error: No such file or directory\n"},
      {"recipe show", "Error: No such file or directory\n"},
      {"recipe check", "Error: No such file or directory\n"},
      {"recipe note", "Error: No such file or directory\n"},
      {"skill show", "Error: could not load skill 'x': Skill 'x' not found\n"},
      {"skill install", "Error: source is not a directory: x\n"},
      {"skill uninstall", "Error: skill 'x' not found\n"},
      {"skill import", "Error: source not found: x\n"},
      {"skill fork", "Error: skill 'x' not installed under skills/catalog/. Install first with "
                     "`orv-core skill install orv.<id>`\n"},
      {"skill turn-off", "Error: no skill named 'x'\n"},
      {"skill turn-on", "Error: no skill named 'x'\n"},
      {"skill offer-log", "Error: unknown offer event 'x' (offered|declined|accepted|ignored)\n"},
      {"sync-mappings", "Error: Server 'x' not found\n"},
      {"inspect", "Error: Server not found: x\n"},
      {"test", "Error: Server not found: x\n"},
      {"debug", "Error: Server not found: x\n"},
      {"analyze", "Error: Server not found: x\n"},
      {"add-synthetics", "Error: read x: No such file or directory\n"},
      {"intent-signal", "Error: give a prompt, or --file <path> with one prompt per line\n"},
      {"mem contradictions resolve", "Error: no contradiction with id 1\n"},
      {"mem rules", "Error: no vault named 'x'\n"},
      {"mem import", "Error: PATH is required (or pass --stdin-json to read one conversation from stdin)\n"},
      {"mem import-undo", "Error: no import job 'x' found (or its source is unknown)\n"},
      {"mem extract-import", "Error: no import job 'x' found\n"},
      {"mem cloud-notebook", "Error: mem cloud-notebook reads its snapshot from stdin: pass --stdin-json\n"},
      {"mem fill-plan", "Error: mem fill-plan reads its request from stdin: pass --stdin-json\n"},
      {"mem circle-apply", "Error: mem circle-apply reads its batch from stdin: pass --stdin-json\n"},
      {"mem library add", "Error: no such path: x\n"},
      {"mem library remove", "Error: no library source with id 1\n"},
      {"mem library show", "Error: no library source with id 1\n"},
      {"mem library add-text", "Error: reading x: No such file or directory\n"},
      {"mem library add-url", "Error: not a URL: x: Bad scheme\n"},
      {"mem pin", "Error: mem pin needs a chunk id, --text, --import-curated, or --list\n"},
      {"mem unpin", "Error: chunk not found: x\n"},
      // The test runs have no embedding runtime.
      {"mem reembed",
       "Error: mem reembed requires the embedder (ORT_DYLIB_PATH unset) \u2014 refusing to strip without re-embedding\n"},
      {"mem digest",
       "Error: pass --week \u2014 monthly summaries stay off until four weekly summaries have proved useful (plan "
       "F7)\n"},
      {"mem scan", "Error: scan root does not exist: x: No such file or directory\n"},
      {"mem reject", "Error: snippet too short (min 6 chars) \u2014 refusing a broad delete\n"},
      {"mem correct", "Error: --wrong too short (min 8 chars) \u2014 refusing a broad supersede\n"},
      {"mem entities page", "Error: no entity #1 \u2014 `mem entities list --ranked` shows the ids\n"},
      {"mem entities lookup", "Error: give at least one name, --text to mine names from, or --top N\n"},
      {"schedule add",
       "Error: invalid cron: x: expected 7 fields (second minute hour day-of-month month day-of-week year), found 1\n"},
      // An empty project has no memory.db to read.
      {"mem refs", "Error: memory.db readonly open failed: unable to open database file\n"},
      // Standard output is a pipe and nobody vouches for a reader.
      {"brain",
       "Error: `brain` refused: stdout is not a TTY (typical of agent/CI pipes). Run `./qo \"\u2026\"` or "
       "`./orv-core brain \u2026` in an interactive terminal, or use `./orv-core call <server> <tool> '{}'` from "
       "scripts. To force (may hang): ORV_ALLOW_HEADLESS_BRAIN=1\n"},
      // Each runs in a project of its own, so no hook 1 exists.
      {"hook remove", "Hook 1 not found\n"},
      {"hook enable", "Hook 1 not found\n"},
      {"hook disable", "Hook 1 not found\n"},
      {"hook test", "Hook 1 not found\n"},
  };
  // The verbs of a registered server, asked about the unknown server "x".
  for (const char* verb : {"roots", "update-roots", "clear-roots", "approvals", "approval-policy", "auto-approve",
                           "progress", "cancel", "clear-progress", "enable", "disable"})
    served_with_error[verb] = "Error: Server 'x' not found\n";
  // Served leaves that report a step, then fail with an error of their own:
  // what standard output holds, then the error line.
  const std::map<std::string, std::pair<std::string, std::string>> served_then_error = {
      // No registry knows a server "x": the registry is unreachable and the
      // built-in catalogue has none.
      {"install", {"\U0001F50D Searching for server: x\n", "Error: Server 'x' not found in registry\n"}},
      // "x" is no address under the GitHub site.
      {"scan",
       {"\U0001F50D Scanning GitHub repository: x\n",
        "Error: \u274C Invalid GitHub URL. Must start with https://github.com/\n"}},
      // No program "x" to start as the server.
      {"connect", {"\U0001F4E1 Using STDIO MCP connection\n", "Error: start x: No such file or directory\n"}},
      // No server named "x" is registered.
      {"reconnect", {"\u274C Server not found: x\n", "Error: Server not found: x\n"}},
      {"config", {"\u274C Server not found: x\n", "Error: Server not found: x\n"}},
      {"update-config", {"\u274C Server not found: x\n", "Error: Server not found: x\n"}},
      {"remove", {"\u274C Server not found: x\n", "Error: Server 'x' does not exist\n"}},
      {"config-startup", {"\u274C Server not found: x\n", "Error: Server not found: x\n"}},
      // No active server offers the tool "x".
      {"call-tool",
       {"\U0001F680 Calling tool: x (with auto-routing)\n\u274C Tool call failed: Tool 'x' not found on any "
        "connected server\n\U0001F4A1 Try 'orv-core all-tools' to see all available tools\n",
        "Error: Tool 'x' not found on any connected server\n"}},
      // No tool of the intent "x" is offered anywhere.
      {"parallel",
       {"\U0001F680 Executing parallel intent: x\n\u274C Parallel execution failed: No tools found for intent: x\n",
        "Error: No tools found for intent: x\n"}},
      // Arguments generated for the unknown server "x", which the pool cannot reach.
      {"call",
       {"\u26A1 Calling tool x on x (using connection pool)...\n\U0001F527 Generated parameters: {}\n",
        "Error: Server not found: x\n"}},
  };
  // Served leaves that explain themselves on standard error in an empty
  // project: exit code, how the text starts and how it ends.
  struct Notice {
    int code;
    std::string starts, ends;
  };
  std::map<std::string, Notice> served_with_notice = {
      {"sock", {0, "Unknown sock command: x\n", ""}},
      {"board migrate", {1, "Error: board.db missing at ", "/board.db; pass --init to create\n"}},
      // The group text "x" is not JSON.
      {"call-group", {1, "Error: group spec is not valid JSON: ", "last read: 'x'\n"}},
      {"stacks", {1, "stacks.toml not found at ", "\n"}},
      {"skill sync", {1, "Error: skills directory not found: ", "/skills\n"}},
      {"skill diff", {1, "Error: no fork at ", "/skills/forks/x\n"}},
      {"skill update", {1, "Error: no fork found at ", "/skills/forks/x\n"}},
      {"skill validate", {1, "Error: skills directory not found: ", "/skills\n"}},
      {"skill cache-actions", {1, "Error: skills directory not found: ", "/skills\n"}},
      // The project holds no console database.
      {"skill quality-gate", {1, "Error: open gateway.db read-only: ", "\n"}},
      // No worker listens: the bare error, without "Error: ".
      {"worker send", {1, "connecting to ", "/.orv/worker.sock: No such file or directory (os error 2)\n"}},
      // No memory.db to clean, and no LLM provider to extract with.
      {"mem janitor", {1, "Error: memory.db not found at ", "/memory.db\n"}},
      {"mem test-extract", {1, "", "extract error: no_provider_configured_skip: no LLM provider configured yet \u2014 "
                                   "skipping extraction until a provider is selected in Settings\n"}},
      // Read-only: an empty project has no memory.db to read, and none is made.
      {"mem similar", {1, "Error: open ", "/memory.db: unable to open database file\n"}},
      {"mem render", {1, "Error: open ", "/memory.db: unable to open database file\n"}},
      {"mem edit", {1, "Error: open ", "/memory.db: unable to open database file\n"}},
      {"mem recall-bench", {1, "Error: open ", "/memory.db: unable to open database file\n"}},
      // The benches' golden files are curated by hand: an empty project has none.
      {"mem inject-bench", {1, "Error: read golden file ", "/.orv/inject-golden.json: No such file or directory\n"}},
      {"mem retrieval-bench",
       {1, "Error: golden file not found: ",
        "/.orv/retrieval-golden.json (run `mem retrieval-bench --init` to seed one): No such file or directory\n"}},
      // No embedding model in the project to embed the query with.
      {"mem library match", {1, "Error: embedding the card query: ", "\n"}},
      // The memory searches ask the daemon, and none runs.
      {"mem search", {1, "Error: daemon search failed: connecting to ",
                      "No daemon is listening \u2014 start it with ./start-orv.sh\n"}},
      {"mem context", {1, "Error: daemon search failed: connecting to ",
                       "No daemon is listening \u2014 start it with ./start-orv.sh\n"}},
      // Read-only: a project without orv-core.db has nothing to report on.
      {"connections", {1, "Error: opening ", "/orv-core.db: unable to open database file\n"}},
      // No embedding model in the project, so nothing can be stored.
      {"routing-feedback", {1, "Failed to store feedback: ", ""}},
      {"self-improve-run", {1, "Missing ", "/scripts/self_improve_run.py \u2014 headless self-improve disabled\n"}},
      {"self-improve-dashboard",
       {1, "Missing ", "/scripts/self_improve_dashboard.py \u2014 run: pip install flask\n"}},
  };
  // Every board verb needs board.db, which an empty project lacks; a
  // delivery target and a plan's source are checked before the file is
  // looked for.
  for (const Line& l : lines) {
    if (!l.path.starts_with("board ") || l.path == "board migrate" || l.path == "board plan") continue;
    served_with_notice[l.path] = {1, "Error: board.db not found at ",
                                  "/board.db; run `./do board migrate --init` first\n"};
  }
  served_with_notice["board notify-subscribe"] = {
      1, "Error: invalid delivery_target 'x' \u2014 supported prefixes: ",
      "channel:<plat>:<id>, inapp:principal:<id>, webhook:http(s)://...\n"};
  // The vault sub-commands that name the vault "x", which an empty project
  // does not have.
  for (const char* verb : {"update", "show", "preview", "include", "exclude", "clear-override"})
    served_with_error[std::string("mem vault ") + verb] = "Error: no vault named 'x'\n";
  served_with_error["board plan"] = "Error: need a file path or --text\n";
  // Every credentials sub-command first looks the server up, and an empty
  // project has no server "x".
  for (const Line& l : lines) {
    if (l.path.starts_with("credentials "))
      served_with_error[l.path] = "Error: Server 'x' not found. Connect it first with: orv-core connect x <command>\n";
  }
  // Nothing on standard input is no JSON request.
  served_with_error["oauth-complete"] = "Error: Failed to parse stdin as JSON: EOF while parsing a value at line 1 column 0\n";
  // Served leaves that answer a program: one JSON line on standard output
  // and exit code 1.
  const std::string principal_refusal =
      "{\"error\":\"--principal \\\"x\\\" is not one of: self, guest, principal:circle:<id>, "
      "principal:member:<hub>:<m_\u2026>, principal:hub:<hub>:brand\",\"ok\":false}\n";
  const std::map<std::string, std::string> served_json_error = {
      // "x" is no server to discover an authorization server of.
      {"oauth-begin", "{\"error\":\"OAuth discovery failed \u2014 the MCP server does not advertise OAuth metadata\"}\n"},
      {"mem principal-apply",
       "{\"error\":\"mem principal-apply reads its batch from stdin: pass --stdin-json\",\"ok\":false}\n"},
      {"mem principal-facts", principal_refusal},
      {"mem principal-delete", principal_refusal},
  };
  // Served leaves that answer and add a notice on standard error: how each
  // starts.
  const std::map<std::string, std::pair<std::string, std::string>> served_noting = {
      // No embedding model in the project: the fact is stored unkeyed.
      {"mem store", {"stored (scope import:mcp) \u2192 memory/imports/mcp/store-", "[mem store] provisional key not written ("}},
      {"mem keygen", {"[keygen] nothing unkeyed \u2014 backlog drained.\n", "[keygen] no unkeyed facts or documents selected"}},
  };
  // Served gates that print their whole report and fail it (exit 1): how
  // standard output starts, and standard error.
  const std::map<std::string, std::pair<std::string, std::string>> served_failing = {
      // Without an LLM provider every case errors.
      {"mem bench-extract", {"\nbench-extract [structure] \u00b7 backend=default \u00b7 0/50 passed (0%)\n", ""}},
      // No skills folder: each of the three checks fails.
      {"skill audit", {"=== skill audit ===\n\n[1/3] validate --all\n", "Error: audit found issues \u2014 see report above\n"}},
      // Refusals that name the skill on both streams.
      {"skill promote", {"No skill named 'x'.\n", "Error: no skill named 'x'\n"}},
      {"skill deprecate", {"No skill named 'x'.\n", "Error: no skill named 'x'\n"}},
  };
  // Leaves that start a daemon or a worker, which outlive the walk's
  // folders; their own tests run them.
  // So do the stack's start and stop, and its install, which reads the
  // machine's Node; their own tests run them with stand-ins.
  const std::set<std::string> starts_daemon = {"daemon start",  "daemon ensure",  "worker ensure",
                                               "service start", "service start-aux", "service stop",
                                               "service install"};
  // Leaves that serve in the foreground until interrupted; their own tests
  // run and stop them.
  const std::set<std::string> runs_until_stopped = {"start-monitoring", "worker start"};
  // Leaves that start the MCP inspector through npm or npx; their own tests
  // run them with stand-ins on PATH.
  // Served leaves whose error lines name a path of the run's own folder:
  // what standard output holds, then how standard error ends.
  const std::map<std::string, std::pair<std::string, std::string>> served_then_error_ending = {
      // HOME is the project folder, which holds no Docker registry file.
      {"sync-docker",
       {"\U0001F433 Syncing Docker Desktop MCP servers with LD4...\n", "Error: Docker registry not found\n"}},
  };
  const std::set<std::string> runs_inspector = {"inspector-start", "inspector-restart", "validate"};
  // Lines served before the core database that still make the core file:
  // the extraction queue creates its table wherever it is read, and the
  // hook's light modes open the core file to see that it is not locked.
  // The replay receipt, the findings report and the open-loops list read the core file, made
  // as every core open makes it.
  const std::set<std::string> makes_core_file = {"mem extract-status", "context --memories-only",
                                                 "context --stdin", "replay", "findings", "loops"};

  // The table names lines of the walk, no stale ones.
  for (const auto& [start, phase] : earlier_phases()) {
    bool walked = false;
    for (const Line& l : lines) {
      const std::string line = cli::testing::joined(l.words);
      walked = walked || line == start || line.starts_with(start + " ");
    }
    EXPECT_TRUE(walked) << start;
  }

  std::vector<Line> ran;
  std::vector<Words> words;
  std::vector<bool> core;
  for (const Line& l : lines) {
    const std::string shown = cli::testing::joined(l.words);
    const cli::Cli parsed = cli::testing::parse_cli(l.words);
    ASSERT_EQ(parsed.path, l.path) << shown;
    const Phase phase = expected_phase(l.words);
    EXPECT_EQ(cli::command_traits(parsed).phase, phase) << shown;
    if (starts_daemon.contains(l.path) || runs_until_stopped.contains(l.path) || runs_inspector.contains(l.path))
      continue;
    ran.push_back(l);
    words.push_back(l.words);
    core.push_back(phase == Phase::CoreDatabase);
  }
  TempDir seed;
  RunResult migrated = run_orv({"migrate"}, in_project(seed.path()));
  ASSERT_EQ(migrated.code, 0) << migrated.err;
  const std::vector<Outcome> outcomes = run_all(words, core, seed.path());

  for (std::size_t i = 0; i < ran.size(); ++i) {
    const Line& line = ran[i];
    const RunResult& r = outcomes[i].result;
    const std::string shown = cli::testing::joined(line.words);
    if (auto it = served.find(line.path); it != served.end()) {
      EXPECT_EQ(r.code, 0) << shown << "\n" << r.err;
      EXPECT_TRUE(r.out.starts_with(it->second)) << shown << "\n" << r.out;
      EXPECT_EQ(r.err, "") << shown;
    } else if (auto gate = served_failing.find(line.path); gate != served_failing.end()) {
      EXPECT_EQ(r.code, 1) << shown;
      EXPECT_TRUE(r.out.starts_with(gate->second.first)) << shown << "\n" << r.out;
      EXPECT_EQ(r.err, gate->second.second) << shown;
    } else if (auto json = served_json_error.find(line.path); json != served_json_error.end()) {
      EXPECT_EQ(r.code, 1) << shown;
      EXPECT_EQ(r.out, json->second) << shown;
    } else if (auto noted = served_noting.find(line.path); noted != served_noting.end()) {
      EXPECT_EQ(r.code, 0) << shown << "\n" << r.err;
      EXPECT_TRUE(r.out.starts_with(noted->second.first)) << shown << "\n" << r.out;
      EXPECT_TRUE(r.err.starts_with(noted->second.second)) << shown << "\n" << r.err;
    } else if (auto told = served_with_notice.find(line.path); told != served_with_notice.end()) {
      EXPECT_EQ(r.code, told->second.code) << shown;
      EXPECT_TRUE(r.err.starts_with(told->second.starts)) << shown << "\n" << r.err;
      EXPECT_TRUE(r.err.ends_with(told->second.ends)) << shown << "\n" << r.err;
      EXPECT_EQ(r.out, "") << shown;
    } else if (auto then = served_then_error.find(line.path); then != served_then_error.end()) {
      EXPECT_EQ(r.code, 1) << shown;
      EXPECT_EQ(r.out, then->second.first) << shown;
      EXPECT_EQ(r.err, then->second.second) << shown;
    } else if (auto ending = served_then_error_ending.find(line.path);
               ending != served_then_error_ending.end()) {
      EXPECT_EQ(r.code, 1) << shown;
      EXPECT_EQ(r.out, ending->second.first) << shown;
      EXPECT_TRUE(r.err.ends_with(ending->second.second)) << shown << "\n" << r.err;
    } else if (auto failed = served_with_error.find(line.path); failed != served_with_error.end()) {
      EXPECT_EQ(r.code, 1) << shown;
      EXPECT_EQ(r.err, failed->second) << shown;
      EXPECT_EQ(r.out, "") << shown;
    } else {
      EXPECT_EQ(r.code, 1) << shown << "\n" << r.err;
      EXPECT_EQ(r.err, "Error: " + line.path + " is not available in this build\n") << shown;
      EXPECT_EQ(r.out, "") << shown;
    }
    if (core[i]) continue;
    EXPECT_EQ(outcomes[i].core_file, makes_core_file.contains(shown)) << shown;
    // Served before the root's .env, the log or any database: nothing at all.
    const Phase phase = expected_phase(line.words);
    if ((phase == Phase::NoProject || phase == Phase::BeforeOpen) && !makes_core_file.contains(shown)) {
      EXPECT_TRUE(outcomes[i].listing.empty()) << shown;
    }
  }
}

TEST(LeafCommands, HelpBelowEveryGroupIsServedAndTouchesNothing) {
  std::vector<Words> lines;
  collect_help(cli::testing::tree(), {}, lines);
  const std::vector<Outcome> outcomes = run_all(lines);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string shown = cli::testing::joined(lines[i]);
    const RunResult& r = outcomes[i].result;
    EXPECT_EQ(r.code, 0) << shown << "\n" << r.err;
    EXPECT_NE(r.out.find("\nUsage: orv-core "), std::string::npos) << shown << "\n" << r.out;
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_TRUE(outcomes[i].listing.empty()) << shown;
  }
}

}  // namespace
}  // namespace orv::testing
