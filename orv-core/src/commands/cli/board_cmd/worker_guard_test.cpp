// The worker guard: which verbs write (walked over every verb of the board
// command), and what a worker's token and environment let through.
#include "cli/board_cmd/worker_guard.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "board_jwt/write_token.h"
#include "support/scoped_env.h"

namespace orv::cli::board {
namespace {

namespace jwt = orv::board::jwt;

// Every verb, as typed, and whether it writes with its default options.
const std::map<std::string, bool> kWrites = {
    {"migrate", true},
    {"create", true},
    {"list", false},
    {"show", false},
    {"assign", true},
    {"link", true},
    {"unlink", true},
    {"comment", true},
    {"complete", true},
    {"block", true},
    {"unblock", true},
    {"archive", true},
    {"heartbeat", true},
    {"runs", false},
    {"dispatch", true},
    {"assignees", false},
    {"search", false},
    {"notify-subscribe", true},
    {"notify-list", false},
    {"notify-unsubscribe", true},
    {"notifier", true},
    {"budget set", true},
    {"budget report", false},
    {"run-spend", true},
    {"approve", true},
    {"deny", true},
    {"pending", false},
    {"gate-set", true},
    {"templates list", false},
    {"templates show", false},
    {"templates create", true},
    {"templates archive", true},
    {"context", false},
    {"ask", false},
    {"specify", true},
    {"plan", true},
    {"status", false},
};

// Calls `each` once per index in the sequence, left to right through the comma fold. The index
// travels as an integral_constant, a type, because a lambda parameter is no constant expression:
// the lambda reads it back as decltype(x)::value and can use it as a template argument.
template <class Group, class Each, std::size_t... I>
void for_each_alternative(Each&& each, std::index_sequence<I...>) {
  (each(std::integral_constant<std::size_t, I>{}), ...);
}

// The access of every verb of the tree, nested groups walked through.
std::vector<VerbAccess> every_verb() {
  std::vector<VerbAccess> out;
  using Top = cmd::BoardCommand;
  // The verbs come from the command type itself, not from a list kept here, so a verb added to
  // BoardCommand turns up in this walk without an edit.
  for_each_alternative<Top>(
      [&](auto top) {
        using V = typename Top::template alternative<decltype(top)::value>;
        V value{};
        // An alternative whose `command` member has index() is a group such as `budget`, and its
        // own alternatives are walked one level down. An alternative without one is a verb by
        // itself.
        if constexpr (requires { value.command.index(); }) {
          using Sub = decltype(value.command);
          for_each_alternative<Sub>(
              [&](auto sub) {
                // A fresh group for each nested verb: emplace picks the alternative by index and
                // default-constructs it, so verb_access sees the verb with its default options,
                // the state kWrites describes.
                V nested{};
                nested.command.template emplace<decltype(sub)::value>();
                out.push_back(verb_access(Top(std::move(nested))));
              },
              std::make_index_sequence<Sub::size>{});
        } else {
          out.push_back(verb_access(Top(std::move(value))));
        }
      },
      std::make_index_sequence<Top::size>{});
  return out;
}

// Compares the walk with kWrites in both directions. A verb without a row fails at the lookup, a
// differing flag fails the comparison, and a row that no verb produced fails in the closing loop.
// A new verb therefore can't be added without someone deciding whether it writes.
TEST(WorkerGuardVerbs, EveryVerbIsSortedIntoReadsAndWrites) {
  std::set<std::string> seen;
  for (const VerbAccess& access : every_verb()) {
    seen.insert(access.verb);
    auto expected = kWrites.find(access.verb);
    // Has to be an ASSERT: the next line dereferences `expected`, which must not be the end
    // iterator.
    ASSERT_NE(expected, kWrites.end()) << "verb not in the table: " << access.verb;
    EXPECT_EQ(access.writes, expected->second) << access.verb;
  }
  for (const auto& [verb, writes] : kWrites) EXPECT_TRUE(seen.contains(verb)) << verb;
}

// The write flag depends on options as well as on the verb. Migrate with `status`, and plan and
// specify with `dry_run`, turn into reads, while dispatch stays a write even with `dry_run`.
TEST(WorkerGuardVerbs, OptionsThatOnlyReadOrStillWrite) {
  cmd::board_cmd::Migrate status;
  status.status = true;
  EXPECT_FALSE(verb_access(cmd::BoardCommand(status)).writes);
  cmd::board_cmd::Plan plan;
  plan.dry_run = true;
  EXPECT_FALSE(verb_access(cmd::BoardCommand(plan)).writes);
  cmd::board_cmd::Specify specify;
  specify.dry_run = true;
  EXPECT_FALSE(verb_access(cmd::BoardCommand(specify)).writes);
  cmd::board_cmd::Dispatch dispatch;
  dispatch.dry_run = true;  // its first steps still write
  EXPECT_TRUE(verb_access(cmd::BoardCommand(dispatch)).writes);

  // run-spend fills run_id and leaves task_id empty, so the guard has to compare runs for it;
  // heartbeat passes its `id` on as the task.
  cmd::board_cmd::RunSpend spend;
  spend.run_id = "r_1";
  const VerbAccess a = verb_access(cmd::BoardCommand(spend));
  EXPECT_EQ(a.run_id, "r_1");
  EXPECT_FALSE(a.task_id);
  cmd::board_cmd::Heartbeat beat;
  beat.id = "t_1";
  EXPECT_EQ(verb_access(cmd::BoardCommand(beat)).task_id, "t_1");
}

// ORV_BOARD_TASK alone decides who is a worker. A token without it gives no identity, an empty
// value still gives one with an empty task id, and a missing token leaves the identity in place
// with `token` unset.
TEST(WorkerGuardIdentity, AnySetTaskVariableMakesAWorker) {
  testing::EnvGuard env;
  env.set("ORV_BOARD_TASK", nullptr);
  env.set("ORV_BOARD_WRITE_TOKEN", "tok");
  EXPECT_FALSE(worker_identity_from_env());
  env.set("ORV_BOARD_TASK", "");
  auto empty = worker_identity_from_env();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->task_id, "");
  env.set("ORV_BOARD_TASK", "t_1");
  env.set("ORV_BOARD_WRITE_TOKEN", nullptr);
  auto worker = worker_identity_from_env();
  ASSERT_TRUE(worker);
  EXPECT_EQ(worker->task_id, "t_1");
  EXPECT_FALSE(worker->token);
}

// In-memory rows for the guard. An unknown id is a successful lookup holding nullopt, not an
// error, so these tests exercise the "no such run" decision and not a failing database. Tests fill
// and overwrite the maps directly.
class FakeStore final : public GuardStore {
 public:
  Result<std::optional<orv::board::Task>> task(std::string_view id) override {
    if (auto it = tasks.find(std::string(id)); it != tasks.end()) return it->second;
    return std::nullopt;
  }
  Result<std::optional<orv::board::TaskRun>> run(std::string_view id) override {
    if (auto it = runs.find(std::string(id)); it != runs.end()) return it->second;
    return std::nullopt;
  }
  std::map<std::string, orv::board::Task> tasks;
  std::map<std::string, orv::board::TaskRun> runs;
};

// One fixed time used both for signing and for checking, so expiry doesn't depend on the clock of
// the machine.
constexpr std::int64_t kNow = 1700000000;

TEST(WorkerGuardCheck, TokenTaskAndRunDecideEachWrite) {
  const std::vector<std::uint8_t> key(32, 7);
  // Signs with the same key the check receives. By default the token expires 1200 seconds after
  // kNow; a case overrides `exp` to reach the expiry limit.
  auto token = [&](std::string task, std::string run, std::int64_t exp = kNow + 1200) {
    return jwt::sign_write_token(
        key, {std::move(task), std::move(run), "principal:assistant", exp, kNow});
  };
  FakeStore store;
  orv::board::Task task;
  task.id = "t_w";
  task.current_run_id = "r_now";
  store.tasks["t_w"] = task;
  orv::board::TaskRun now_run;
  now_run.id = "r_now";
  now_run.task_id = "t_w";
  store.runs["r_now"] = now_run;
  // Copied from the open run, so r_old belongs to the same task and differs just in its id and in
  // having an end. The task keeps naming r_now as current.
  orv::board::TaskRun old_run = now_run;
  old_run.id = "r_old";
  old_run.ended_at = orv::board::Instant{};
  store.runs["r_old"] = old_run;

  const std::string good = token("t_w", "r_now");
  // Swaps the header, keeps the payload and leaves the signature empty after the last dot. The
  // substr takes what lies between the dots: with dots at 3 and 7 it starts at 4 and takes 7 - 3 -
  // 1 = 3 characters.
  const std::string none_alg =
      "eyJhbGciOiJub25lIiwidHlwIjoiSldUIn0." +
      good.substr(good.find('.') + 1, good.rfind('.') - good.find('.') - 1) + ".";
  // Flips one bit in the fifth character of the payload. The header stays intact, so the refusal
  // must come from the signature and not from the algorithm.
  std::string tampered = good;
  tampered[good.find('.') + 5] ^= 1;

  struct Case {
    const char* name;
    VerbAccess access;
    std::optional<std::string> token;
    bool with_key;
    std::string refusal;  // empty: allowed
  };
  // Marks whatever verb it is given as writing, so `assign` is refused for its name and not for a
  // missing flag.
  auto on = [](const char* verb, const char* task) {
    return VerbAccess{verb, true, task, std::nullopt};
  };
  const VerbAccess spend_now{"run-spend", true, std::nullopt, "r_now"};
  const VerbAccess spend_old{"run-spend", true, std::nullopt, "r_old"};
  const VerbAccess show{"show", false, "t_other", std::nullopt};
  // Each refused row departs from an allowed one in one respect, which pins both the rule and its
  // wording. The expired row signs with exp equal to kNow: a token is already dead in the second
  // it names. The r_old token is refused for complete yet passes for heartbeat, because just the
  // verbs that close or charge a run look at the run's state.
  const Case cases[] = {
      {"a read needs nothing", show, std::nullopt, false, ""},
      {"heartbeat", on("heartbeat", "t_w"), good, true, ""},
      {"comment", on("comment", "t_w"), good, true, ""},
      {"complete on the current run", on("complete", "t_w"), good, true, ""},
      {"block on the current run", on("block", "t_w"), good, true, ""},
      {"run-spend on the current run", spend_now, good, true, ""},
      {"another writing verb", on("assign", "t_w"), good, true,
       "board assign refused for a board worker: its only writing verbs are heartbeat, comment, "
       "complete, block and run-spend, for its own task (ORV_BOARD_TASK=t_w)"},
      {"another task", on("heartbeat", "t_x"), good, true,
       "board heartbeat refused for a board worker: task t_x is not its task t_w"},
      {"no token", on("heartbeat", "t_w"), std::nullopt, true,
       "board heartbeat refused for a board worker: ORV_BOARD_WRITE_TOKEN is not set"},
      {"no key", on("heartbeat", "t_w"), good, false,
       "board heartbeat refused for a board worker: no write token key in orv-core.db to check "
       "ORV_BOARD_WRITE_TOKEN against"},
      {"token of another task", on("comment", "t_w"), token("t_x", "r_now"), true,
       "board comment refused for a board worker: the write token is for task t_x, not t_w"},
      {"expired", on("heartbeat", "t_w"), token("t_w", "r_now", kNow), true,
       "board heartbeat refused for a board worker: write token has expired"},
      {"alg none", on("heartbeat", "t_w"), none_alg, true,
       "board heartbeat refused for a board worker: write token algorithm is not HS256"},
      {"tampered", on("heartbeat", "t_w"), tampered, true,
       "board heartbeat refused for a board worker: write token signature does not verify"},
      {"complete with an ended run's token", on("complete", "t_w"), token("t_w", "r_old"), true,
       "board complete refused for a board worker: the write token's run r_old is not the task's "
       "current run (it has ended or was replaced)"},
      {"complete with an unknown run's token", on("complete", "t_w"), token("t_w", "r_gone"), true,
       "board complete refused for a board worker: the write token's run r_gone is not the task's "
       "current run (it has ended or was replaced)"},
      {"run-spend on another run", spend_old, good, true,
       "board run-spend refused for a board worker: run r_old is not the write token's run r_now"},
      {"heartbeat needs no current run", on("heartbeat", "t_w"), token("t_w", "r_old"), true, ""},
  };
  for (const Case& c : cases) {
    // Left empty, this stands for a missing key, which is a different input from a key of zero
    // length.
    std::optional<std::span<const std::uint8_t>> k;
    if (c.with_key) k = std::span<const std::uint8_t>(key);
    const Status s = check_worker_access(c.access, WorkerIdentity{"t_w", c.token}, k, store, kNow);
    if (c.refusal.empty()) {
      EXPECT_TRUE(s) << c.name << ": " << s.error().chain();
    } else {
      ASSERT_FALSE(s) << c.name;
      EXPECT_EQ(s.error().message(), c.refusal) << c.name;
    }
  }
}

// Holds the token constant and valid and varies the stored state, so a refusal can come from the
// run alone: no current run, a current run with an end, or another run in its place.
TEST(WorkerGuardCheck, ARunThatEndedOrMovedOnRefusesTheRunVerbs) {
  const std::vector<std::uint8_t> key(32, 7);
  const std::string good = jwt::sign_write_token(key, {"t_w", "r_1", "p", kNow + 1200, kNow});
  FakeStore store;
  orv::board::Task task;
  task.id = "t_w";
  task.current_run_id = "r_1";
  orv::board::TaskRun run;
  run.id = "r_1";
  run.task_id = "t_w";
  struct Case {
    const char* name;
    std::optional<std::string> current;
    bool ended;
  };
  // The store clears current_run_id when a run finishes; an ended run still
  // named current is refused all the same.
  const Case cases[] = {
      {"cleared", std::nullopt, true}, {"ended", "r_1", true}, {"replaced", "r_2", false}};
  for (const Case& c : cases) {
    task.current_run_id = c.current;
    // The explicit optional gives both branches of the conditional a common type; a bare Instant
    // and nullopt have none.
    run.ended_at =
        c.ended ? std::optional<orv::board::Instant>(orv::board::Instant{}) : std::nullopt;
    // The maps hold copies, so each case must store the changed task and run again before
    // checking.
    store.tasks["t_w"] = task;
    store.runs["r_1"] = run;
    for (const char* verb : {"complete", "block"}) {
      EXPECT_FALSE(check_worker_access({verb, true, "t_w", std::nullopt}, {"t_w", good},
                                       std::span<const std::uint8_t>(key), store, kNow))
          << c.name << " " << verb;
    }
    // Names the token's own run r_1, so the refusal can't stem from a mismatch between the verb's
    // run and the token's.
    EXPECT_FALSE(check_worker_access({"run-spend", true, std::nullopt, "r_1"}, {"t_w", good},
                                     std::span<const std::uint8_t>(key), store, kNow))
        << c.name;
    // The same token still passes for heartbeat, which shows that the token itself is good in all
    // three cases.
    EXPECT_TRUE(check_worker_access({"heartbeat", true, "t_w", std::nullopt}, {"t_w", good},
                                    std::span<const std::uint8_t>(key), store, kNow))
        << c.name;
  }
}

}  // namespace
}  // namespace orv::cli::board
