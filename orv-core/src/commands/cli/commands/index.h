// Command values of the routing index, registry search and tool lookup
// commands: backfill-metadata … routing-stats.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/handler.h"
#include "cli/commands/traits.h"

namespace orv::cli::cmd {

// Carries the arguments of the index, search and tool lookup commands, one struct for each
// command, all with Phase::CoreDatabase. A visitor passed to fields() reaches the members by name,
// and the completed value goes by const reference to the handle() overload for its type. Command
// names use hyphens while field names use underscores, as in `intent-search` with `top_k`.
// Optional members keep "not given" apart from a given value; plain ones cannot.
struct BackfillMetadata {
  static constexpr std::string_view kName = "backfill-metadata";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  bool force = false;
  void fields(auto& f) { f("force", force); }
};
// handler.h only forward-declares DispatchContext, which is enough for a reference parameter; code
// that uses its members needs the full definition.
orv::Status handle(const BackfillMetadata& command, DispatchContext& context);

// Both flags start as false, so what they switch on has to be requested. They are independent of
// each other and of server, which when absent names no particular server.
struct BackfillIntents {
  static constexpr std::string_view kName = "backfill-intents";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  bool apply = false;
  bool skills = false;
  std::optional<std::string> server;
  void fields(auto& f) {
    f("apply", apply);
    f("skills", skills);
    f("server", server);
  }
};
// cli/handlers/servers_intents.cpp
orv::Status handle(const BackfillIntents& command, DispatchContext& context);

struct IntentSearch {
  static constexpr std::string_view kName = "intent-search";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string query;
  // Unsigned, so a negative count has no representation; converting -1 without a check would give
  // the largest std::size_t.
  std::size_t top_k = 0;
  bool json = false;
  void fields(auto& f) {
    f("query", query);
    f("top_k", top_k);
    f("json", json);
  }
};
// cli/handlers/servers_intents.cpp
orv::Status handle(const IntentSearch& command, DispatchContext& context);

struct AddSynthetics {
  static constexpr std::string_view kName = "add-synthetics";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  // Kept as text rather than as a std::filesystem::path, so any path handling is left to the code
  // that receives it.
  std::string file;
  void fields(auto& f) { f("file", file); }
};
// cli/handlers/servers_intents.cpp
orv::Status handle(const AddSynthetics& command, DispatchContext& context);

// The keywords have three states: nullopt, an engaged but empty list, and a list with entries.
// fields() passes the optional itself, not the vector inside, so a visitor has to engage it before
// adding the first word.
struct Search {
  static constexpr std::string_view kName = "search";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string query;
  // Absent when --keywords was not given at all, so a handler can tell "no
  // extra keywords asked for" from an explicit list.
  std::optional<std::vector<std::string>> keywords;
  std::size_t limit = 0;
  void fields(auto& f) {
    f("query", query);
    f("keywords", keywords);
    f("limit", limit);
  }
};
// Registry search report (cli/handlers/servers_search.cpp).
orv::Status handle(const Search& command, DispatchContext& context);

// Shares its name and its kName with the `install` sub-command of `service`. The two do not clash,
// because that one lives in service_cmd and is reached only through its group.
struct Install {
  static constexpr std::string_view kName = "install";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string name;
  // When absent, no other name was asked for; the requested name itself is always in `name`.
  std::optional<std::string> as_name;
  bool force = false;
  void fields(auto& f) {
    f("name", name);
    f("as_name", as_name);
    f("force", force);
  }
};
orv::Status handle(const Install& command, DispatchContext& context);

struct Scan {
  static constexpr std::string_view kName = "scan";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string url;
  bool detailed = false;
  // Free text as far as this type is concerned: an unknown word is not rejected here but reaches
  // the handler.
  std::string format;
  void fields(auto& f) {
    f("url", url);
    f("detailed", detailed);
    f("format", format);
  }
};
// cli/handlers/servers_scan.cpp
orv::Status handle(const Scan& command, DispatchContext& context);

struct CallTool {
  static constexpr std::string_view kName = "call-tool";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string tool;
  // The arguments stay one string and are not split or parsed here. An absent value differs from
  // an empty string, so the handler can treat a call without arguments on its own.
  std::optional<std::string> args;
  bool verbose = false;
  void fields(auto& f) {
    f("tool", tool);
    f("args", args);
    f("verbose", verbose);
  }
};
orv::Status handle(const CallTool& command, DispatchContext& context);

// Has the same single member as ToolSchema; the separate types are what lead the dispatch to
// different handlers.
struct FindTool {
  static constexpr std::string_view kName = "find-tool";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string tool;
  void fields(auto& f) { f("tool", tool); }
};
orv::Status handle(const FindTool& command, DispatchContext& context);

// Both flags may be set together, since grouping by server and the level of detail are separate
// choices.
struct AllTools {
  static constexpr std::string_view kName = "all-tools";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  bool by_server = false;
  bool detailed = false;
  void fields(auto& f) {
    f("by_server", by_server);
    f("detailed", detailed);
  }
};
orv::Status handle(const AllTools& command, DispatchContext& context);

// The server and the filter can each be absent, which gives four combinations for the handler to
// cover. The format is a plain string, so it may be empty but never absent.
struct ListToolsDb {
  static constexpr std::string_view kName = "list-tools-db";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::optional<std::string> server;
  bool schema = false;
  std::optional<std::string> filter;
  std::string format;
  void fields(auto& f) {
    f("server", server);
    f("schema", schema);
    f("filter", filter);
    f("format", format);
  }
};
orv::Status handle(const ListToolsDb& command, DispatchContext& context);

struct ToolSchema {
  static constexpr std::string_view kName = "tool-schema";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string tool;
  void fields(auto& f) { f("tool", tool); }
};
orv::Status handle(const ToolSchema& command, DispatchContext& context);

// Has no arguments, but fields() is still defined, so generic code can visit this command like the
// others; the visitor is simply never called.
struct RoutingStats {
  static constexpr std::string_view kName = "routing-stats";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  void fields(auto&) {}
};
orv::Status handle(const RoutingStats& command, DispatchContext& context);

}  // namespace orv::cli::cmd
