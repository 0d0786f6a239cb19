/*
 * Guesses tags and a short description for an MCP server from substring checks on its name,
 * command and arguments. The checks are case-sensitive and look anywhere in the text. Tags add up
 * over the rules that match, while the description is settled by the first rule that matches, so
 * rule order decides more there.
 */
#include "cli/servers/classify.h"

#include "db/database.h"

namespace orv::cli::servers {
namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A bare program name does not count, and neither does "../server", whose first two characters are
// dots.
bool is_path_command(std::string_view command) { return command.starts_with("./") || command.starts_with("/"); }

}  // namespace

// Tags keep rule order and repeats stay: a name holding both "browser" and "puppeteer" gets
// "browser" and "automation" twice.
std::vector<std::string> guess_server_category(std::string_view name, std::string_view command) {
  std::vector<std::string> tags;
  const auto add = [&tags](std::initializer_list<const char*> group) {
    for (const char* tag : group) tags.emplace_back(tag);
  };
  if (contains(command, "node") || contains(command, "npx")) add({"nodejs"});
  if (contains(command, "python")) add({"python"});
  if (is_path_command(command)) add({"native"});
  if (contains(name, "monitor")) add({"monitoring", "system", "performance"});
  if (contains(name, "browser")) add({"browser", "automation", "web"});
  if (contains(name, "memoria")) add({"ai", "analysis", "codebase", "memory"});
  if (contains(name, "advisor")) add({"assistant", "recommendation", "installation"});
  if (contains(name, "puppeteer")) add({"puppeteer", "automation", "browser"});
  if (contains(name, "sequential")) add({"reasoning", "thinking", "ai"});
  // Added for every server, so the result is never empty and "manual" is its last tag.
  add({"manual"});
  return tags;
}

std::string guess_server_description(std::string_view name, std::string_view command,
                                     std::span<const std::string> args) {
  if (contains(name, "monitor")) return "System monitoring and performance metrics server";
  if (contains(name, "browser")) return "Browser automation and web scraping tools";
  if (contains(name, "memoria")) return "Intelligent codebase analysis and memory system";
  if (contains(name, "advisor")) return "MCP server recommendation and installation assistant";
  if (contains(name, "puppeteer")) return "Browser automation with Puppeteer tools";
  if (contains(name, "sequential")) return "Sequential thinking and reasoning tools";
  // Joining lets words from different arguments count together: {"node", "dist/index.js"} matches
  // both "node" and "dist". The name rules above have already had their chance by now.
  std::string joined;
  for (const auto& arg : args) {
    if (!joined.empty()) joined += ' ';
    joined += arg;
  }
  if (contains(joined, "node") && contains(joined, "dist")) return "Node.js MCP server with compiled TypeScript";
  if (contains(joined, "npx")) return "NPM package MCP server";
  if (contains(joined, "python")) return "Python MCP server";
  if (is_path_command(command)) return "Native binary MCP server";
  return "MCP server";
}

Status backfill_metadata(db::Database& db, bool force) {
  (void)db;
  (void)force;
  return fail("backfill-metadata is not available in this build");
}

}  // namespace orv::cli::servers
