// Top-level commands that fill and query the semantic routing index, search
// outside registries, install or scan a server, and find, list and call
// tools: backfill-metadata … routing-stats.
#include "cli/parser/command.h"
#include "cli/tree/verbs.h"

namespace orv::cli {

namespace {

// Like the other builders here, adds arguments only; the verb's name and about text come from the
// table in add_index_verbs. The id `force` is also the long option name, `--force`.
void backfill_metadata(Command& c) {
  c.arg(Arg::flag("force").help("Force update all servers (overwrite existing metadata)"));
}

void backfill_intents(Command& c) {
  // Off unless given, so a plain `backfill-intents` reaches its handler with apply false. It can
  // be combined with the two arguments below, in any order.
  c.arg(Arg::flag("apply").help("Apply changes (otherwise dry-run: just report what WOULD be embedded)"));
  c.arg(Arg::flag("skills").help("Also (re)embed all skills in skills_registry"));
  c.arg(Arg::option("server").help("Limit to a single server by name"));
}

void intent_search(Command& c) {
  c.arg(Arg::positional("query").required().help("Natural-language query (e.g. \"unsubscribe from newsletters\")"));
  // The default is written as text and arrives as the number 8. Usize refuses -3 and 1.5, and the
  // underscore in the id turns into a dash: `--top-k`.
  c.arg(Arg::option("top_k").type(ValueType::Usize).default_value("8").help("Max matches to return"));
  c.arg(Arg::flag("json").help("Emit JSON ({query, matches:[{server,tool,score}]}) for machine callers"));
}

void add_synthetics(Command& c) {
  // An option, yet required: usage shows `--file <FILE>` without brackets, and leaving it out is
  // refused like a missing positional.
  c.arg(Arg::option("file").required().help("Path to the JSON file of {server, tool, phrases}"));
}

void search(Command& c) {
  c.arg(Arg::positional("query").required().help("Task description or keywords to search for"));
  // Each `--keywords` adds one value and commas are not split: `--keywords smtp,imap
  // --keywords=gmail` gives two entries. Without it the field stays absent instead of becoming an
  // empty list.
  c.arg(Arg::option("keywords").repeated().help("Additional keywords (optional)"));
  c.arg(Arg::option("limit").type(ValueType::Usize).default_value("10").help("Number of results to show"));
}

void install(Command& c) {
  c.arg(Arg::positional("name").required().help("Server name to install"));
  c.arg(Arg::option("as_name").help("Custom server name (optional)"));
  c.arg(Arg::flag("force").help("Force reinstall if already exists"));
}

void scan(Command& c) {
  c.arg(Arg::positional("url").required().help("GitHub repository URL to scan"));
  c.arg(Arg::flag("detailed").help("Show detailed analysis including README and package files"));
  // The choices in the help text are not enforced here. `--format yaml` parses, so the code that
  // uses the value has to deal with unknown formats.
  c.arg(Arg::option("format").default_value("text").help("Output format (text, json)"));
}

void call_tool(Command& c) {
  // Positionals fill in the order they are declared, so `tool` has to stay ahead of the optional
  // `args`. The JSON must arrive as one word; a third word is refused.
  c.arg(Arg::positional("tool").required().help("Tool name to call"));
  // Tool arguments are whatever the tool takes, credentials included.
  c.arg(Arg::positional("args").help("Tool arguments (JSON)"));
  c.arg(Arg::flag("verbose").help("Show routing information"));
}

void all_tools(Command& c) {
  c.arg(Arg::flag("by_server").help("Group by server"));
  c.arg(Arg::flag("detailed").help("Show tool descriptions"));
}

void list_tools_db(Command& c) {
  c.arg(Arg::option("server").help("Filter by server name"));
  c.arg(Arg::flag("schema").help("Show tool schemas"));
  c.arg(Arg::option("filter").help("Search tools by name pattern"));
  c.arg(Arg::option("format").default_value("table").help("Output format: table, json, markdown"));
}

}  // namespace

// Registration order is the order in the command tree, and index_test.cpp compares the whole run
// of names. A verb is added either as name, builder function and about text, or as a finished
// Command when that is short enough to write in place.
void add_index_verbs(VerbList& verbs) {
  verbs.add("backfill-metadata", backfill_metadata,
            "Backfill existing servers with Enhanced MCP Orchestration metadata");
  verbs.add("backfill-intents", backfill_intents,
            "PLAN-SEMANTIC-ROUTER-BACKFILL Step 1 — embed every already-installed tool (+ optionally skills) into "
            "intent_embeddings/skill_embeddings so the semantic intent router works for servers added before "
            "auto-embed existed. Idempotent: re-embeds per server (delete+insert); skills skip unchanged");
  verbs.add("intent-search", intent_search,
            "PLAN-LLM-CAPABILITY-AWARENESS — semantic search over the intent router: find tools by MEANING. Embeds the "
            "query, cosine-ranks intent_embeddings, prints top-K (server, tool, score). Backs the gateway "
            "`search_tools` tool");
  verbs.add("add-synthetics", add_synthetics,
            "PLAN-SEMANTIC-ROUTER-BACKFILL Flavor B — embed curated synthetic phrasings for tools so vague paraphrases "
            "route (the recall lift). Reads a JSON file: [{\"server\",\"tool\",\"phrases\":[...]}]. "
            "source_type='synthetic'; survives re-discovery. Idempotent per (server,tool). No LLM, no query lag");
  verbs.add("search", search, "Search for MCP servers by task or keywords");
  verbs.add("install", install, "Install an MCP server from external registry");
  verbs.add("scan", scan, "Scan a GitHub repository for MCP server information without installing");
  verbs.add("call-tool", call_tool, "Call a tool by name (auto-routes to correct server)");
  verbs.add(Command("find-tool")
                .about("Find which servers provide a specific tool")
                .arg(Arg::positional("tool").required().help("Tool name to search for")));
  verbs.add("all-tools", all_tools, "List all tools across all servers");
  verbs.add("list-tools-db", list_tools_db, "List all tools from database (fast, no MCP connections)");
  verbs.add(Command("tool-schema")
                .about("Show input schema for a specific tool")
                .arg(Arg::positional("tool").required().help("Tool name to show schema for")));
  // No arguments are declared, so an extra word or option makes the line fail to parse.
  verbs.add(Command("routing-stats").about("Show tool routing statistics"));
}

}  // namespace orv::cli
