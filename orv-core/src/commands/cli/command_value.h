// The parsed command value: one variant per top-level command, in the order
// the tree declares them, each holding its command's fields (and, for
// groups, the chosen sub-command's value).
//
#pragma once

#include <string>

#include "cli/parser/one_of.h"
#include "cli/commands/catalogue.h"
#include "cli/commands/connection.h"
#include "cli/commands/diagnostics.h"
#include "cli/commands/health.h"
#include "cli/commands/index.h"
#include "cli/commands/inspector.h"
#include "cli/commands/lifecycle.h"
#include "cli/commands/reports.h"
#include "cli/commands/routing.h"
#include "cli/commands/server_memory.h"
#include "cli/commands/serving.h"
#include "cli/commands/traits.h"
#include "util/error.h"

namespace orv::cli {

class Matches;

// Command values live in `cmd` so that their names (`Status`, `List`,
// `Test`, …) never hide the program's own types.
namespace cmd {
using CliCommand = OneOf<
    // workspace … integrations
    Workspace, Interview, Connect, OauthBegin, OauthComplete, Integrations,
    // credentials … worker
    Credentials, List, ListSkills, Context, Mem, Bootstrap, Daemon, Worker,
    // routing-feedback … hook
    RoutingFeedback, RoutingReset, Workflow, Skill, Continuity, Hosts, Agents, Rules, Schedule, Hook,
    // self-improve-run … home
    SelfImproveRun, SelfImproveDashboard, Builds, Stacks, Vocab, IntentSignal, Turn, Replay, ReplayArms,
    Findings, Loops, Brief, Brand, Cloud, Home,
    // capture … context-truth
    Capture, Summaries, Connections, Flows, Checkup, RuntimeStatus, Service, ContextTruth,
    // version … recipe
    Version, Update, Sock, Tools, Prompts, Resources, Capabilities, Call, CallGroup, Recipe,
    // remove … import-servers
    Remove, Status, Reconnect, HealthCheck, Migrate, RemoveAll, ReconnectAll, Config, UpdateConfig,
    ConfigStartup, ExportServers, ImportServers,
    // inspect … analyze
    Inspect, InspectorCleanup, InspectorStart, InspectorRestart, MigrateRules, AutoGenerateRules, Validate,
    Test, Debug, Analyze,
    // backfill-metadata … routing-stats
    BackfillMetadata, BackfillIntents, IntentSearch, AddSynthetics, Search, Install, Scan, CallTool, FindTool,
    AllTools, ListToolsDb, ToolSchema, RoutingStats,
    // start-monitoring … clear-progress
    StartMonitoring, StopMonitoring, HealthCheckDetailed, HealthDashboard, HealthStats, Registry, Roots,
    UpdateRoots, ClearRoots, Approvals, ApprovalPolicy, AutoApprove, Progress, Cancel, ClearProgress,
    // parallel … lenses
    Parallel, ParallelCustom, Brain, ClearCache, Enable, Disable, Mcp, McpServer, Conversation, Log, SyncDocker,
    SyncMappings, Board, Lenses>;
}  // namespace cmd
using cmd::CliCommand;

static_assert(CliCommand::size == 121, "one variant per top-level command");

// The parsed command line as a whole.
struct Cli {
  CliCommand command;
  std::string path;  // the command path as typed, "workspace render"
};

// Turns the parser's result for the whole line into the command value.
Result<Cli> parse_cli_matches(const Matches& root);

// The traits the chosen command declares (for a group, as its chosen
// sub-command sets them); the defaults of `CommandTraits` for a value that
// did not come from a parse.
CommandTraits command_traits(const Cli& cli);

}  // namespace orv::cli
