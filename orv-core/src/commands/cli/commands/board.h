// Command values of the `board` group and its nested `board budget` and
// `board templates` groups: one struct per verb, fields in the order the
// tree declares the verb's arguments.
//
// Longer than most value headers because the board has 33 verbs and the
// values are plain field lists; splitting them would only scatter one table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/handler.h"
#include "cli/commands/traits.h"
#include "cli/parser/one_of.h"

namespace orv::cli::cmd {

namespace board_budget_cmd {

struct Set {
  static constexpr std::string_view kName = "set";
  std::string id;
  std::optional<double> usd_cap;
  std::optional<double> usd_soft_cap;
  std::optional<std::int64_t> tokens_cap;
  std::optional<std::int64_t> runtime_secs_cap;
  bool clear = false;
  void fields(auto& f) {
    f("id", id);
    f("usd_cap", usd_cap);
    f("usd_soft_cap", usd_soft_cap);
    f("tokens_cap", tokens_cap);
    f("runtime_secs_cap", runtime_secs_cap);
    f("clear", clear);
  }
};

struct Report {
  static constexpr std::string_view kName = "report";
  std::string id;
  bool json = false;
  void fields(auto& f) {
    f("id", id);
    f("json", json);
  }
};

}  // namespace board_budget_cmd

using BoardBudgetCommand = OneOf<board_budget_cmd::Set, board_budget_cmd::Report>;

namespace board_templates_cmd {

struct List {
  static constexpr std::string_view kName = "list";
  bool archived = false;
  bool json = false;
  void fields(auto& f) {
    f("archived", archived);
    f("json", json);
  }
};

struct Show {
  static constexpr std::string_view kName = "show";
  std::string id_or_name;
  bool json = false;
  void fields(auto& f) {
    f("id_or_name", id_or_name);
    f("json", json);
  }
};

struct Create {
  static constexpr std::string_view kName = "create";
  std::string name;
  std::optional<std::string> stages;
  std::optional<std::string> stages_from;
  std::string version;
  std::optional<std::string> description;
  bool json = false;
  void fields(auto& f) {
    f("name", name);
    f("stages", stages);
    f("stages_from", stages_from);
    f("version", version);
    f("description", description);
    f("json", json);
  }
};

struct Archive {
  static constexpr std::string_view kName = "archive";
  std::string id;
  void fields(auto& f) { f("id", id); }
};

}  // namespace board_templates_cmd

using BoardTemplatesCommand = OneOf<board_templates_cmd::List, board_templates_cmd::Show,
                                    board_templates_cmd::Create, board_templates_cmd::Archive>;

namespace board_cmd {

struct Migrate {
  static constexpr std::string_view kName = "migrate";
  bool init = false;
  bool status = false;
  std::optional<std::string> to;
  bool json = false;
  void fields(auto& f) {
    f("init", init);
    f("status", status);
    f("to", to);
    f("json", json);
  }
};

struct Create {
  static constexpr std::string_view kName = "create";
  std::string title;
  std::optional<std::string> body;
  std::optional<std::string> assignee;
  std::vector<std::string> parents;
  std::int64_t priority = 0;
  std::string workspace;
  std::optional<std::string> status;
  std::optional<std::string> tenant;
  bool triage = false;
  std::optional<std::string> idempotency_key;
  std::optional<std::int64_t> max_runtime;
  std::vector<std::string> skills;
  std::optional<std::string> model;
  std::optional<std::string> workflow_template_id;
  std::optional<std::string> current_step_key;
  std::optional<double> budget_usd_cap;
  std::optional<double> budget_usd_soft_cap;
  std::optional<std::int64_t> budget_tokens_cap;
  std::optional<std::int64_t> budget_runtime_seconds_cap;
  bool json = false;
  void fields(auto& f) {
    f("title", title);
    f("body", body);
    f("assignee", assignee);
    f("parents", parents);
    f("priority", priority);
    f("workspace", workspace);
    f("status", status);
    f("tenant", tenant);
    f("triage", triage);
    f("idempotency_key", idempotency_key);
    f("max_runtime", max_runtime);
    f("skills", skills);
    f("model", model);
    f("workflow_template_id", workflow_template_id);
    f("current_step_key", current_step_key);
    f("budget_usd_cap", budget_usd_cap);
    f("budget_usd_soft_cap", budget_usd_soft_cap);
    f("budget_tokens_cap", budget_tokens_cap);
    f("budget_runtime_seconds_cap", budget_runtime_seconds_cap);
    f("json", json);
  }
};

struct List {
  static constexpr std::string_view kName = "list";
  std::vector<std::string> status;
  std::optional<std::string> assignee;
  std::optional<std::string> tenant;
  bool archived = false;
  std::int64_t limit = 0;
  bool json = false;
  void fields(auto& f) {
    f("status", status);
    f("assignee", assignee);
    f("tenant", tenant);
    f("archived", archived);
    f("limit", limit);
    f("json", json);
  }
};

struct Show {
  static constexpr std::string_view kName = "show";
  std::string id;
  bool json = false;
  void fields(auto& f) {
    f("id", id);
    f("json", json);
  }
};

struct Assign {
  static constexpr std::string_view kName = "assign";
  std::string id;
  std::string assignee;
  void fields(auto& f) {
    f("id", id);
    f("assignee", assignee);
  }
};

struct Link {
  static constexpr std::string_view kName = "link";
  std::string parent_id;
  std::string child_id;
  void fields(auto& f) {
    f("parent_id", parent_id);
    f("child_id", child_id);
  }
};

struct Unlink {
  static constexpr std::string_view kName = "unlink";
  std::string parent_id;
  std::string child_id;
  void fields(auto& f) {
    f("parent_id", parent_id);
    f("child_id", child_id);
  }
};

struct Comment {
  static constexpr std::string_view kName = "comment";
  std::string id;
  std::string body;
  std::optional<std::int64_t> in_reply_to;
  std::string author;
  void fields(auto& f) {
    f("id", id);
    f("body", body);
    f("in_reply_to", in_reply_to);
    f("author", author);
  }
};

struct Complete {
  static constexpr std::string_view kName = "complete";
  std::string id;
  std::optional<std::string> summary;
  std::optional<std::string> metadata;
  bool json = false;
  void fields(auto& f) {
    f("id", id);
    f("summary", summary);
    f("metadata", metadata);
    f("json", json);
  }
};

struct Block {
  static constexpr std::string_view kName = "block";
  std::string id;
  std::string reason;
  void fields(auto& f) {
    f("id", id);
    f("reason", reason);
  }
};

struct Unblock {
  static constexpr std::string_view kName = "unblock";
  std::string id;
  std::optional<std::string> note;
  void fields(auto& f) {
    f("id", id);
    f("note", note);
  }
};

struct Archive {
  static constexpr std::string_view kName = "archive";
  std::string id;
  void fields(auto& f) { f("id", id); }
};

struct Heartbeat {
  static constexpr std::string_view kName = "heartbeat";
  std::string id;
  std::optional<std::string> note;
  void fields(auto& f) {
    f("id", id);
    f("note", note);
  }
};

struct Runs {
  static constexpr std::string_view kName = "runs";
  std::string id;
  bool json = false;
  void fields(auto& f) {
    f("id", id);
    f("json", json);
  }
};

struct Dispatch {
  static constexpr std::string_view kName = "dispatch";
  bool dry_run = false;
  std::size_t max = 0;
  bool json = false;
  void fields(auto& f) {
    f("dry_run", dry_run);
    f("max", max);
    f("json", json);
  }
};

struct Assignees {
  static constexpr std::string_view kName = "assignees";
  bool json = false;
  void fields(auto& f) { f("json", json); }
};

struct Search {
  static constexpr std::string_view kName = "search";
  std::string query;
  std::int64_t limit = 0;
  bool json = false;
  void fields(auto& f) {
    f("query", query);
    f("limit", limit);
    f("json", json);
  }
};

struct NotifySubscribe {
  static constexpr std::string_view kName = "notify-subscribe";
  std::string id;
  std::string target;
  void fields(auto& f) {
    f("id", id);
    f("target", target);
  }
};

struct NotifyList {
  static constexpr std::string_view kName = "notify-list";
  std::optional<std::string> task;
  bool json = false;
  void fields(auto& f) {
    f("task", task);
    f("json", json);
  }
};

struct NotifyUnsubscribe {
  static constexpr std::string_view kName = "notify-unsubscribe";
  std::string id;
  std::string target;
  void fields(auto& f) {
    f("id", id);
    f("target", target);
  }
};

struct Notifier {
  static constexpr std::string_view kName = "notifier";
  bool json = false;
  void fields(auto& f) { f("json", json); }
};

struct Budget {
  static constexpr std::string_view kName = "budget";
  BoardBudgetCommand command;
  void fields(auto& f) { f.group(command); }
};

struct RunSpend {
  static constexpr std::string_view kName = "run-spend";
  std::string run_id;
  std::int64_t tokens = 0;
  double usd = 0;
  void fields(auto& f) {
    f("run_id", run_id);
    f("tokens", tokens);
    f("usd", usd);
  }
};

struct Approve {
  static constexpr std::string_view kName = "approve";
  std::string id;
  std::string target;
  std::optional<std::string> note;
  std::string by;
  void fields(auto& f) {
    f("id", id);
    f("target", target);
    f("note", note);
    f("by", by);
  }
};

struct Deny {
  static constexpr std::string_view kName = "deny";
  std::string id;
  std::string reason;
  std::string by;
  void fields(auto& f) {
    f("id", id);
    f("reason", reason);
    f("by", by);
  }
};

struct Pending {
  static constexpr std::string_view kName = "pending";
  bool json = false;
  void fields(auto& f) { f("json", json); }
};

struct GateSet {
  static constexpr std::string_view kName = "gate-set";
  std::string id;
  std::string transitions;
  void fields(auto& f) {
    f("id", id);
    f("transitions", transitions);
  }
};

struct Templates {
  static constexpr std::string_view kName = "templates";
  BoardTemplatesCommand command;
  void fields(auto& f) { f.group(command); }
};

struct Context {
  static constexpr std::string_view kName = "context";
  std::string id;
  bool json = false;
  void fields(auto& f) {
    f("id", id);
    f("json", json);
  }
};

struct Ask {
  static constexpr std::string_view kName = "ask";
  std::string question;
  std::optional<std::string> board;
  bool json = false;
  void fields(auto& f) {
    f("question", question);
    f("board", board);
    f("json", json);
  }
};

struct Specify {
  static constexpr std::string_view kName = "specify";
  std::optional<std::string> id;
  bool dry_run = false;
  bool force = false;
  bool all = false;
  void fields(auto& f) {
    f("id", id);
    f("dry_run", dry_run);
    f("force", force);
    f("all", all);
  }
};

struct Plan {
  static constexpr std::string_view kName = "plan";
  std::optional<std::filesystem::path> path;
  std::optional<std::string> text;
  bool dry_run = false;
  std::size_t max = 0;
  void fields(auto& f) {
    f("path", path);
    f("text", text);
    f("dry_run", dry_run);
    f("max", max);
  }
};

struct Status {
  static constexpr std::string_view kName = "status";
  void fields(auto&) {}
};

}  // namespace board_cmd

using BoardCommand =
    OneOf<board_cmd::Migrate, board_cmd::Create, board_cmd::List, board_cmd::Show,
          board_cmd::Assign, board_cmd::Link, board_cmd::Unlink, board_cmd::Comment,
          board_cmd::Complete, board_cmd::Block, board_cmd::Unblock, board_cmd::Archive,
          board_cmd::Heartbeat, board_cmd::Runs, board_cmd::Dispatch, board_cmd::Assignees,
          board_cmd::Search, board_cmd::NotifySubscribe, board_cmd::NotifyList,
          board_cmd::NotifyUnsubscribe, board_cmd::Notifier, board_cmd::Budget, board_cmd::RunSpend,
          board_cmd::Approve, board_cmd::Deny, board_cmd::Pending, board_cmd::GateSet,
          board_cmd::Templates, board_cmd::Context, board_cmd::Ask, board_cmd::Specify,
          board_cmd::Plan, board_cmd::Status>;

struct Board {
  static constexpr std::string_view kName = "board";
  static constexpr CommandTraits kTraits{.phase = Phase::MemoryOnly, .process_guard = false};
  BoardCommand command;
  void fields(auto& f) { f.group(command); }
};

// Handler of `board` (cli/handlers/board.cpp): runs the chosen verb.
orv::Status handle(const Board& command, DispatchContext& context);

}  // namespace orv::cli::cmd
