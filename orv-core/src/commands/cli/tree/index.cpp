// Top-level commands that fill and query the semantic routing index, search
// outside registries, install or scan a server, and find, list and call
// tools: backfill-metadata … routing-stats.
#include "cli/parser/command.h"
#include "cli/tree/verbs.h"

namespace orv::cli {

namespace {

Command backfill_metadata() {
  Command c("backfill-metadata");
  c.about("Backfill existing servers with Enhanced MCP Orchestration metadata");
  c.arg(Arg::flag("force").help("Force update all servers (overwrite existing metadata)"));
  return c;
}

Command backfill_intents() {
  Command c("backfill-intents");
  c.about(
      "PLAN-SEMANTIC-ROUTER-BACKFILL Step 1 — embed every already-installed tool (+ optionally skills) into "
      "intent_embeddings/skill_embeddings so the semantic intent router works for servers added before auto-embed "
      "existed. Idempotent: re-embeds per server (delete+insert); skills skip unchanged");
  c.arg(Arg::flag("apply").help("Apply changes (otherwise dry-run: just report what WOULD be embedded)"));
  c.arg(Arg::flag("skills").help("Also (re)embed all skills in skills_registry"));
  c.arg(Arg::option("server").help("Limit to a single server by name"));
  return c;
}

Command intent_search() {
  Command c("intent-search");
  c.about(
      "PLAN-LLM-CAPABILITY-AWARENESS — semantic search over the intent router: find tools by MEANING. Embeds the "
      "query, cosine-ranks intent_embeddings, prints top-K (server, tool, score). Backs the gateway `search_tools` "
      "tool");
  c.arg(Arg::positional("query").required().help("Natural-language query (e.g. \"unsubscribe from newsletters\")"));
  c.arg(Arg::option("top_k").type(ValueType::Usize).default_value("8").help("Max matches to return"));
  c.arg(Arg::flag("json").help("Emit JSON ({query, matches:[{server,tool,score}]}) for machine callers"));
  return c;
}

Command add_synthetics() {
  Command c("add-synthetics");
  c.about(
      "PLAN-SEMANTIC-ROUTER-BACKFILL Flavor B — embed curated synthetic phrasings for tools so vague paraphrases "
      "route (the recall lift). Reads a JSON file: [{\"server\",\"tool\",\"phrases\":[...]}]. "
      "source_type='synthetic'; survives re-discovery. Idempotent per (server,tool). No LLM, no query lag");
  c.arg(Arg::option("file").required().help("Path to the JSON file of {server, tool, phrases}"));
  return c;
}

Command search() {
  Command c("search");
  c.about("Search for MCP servers by task or keywords");
  c.arg(Arg::positional("query").required().help("Task description or keywords to search for"));
  c.arg(Arg::option("keywords").repeated().help("Additional keywords (optional)"));
  c.arg(Arg::option("limit").type(ValueType::Usize).default_value("10").help("Number of results to show"));
  return c;
}

Command install() {
  Command c("install");
  c.about("Install an MCP server from external registry");
  c.arg(Arg::positional("name").required().help("Server name to install"));
  c.arg(Arg::option("as_name").help("Custom server name (optional)"));
  c.arg(Arg::flag("force").help("Force reinstall if already exists"));
  return c;
}

Command scan() {
  Command c("scan");
  c.about("Scan a GitHub repository for MCP server information without installing");
  c.arg(Arg::positional("url").required().help("GitHub repository URL to scan"));
  c.arg(Arg::flag("detailed").help("Show detailed analysis including README and package files"));
  c.arg(Arg::option("format").default_value("text").help("Output format (text, json)"));
  return c;
}

Command call_tool() {
  Command c("call-tool");
  c.about("Call a tool by name (auto-routes to correct server)");
  c.arg(Arg::positional("tool").required().help("Tool name to call"));
  // Tool arguments are whatever the tool takes, credentials included.
  c.arg(Arg::positional("args").help("Tool arguments (JSON)"));
  c.arg(Arg::flag("verbose").help("Show routing information"));
  return c;
}

Command all_tools() {
  Command c("all-tools");
  c.about("List all tools across all servers");
  c.arg(Arg::flag("by_server").help("Group by server"));
  c.arg(Arg::flag("detailed").help("Show tool descriptions"));
  return c;
}

Command list_tools_db() {
  Command c("list-tools-db");
  c.about("List all tools from database (fast, no MCP connections)");
  c.arg(Arg::option("server").help("Filter by server name"));
  c.arg(Arg::flag("schema").help("Show tool schemas"));
  c.arg(Arg::option("filter").help("Search tools by name pattern"));
  c.arg(Arg::option("format").default_value("table").help("Output format: table, json, markdown"));
  return c;
}

}  // namespace

void add_index_verbs(Command& root) {
  root.subcommand(backfill_metadata());
  root.subcommand(backfill_intents());
  root.subcommand(intent_search());
  root.subcommand(add_synthetics());
  root.subcommand(search());
  root.subcommand(install());
  root.subcommand(scan());
  root.subcommand(call_tool());
  root.subcommand(Command("find-tool")
                      .about("Find which servers provide a specific tool")
                      .arg(Arg::positional("tool").required().help("Tool name to search for")));
  root.subcommand(all_tools());
  root.subcommand(list_tools_db());
  root.subcommand(Command("tool-schema")
                      .about("Show input schema for a specific tool")
                      .arg(Arg::positional("tool").required().help("Tool name to show schema for")));
  root.subcommand(Command("routing-stats").about("Show tool routing statistics"));
}

}  // namespace orv::cli
