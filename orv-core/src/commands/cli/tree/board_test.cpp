// The `board` tree with its nested `budget` and `templates` groups: verb
// order, the agreement between each verb's arguments and its value struct,
// defaults, number parsing, repeated options, the one conflict, and what
// the parser refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "cli/commands/board.h"
#include "cli/parser/read_command.h"
#include "support/cli_tree.h"

namespace orv::cli {
namespace {

using namespace cmd;
using namespace testing;

template <class T>
T board(Words words) {
  words.insert(words.begin(), "board");
  return subcommand<Board, T>(words);
}

template <class T>
T budget(Words words) {
  words.insert(words.begin(), {"board", "budget"});
  auto outer = subcommand<Board, board_cmd::Budget>(words);
  T* value = get_if<T>(&outer.command);
  if (!value) {
    ADD_FAILURE() << joined(words) << " read into another budget verb";
    return T{};
  }
  return std::move(*value);
}

template <class T>
T templates(Words words) {
  words.insert(words.begin(), {"board", "templates"});
  auto outer = subcommand<Board, board_cmd::Templates>(words);
  T* value = get_if<T>(&outer.command);
  if (!value) {
    ADD_FAILURE() << joined(words) << " read into another templates verb";
    return T{};
  }
  return std::move(*value);
}

const Command& board_tree() { return *tree().find_subcommand("board"); }

std::vector<std::string> names_of(const Command& c) {
  std::vector<std::string> out;
  for (const auto& s : c.subcommands()) out.emplace_back(s.name());
  return out;
}

// Walks a value struct's fields beside its command's arguments and records
// every place where the two disagree: id, order, kind or value type.
class Agreement {
 public:
  Agreement(const Command& c, std::vector<std::string>& faults) : c_(c), faults_(faults) {}

  void operator()(std::string_view id, bool&) {
    if (const Arg* a = take(id); a && a->action() != ArgAction::Flag) fault(id, "is not a flag");
  }
  template <class T>
  void operator()(std::string_view id, std::optional<T>&) {
    const Arg* a = take(id);
    if (!a) return;
    if (a->action() != ArgAction::Single) fault(id, "does not take one value");
    if (a->is_required() || a->has_default())
      fault(id, "is optional in the value but not in the tree");
    check_type<T>(*a);
  }
  template <class T>
  void operator()(std::string_view id, std::vector<T>&) {
    const Arg* a = take(id);
    if (!a) return;
    if (a->action() != ArgAction::Repeated) fault(id, "is a list in the value but does not repeat");
    check_type<T>(*a);
  }
  template <class T>
  void operator()(std::string_view id, T&) {
    const Arg* a = take(id);
    if (!a) return;
    if (a->action() != ArgAction::Single) fault(id, "does not take one value");
    if (!a->is_required() && !a->has_default()) fault(id, "may be absent but the value needs it");
    check_type<T>(*a);
  }
  template <class... Ts>
  void group(OneOf<Ts...>&) {
    std::vector<std::string> declared;
    (declared.emplace_back(Ts::kName), ...);
    if (declared != names_of(c_)) faults_.push_back(std::string(c_.name()) + ": verbs differ");
    (check<Ts>(), ...);
  }

  void finish() {
    if (next_ != c_.args().size())
      faults_.push_back(std::string(c_.name()) + ": the tree declares more arguments");
  }

  template <class T>
  void check() {
    const Command* sub = c_.find_subcommand(T::kName);
    if (!sub) {
      faults_.push_back(std::string(c_.name()) + ": no verb " + std::string(T::kName));
      return;
    }
    T value{};
    Agreement inner(*sub, faults_);
    value.fields(inner);
    inner.finish();
  }

 private:
  const Arg* take(std::string_view id) {
    if (next_ >= c_.args().size()) {
      fault(id, "is not declared");
      return nullptr;
    }
    const Arg& a = c_.args()[next_++];
    if (a.id() != id) {
      fault(id, "stands where the tree declares " + std::string(a.id()));
      return nullptr;
    }
    return &a;
  }
  template <class T>
  void check_type(const Arg& a) {
    ValueType want = ValueType::Text;
    if constexpr (std::is_same_v<T, std::filesystem::path>) want = ValueType::Path;
    if constexpr (std::is_same_v<T, std::int64_t>) want = ValueType::I64;
    if constexpr (std::is_same_v<T, std::size_t>) want = ValueType::Usize;
    if constexpr (std::is_same_v<T, double>) want = ValueType::F64;
    if (a.type() != want) fault(a.id(), "has another value type");
  }
  void fault(std::string_view id, const std::string& what) {
    faults_.push_back(std::string(c_.name()) + " " + std::string(id) + " " + what);
  }

  const Command& c_;
  std::vector<std::string>& faults_;
  std::size_t next_ = 0;
};

TEST(BoardTree, VerbsAreDeclaredInTheirFixedOrder) {
  EXPECT_EQ(names_of(board_tree()), (std::vector<std::string>{"migrate",     "create",
                                                              "list",        "show",
                                                              "assign",      "link",
                                                              "unlink",      "comment",
                                                              "complete",    "block",
                                                              "unblock",     "archive",
                                                              "heartbeat",   "runs",
                                                              "dispatch",    "assignees",
                                                              "search",      "notify-subscribe",
                                                              "notify-list", "notify-unsubscribe",
                                                              "notifier",    "budget",
                                                              "run-spend",   "approve",
                                                              "deny",        "pending",
                                                              "gate-set",    "templates",
                                                              "context",     "ask",
                                                              "specify",     "plan",
                                                              "status"}));
  EXPECT_EQ(names_of(*board_tree().find_subcommand("budget")),
            (std::vector<std::string>{"set", "report"}));
  EXPECT_EQ(names_of(*board_tree().find_subcommand("templates")),
            (std::vector<std::string>{"list", "show", "create", "archive"}));

  std::size_t args = 0;
  for (const auto& verb : board_tree().subcommands()) {
    EXPECT_FALSE(verb.is_hidden()) << verb.name();
    args += verb.args().size();
    if (verb.name() == "budget")
      for (const auto& nested : verb.subcommands()) args += nested.args().size();
  }
  EXPECT_EQ(args, 103u);

  // The help lists them in the same order, with the help verb after them.
  std::string help = help_of({"board", "--help"});
  auto first = help.find("\n  migrate ");
  auto last = help.find("\n  status ");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(last, std::string::npos);
  EXPECT_LT(first, help.find("\n  create "));
  EXPECT_LT(help.find("\n  plan "), last);
  EXPECT_LT(last, help.find("\n  help "));
}

TEST(BoardTree, EveryValueAgreesWithItsVerb) {
  std::vector<std::string> faults;
  Agreement top(board_tree(), faults);
  BoardCommand value;
  top.group(value);
  for (const auto& f : faults) ADD_FAILURE() << f;
}

TEST(BoardTree, BareGroupsShowTheirHelp) {
  struct Case {
    Words words;
    const char* about;
    const char* lists;
  };
  const Case cases[] = {
      {{"board"}, "Manage the orv Board (multi-agent task board)", "\n  migrate "},
      {{"board", "budget"}, "Manage per-task budget caps (Phase 2 §3.6)\n", "\n  report "},
      {{"board", "templates"},
       "Manage workflow templates (Phase 2 §3.5). Templates define ordered stages",
       "\n  archive "},
  };
  for (const auto& c : cases) {
    ParseResult r = parse(c.words);
    EXPECT_EQ(r.kind, Kind::BareHelp) << joined(c.words);
    EXPECT_EQ(r.exit_code(), 2);
    EXPECT_TRUE(r.output.starts_with(c.about)) << r.output;
    EXPECT_NE(r.output.find("Usage: orv-core " + joined(c.words) + " <COMMAND>"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find(c.lists), std::string::npos) << r.output;
  }
}

TEST(BoardTree, VerbsLeftBareTakeEveryDefault) {
  auto list = board<board_cmd::List>({"list"});
  EXPECT_TRUE(list.status.empty());
  EXPECT_FALSE(list.assignee || list.tenant);
  EXPECT_FALSE(list.archived || list.json);
  EXPECT_EQ(list.limit, 50);

  auto create = board<board_cmd::Create>({"create", "Write the docs"});
  EXPECT_EQ(create.title, "Write the docs");
  EXPECT_EQ(create.priority, 50);
  EXPECT_EQ(create.workspace, "scratch");
  EXPECT_TRUE(create.parents.empty() && create.skills.empty());
  // Defaults that help texts name but the handler applies stay empty.
  EXPECT_FALSE(create.status || create.tenant);
  EXPECT_FALSE(create.body || create.assignee || create.idempotency_key || create.max_runtime ||
               create.model || create.workflow_template_id || create.current_step_key);
  EXPECT_FALSE(create.budget_usd_cap || create.budget_usd_soft_cap || create.budget_tokens_cap ||
               create.budget_runtime_seconds_cap);
  EXPECT_FALSE(create.triage || create.json);

  auto migrate = board<board_cmd::Migrate>({"migrate"});
  EXPECT_FALSE(migrate.init || migrate.status || migrate.json || migrate.to);

  auto comment = board<board_cmd::Comment>({"comment", "t_1", "looks good"});
  EXPECT_EQ(comment.body, "looks good");
  EXPECT_FALSE(comment.in_reply_to);
  EXPECT_EQ(comment.author, "cli");

  auto dispatch = board<board_cmd::Dispatch>({"dispatch"});
  EXPECT_EQ(dispatch.max, 5u);
  EXPECT_FALSE(dispatch.dry_run || dispatch.json);
  EXPECT_EQ(board<board_cmd::Search>({"search", "title:docs"}).limit, 20);

  auto spend = board<board_cmd::RunSpend>({"run-spend", "r_1"});
  EXPECT_EQ(spend.tokens, 0);
  EXPECT_EQ(spend.usd, 0.0);

  auto approve = board<board_cmd::Approve>({"approve", "t_1"});
  EXPECT_EQ(approve.target, "done");
  EXPECT_EQ(approve.by, "cli");
  EXPECT_FALSE(approve.note);
  EXPECT_EQ(board<board_cmd::Deny>({"deny", "t_1", "--reason", "no"}).by, "cli");

  auto specify = board<board_cmd::Specify>({"specify"});
  EXPECT_FALSE(specify.id);
  EXPECT_FALSE(specify.dry_run || specify.force || specify.all);

  auto plan = board<board_cmd::Plan>({"plan"});
  EXPECT_FALSE(plan.path || plan.text || plan.dry_run);
  EXPECT_EQ(plan.max, 30u);

  auto set = budget<board_budget_cmd::Set>({"set", "t_1"});
  EXPECT_EQ(set.id, "t_1");
  EXPECT_FALSE(set.usd_cap || set.usd_soft_cap || set.tokens_cap || set.runtime_secs_cap ||
               set.clear);

  auto tmpl = templates<board_templates_cmd::Create>({"create", "review"});
  EXPECT_EQ(tmpl.name, "review");
  EXPECT_EQ(tmpl.version, "1.0.0");
  EXPECT_FALSE(tmpl.stages || tmpl.stages_from || tmpl.description || tmpl.json);

  auto tlist = templates<board_templates_cmd::List>({"list"});
  EXPECT_FALSE(tlist.archived || tlist.json);

  command<Board>({"board", "status"}).command.visit([](auto& v) {
    EXPECT_TRUE((std::is_same_v<std::remove_cvref_t<decltype(v)>, board_cmd::Status>));
  });
}

TEST(BoardTree, GivenValuesReachTheirFieldsUnchanged) {
  auto create = board<board_cmd::Create>({"create",
                                          "--parent",
                                          "a",
                                          "--skill",
                                          "x,y",
                                          "--parent",
                                          "b",
                                          "--step",
                                          "spec",
                                          "--triage",
                                          "--status",
                                          "running",
                                          "--max-runtime",
                                          "0",
                                          "--budget-usd-cap",
                                          "2.5",
                                          "--budget-runtime-secs-cap",
                                          "60",
                                          "--workflow-template",
                                          "tmpl_1",
                                          "--priority",
                                          "500",
                                          "Title last"});
  EXPECT_EQ(create.title, "Title last");
  EXPECT_EQ(create.parents, (Words{"a", "b"}));
  EXPECT_EQ(create.skills, Words{"x,y"});  // never split at commas
  EXPECT_EQ(create.current_step_key, "spec");
  EXPECT_EQ(create.workflow_template_id, "tmpl_1");
  EXPECT_TRUE(create.triage);
  EXPECT_EQ(create.status, "running");
  EXPECT_EQ(create.max_runtime, 0);
  EXPECT_EQ(create.budget_usd_cap, 2.5);
  EXPECT_EQ(create.budget_runtime_seconds_cap, 60);
  EXPECT_EQ(create.priority, 500);

  EXPECT_EQ(
      board<board_cmd::List>({"list", "--status", "ready", "--status", "ready,blocked"}).status,
      (Words{"ready", "ready,blocked"}));
  EXPECT_EQ(board<board_cmd::Migrate>({"migrate", "--to=v7"}).to, "v7");
  auto all = board<board_cmd::Migrate>({"migrate", "--init", "--status", "--to", "3", "--json"});
  EXPECT_TRUE(all.init && all.status && all.json);
  EXPECT_EQ(all.to, "3");

  auto link = board<board_cmd::Link>({"link", "t_parent", "t_child"});
  EXPECT_EQ(link.parent_id, "t_parent");
  EXPECT_EQ(link.child_id, "t_child");
  EXPECT_EQ(board<board_cmd::Assign>({"assign", "t_1", "none"}).assignee, "none");

  auto comment =
      board<board_cmd::Comment>({"comment", "t_1", "b", "--reply-to", "12", "--author="});
  EXPECT_EQ(comment.in_reply_to, 12);
  EXPECT_EQ(comment.author, "");  // given empty: not the default

  EXPECT_EQ(board<board_cmd::Block>({"block", "t_1", "waiting on review"}).reason,
            "waiting on review");
  EXPECT_EQ(board<board_cmd::Search>({"search", "--", "-draft AND \"x:y\""}).query,
            "-draft AND \"x:y\"");
  EXPECT_TRUE(board<board_cmd::Runs>({"runs", "--json", "t_1"}).json);

  auto sub =
      board<board_cmd::NotifySubscribe>({"notify-subscribe", "t_1", "inapp:principal:user-1"});
  EXPECT_EQ(sub.target, "inapp:principal:user-1");
  EXPECT_EQ(board<board_cmd::NotifyList>({"notify-list", "--json", "--task", "t_1"}).task, "t_1");

  auto set =
      budget<board_budget_cmd::Set>({"set", "t_1", "--usd-cap", "1e2", "--usd-soft-cap", "4.5",
                                     "--tokens-cap", "200000", "--runtime-secs-cap=-5", "--clear"});
  EXPECT_EQ(set.usd_cap, 100.0);
  EXPECT_EQ(set.usd_soft_cap, 4.5);
  EXPECT_EQ(set.tokens_cap, 200000);
  EXPECT_EQ(set.runtime_secs_cap, -5);
  EXPECT_TRUE(set.clear);
  EXPECT_TRUE(budget<board_budget_cmd::Report>({"report", "--json", "t_1"}).json);

  auto spend =
      board<board_cmd::RunSpend>({"run-spend", "r_1", "--tokens", "1200", "--usd", "0.0042"});
  EXPECT_EQ(spend.tokens, 1200);
  EXPECT_EQ(spend.usd, 0.0042);

  auto approve = board<board_cmd::Approve>({"approve", "t_1", "--target", "ready", "--note", "ok"});
  EXPECT_EQ(approve.target, "ready");
  EXPECT_EQ(approve.note, "ok");
  EXPECT_EQ(board<board_cmd::Deny>({"deny", "t_1", "--reason", ""}).reason, "");
  EXPECT_EQ(board<board_cmd::GateSet>({"gate-set", "t_1", ""}).transitions, "");
  EXPECT_EQ(
      board<board_cmd::GateSet>({"gate-set", "t_1", "ready→running,running→done"}).transitions,
      "ready→running,running→done");
  EXPECT_EQ(board<board_cmd::Ask>({"ask", "what's blocked?", "--board="}).board, "");

  auto specify = board<board_cmd::Specify>({"specify", "t_1", "--force", "--dry-run"});
  EXPECT_EQ(specify.id, "t_1");
  EXPECT_TRUE(specify.force && specify.dry_run && !specify.all);

  auto plan = board<board_cmd::Plan>({"plan", "docs/plan.md", "--text", "inline"});
  EXPECT_EQ(plan.path, std::filesystem::path("docs/plan.md"));
  EXPECT_EQ(plan.text, "inline");

  auto tcreate = templates<board_templates_cmd::Create>(
      {"create", "review", "--stages", R"([{"key": "spec", "assignee_default": "planner"}])",
       "--from", "missing/stages.json", "--version", "next"});
  EXPECT_EQ(tcreate.stages, R"([{"key": "spec", "assignee_default": "planner"}])");
  EXPECT_EQ(tcreate.stages_from, "missing/stages.json");
  EXPECT_EQ(tcreate.version, "next");
  EXPECT_EQ(templates<board_templates_cmd::Show>({"show", "review"}).id_or_name, "review");
  EXPECT_EQ(templates<board_templates_cmd::Archive>({"archive", "0042"}).id, "0042");
}

TEST(BoardTree, NumbersParseOverTheirWholeType) {
  const std::size_t max_word = std::numeric_limits<std::size_t>::max();
  struct Case {
    const char* given;
    std::size_t max;
  };
  for (const Case& c :
       {Case{"0", 0}, Case{"+7", 7}, Case{"007", 7}, Case{"18446744073709551615", max_word}}) {
    EXPECT_EQ(board<board_cmd::Plan>({"plan", "--max", c.given}).max, c.max) << c.given;
    EXPECT_EQ(board<board_cmd::Dispatch>({"dispatch", "--max", c.given}).max, c.max) << c.given;
  }
  for (const char* refused :
       {"--max=-1", "--max=2.5", "--max=", "--max=30 tasks", "--max=18446744073709551616"}) {
    expect_refused({"board", "plan", refused}, "invalid value");
    expect_refused({"board", "dispatch", refused}, "invalid value");
  }

  EXPECT_EQ(board<board_cmd::List>({"list", "--limit", "0"}).limit, 0);
  EXPECT_EQ(board<board_cmd::Search>({"search", "q", "--limit=-3"}).limit, -3);
  EXPECT_EQ(board<board_cmd::Create>({"create", "t", "--priority=-9223372036854775808"}).priority,
            std::numeric_limits<std::int64_t>::min());
  expect_refused({"board", "list", "--limit", "ten"}, "invalid value 'ten' for '--limit <LIMIT>'");
  expect_refused({"board", "create", "t", "--priority=9223372036854775808"}, "invalid value");
  expect_refused({"board", "comment", "t_1", "b", "--reply-to", "1.5"}, "invalid value");
  // A separate word starting with a hyphen is an option, not the value.
  expect_refused({"board", "search", "q", "--limit", "-3"},
                 "a value is required for '--limit <LIMIT>' but none was supplied");

  EXPECT_EQ(budget<board_budget_cmd::Set>({"set", "t", "--tokens-cap", "0"}).tokens_cap, 0);
  EXPECT_EQ(budget<board_budget_cmd::Set>({"set", "t", "--usd-cap=-2"}).usd_cap, -2.0);
  EXPECT_TRUE(std::isinf(*budget<board_budget_cmd::Set>({"set", "t", "--usd-cap", "INF"}).usd_cap));
  EXPECT_TRUE(std::isnan(board<board_cmd::RunSpend>({"run-spend", "r", "--usd", "NaN"}).usd));
  expect_refused({"board", "budget", "set", "t", "--tokens-cap", "1.5"}, "invalid value '1.5'");
  expect_refused({"board", "budget", "set", "t", "--runtime-secs-cap", "10s"}, "invalid value");
  expect_refused({"board", "create", "t", "--budget-usd-cap", "ten"},
                 "invalid value 'ten' for '--budget-usd-cap <BUDGET_USD_CAP>'");
}

TEST(BoardTree, ParserRefusals) {
  struct Case {
    Words words;
    const char* needle;
  };
  const Case cases[] = {
      // Verb names match exactly.
      {{"board", "Migrate"}, "unrecognized subcommand 'Migrate'"},
      {{"board", "sho"}, "unrecognized subcommand 'sho'"},
      {{"board", "budget", "clear"}, "unrecognized subcommand 'clear'"},
      {{"board", "templates", "delete"}, "unrecognized subcommand 'delete'"},
      // Single options and flags may be given once; only lists repeat.
      {{"board", "migrate", "--init", "--init"}, "'--init' cannot be used multiple times"},
      {{"board", "migrate", "--to", "1", "--to", "2"}, "'--to <TO>' cannot be used multiple times"},
      {{"board", "create", "t", "--body", "a", "--body", "b"}, "cannot be used multiple times"},
      {{"board", "templates", "create", "n", "--stages", "[]", "--stages", "[]"},
       "cannot be used multiple times"},
      {{"board", "templates", "list", "--json", "--json"}, "cannot be used multiple times"},
      {{"board", "migrate", "--json=yes"}, "unexpected value 'yes' for '--json'"},
      {{"board", "migrate", "--to"}, "a value is required for '--to <TO>'"},
      // Required arguments.
      {{"board", "create"}, "required arguments were not provided:\n  <TITLE>"},
      {{"board", "block", "t_1"}, "required arguments were not provided:\n  <REASON>"},
      {{"board", "unlink", "t_1"}, "required arguments were not provided:\n  <CHILD_ID>"},
      {{"board", "notify-subscribe", "t_1"}, "required arguments were not provided:\n  <TARGET>"},
      {{"board", "deny", "t_1"}, "required arguments were not provided:\n  --reason <REASON>"},
      {{"board", "gate-set", "t_1"}, "<TRANSITIONS>"},
      {{"board", "run-spend"}, "<RUN_ID>"},
      {{"board", "budget", "report"}, "<ID>"},
      {{"board", "templates", "show"}, "<ID_OR_NAME>"},
      // The one declared conflict, in either order.
      {{"board", "specify", "--all", "t_1"}, "the argument '--all' cannot be used with '[ID]'"},
      {{"board", "specify", "t_1", "--all"}, "the argument '--all' cannot be used with '[ID]'"},
      // Words and options the verbs do not declare.
      {{"board", "block", "t_1", "waiting", "on", "review"}, "unexpected argument 'on' found"},
      {{"board", "ask", "what", "is", "blocked"}, "unexpected argument 'is' found"},
      {{"board", "pending", "t_1"}, "unexpected argument 't_1' found"},
      {{"board", "status", "--json"}, "unexpected argument '--json' found"},
      {{"board", "templates", "archive", "tmpl_1", "--json"}, "unexpected argument '--json' found"},
      {{"board", "templates", "create", "n", "--stages-from", "f"}, "unexpected argument"},
      {{"board", "search", "-draft"}, "unexpected argument '-draft' found"},
  };
  for (const auto& c : cases) expect_refused(c.words, c.needle);
}

TEST(BoardTree, HelpShowsOptionsInOrderWithValueNamesAndDefaults) {
  std::string migrate = help_of({"board", "migrate", "--help"});
  EXPECT_TRUE(migrate.starts_with("Apply pending board.db migrations\n")) << migrate;
  std::size_t at = 0;
  for (const char* line : {"--init ", "Create board.db if it doesn't exist yet (first-run case)",
                           "--status ", "--to <TO>", "Apply only up to and including this version",
                           "--json ", "Output JSON", "-h, --help"}) {
    auto found = migrate.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << migrate;
    at = found;
  }
  EXPECT_EQ(migrate.find("<INIT>"), std::string::npos);
  EXPECT_EQ(migrate.find("<JSON>"), std::string::npos);

  // Each option's help line: the option as written, then its text.
  struct Case {
    Words words;
    const char* option;
    const char* text;
  };
  const Case cases[] = {
      {{"board", "comment"}, "--reply-to <IN_REPLY_TO>", "Comment id to reply to"},
      {{"board", "comment"}, "--author <AUTHOR>", "Author label (default: 'cli') [default: cli]"},
      {{"board", "create"}, "--parent <PARENTS>", "Parent task IDs (for dependency tracking)"},
      {{"board", "create"},
       "--budget-runtime-secs-cap <BUDGET_RUNTIME_SECONDS_CAP>",
       "Per-task runtime hard cap (seconds)"},
      {{"board", "create"}, "--priority <PRIORITY>", "Priority 0-100 (default 50) [default: 50]"},
      {{"board", "create"},
       "--workspace <WORKSPACE>",
       "Workspace kind: scratch | worktree | dir:/abs/path [default: scratch]"},
      {{"board", "dispatch"},
       "--dry-run",
       "Plan only — execute steps 1-5 (reclaim/crash/timeout/budget/promote) but skip claim+spawn"},
      {{"board", "dispatch"},
       "--max <MAX>",
       "Max parallel claims per tick (default 5) [default: 5]"},
      {{"board", "run-spend"}, "--usd <USD>", "[default: 0]"},
      {{"board", "plan"}, "--max <MAX>", "[default: 30]"},
      {{"board", "complete"},
       "--summary <SUMMARY>",
       "Summary text (≤4KB). If absent, defaults to \"completed via CLI\""},
      {{"board", "context"}, "--json", "Output JSON (default: human-readable)"},
      {{"board", "notify-subscribe"}, "<TARGET>", "webhook:https://hooks.example.com/hook"},
      {{"board", "templates", "create"},
       "--from <STAGES_FROM>",
       "Read stages JSON from a file path"},
      {{"board", "templates", "create"}, "--version <VERSION>", "[default: 1.0.0]"},
  };
  for (const auto& c : cases) {
    Words words = c.words;
    words.push_back("--help");
    std::string help = help_of(words);
    auto at = help.find(std::string("  ") + c.option + " ");
    ASSERT_NE(at, std::string::npos) << c.option << "\n" << help;
    std::string line = help.substr(at, help.find('\n', at) - at);
    EXPECT_TRUE(line.ends_with(std::string(" ") + c.text)) << line;
  }

  // Positionals without help texts show their value names alone.
  std::string unlink = help_of({"board", "unlink", "--help"});
  EXPECT_NE(unlink.find("  <PARENT_ID>\n"), std::string::npos) << unlink;
  EXPECT_NE(unlink.find("  <CHILD_ID>\n"), std::string::npos) << unlink;
}

// The reader's own errors guard the agreement between a tree and the
// values; with the real tree the parser refuses such lines first, so these
// read a tree that lacks what the real one declares.
TEST(BoardTree, ReaderGuardsAgainstATreeThatDisagrees) {
  Command loose("board");
  loose.subcommand(Command("deny"));
  loose.subcommand(Command("budget"));
  loose.subcommand(Command("Show"));
  loose.subcommand(Command("sho"));
  struct Case {
    const char* verb;
    const char* message;
  };
  const Case cases[] = {
      {"deny", "the following required argument was not provided: id"},
      {"budget", "a subcommand is required but one was not provided"},
      {"Show", "the subcommand 'Show' wasn't recognized"},
      {"sho", "the subcommand 'sho' wasn't recognized"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words{c.verb};
    ParseResult r = parse_command_line(loose, words);
    ASSERT_EQ(r.kind, Kind::Matched) << r.output;
    auto read = read_command<Board>(r.matches);
    ASSERT_FALSE(read.has_value()) << c.verb;
    EXPECT_EQ(read.error().message(), c.message);
  }
}

}  // namespace
}  // namespace orv::cli
