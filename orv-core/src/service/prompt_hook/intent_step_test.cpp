// The prompt hook's intent step, fed hand-made signals, worker outputs and
// router decisions through its seams, on a real orv-core.db where the
// outcome labels and router feedback land.
#include "prompt_hook/intent_step.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "db/database.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/thread_post.h"

namespace orv::prompt_hook {
namespace {

using namespace std::chrono_literals;
using intent_signal::IntentMatch;
using intent_signal::IntentSignal;
using router_llm::RouterAction;
using router_llm::RouterDecision;

// Checks what run_intent_step returns, logs and writes to the database while fakes stand in for
// the signal, the worker, the router and the tool run. reset() builds a default case in which the
// signal fires and the worker answers at once; a test then changes the fields those fakes read and
// calls run(), which backdates the handler's start. The worker fake sits on a detached thread and
// router jobs can outlast the step, so a case has to end with the wait in TearDown(). Database
// effects are read back through outcome() and feedback(), log lines through log_.
constexpr std::string_view kWindow = "check the weather in paris";
// The advice text of the fixture's signal: its one match, no known tool.
constexpr std::string_view kAdvice =
    "### Intent Signal\n\u26a1 orv tools detected for this query \u2014 auto-routing through "
    "BrainLoader.\nMatches:\n- `weather` \u2192 `wx::forecast` (confidence: 70)\n\n";

// Takes the code before the error text, although WorkerReply is filled as output, error, code, so
// that a successful reply needs only its output.
worker::WorkerReply reply(std::string out, int code = 0, std::string err = "") {
  return worker::WorkerReply{std::move(out), std::move(err), code};
}

// The members are public because RoutedToolRunFailuresAreCorrections changes them through an
// IntentStep&; protected members could not be reached that way from the class TEST_F derives.
class IntentStep : public ::testing::Test {
 public:
  void SetUp() override {
    auto opened = db::Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(opened) << opened.error().chain();
    db_ = *opened;
    reset();
  }

  // A fresh case: the rows, the fakes' state, the switches and the input.
  void reset() {
    // Threads and pool jobs of the previous case still read and write these fields, so they have
    // to end before anything below is overwritten. On the first call, from SetUp(), no fake has
    // run and the wait is over at once.
    TearDown();
    // pool_jobs_ is left out on purpose of this reset: each job lowers it itself, and zeroing it
    // under a running job would drive it to -1.
    signal_calls_ = worker_calls_ = route_calls_ = exec_calls_ = 0;
    last_source_.clear();
    last_worker_timeout_ = last_exec_timeout_ = 0;
    worker_delay_ = route_delay_ = exec_delay_ = 0ms;
    worker_outcome_ = reply("sunny, 21C");
    worker_done_ = false;
    drop_channel_ = false;
    decision_ = {};
    route_throws_ = false;
    exec_result_ = reply("ran the tool");
    exec_throws_ = false;
    elapsed_ = 0ms;
    log_.clear();
    // The signal row carries kWindow as its scan_window, which is the key outcome() looks it up
    // by. Two equal router rows go in, and feedback() reads the one with the higher id.
    db_->with([&](db::Connection& c) {
      ASSERT_TRUE(c.execute_batch("DELETE FROM signal_log; DELETE FROM router_log;"));
      ASSERT_TRUE(
          c.execute("INSERT INTO signal_log (prompt_excerpt, scan_window, matched_keywords, "
                    "max_confidence, fired_signal) VALUES ('p', ?1, '[]', 70, 1)",
                    kWindow));
      for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(c.execute(
            "INSERT INTO router_log (prompt_hash, context_hash, decision_json, action, confidence, "
            "tier, source, ts) VALUES ('h', 'c', '{}', 'tool', 85, 'execute', 'hook', 1)"));
    });
    // The log checks need DEBUG set, while a null value removes a variable, so the three switches
    // start from their defaults whatever the previous case or the shell had set.
    env_.set("DEBUG", "1");
    for (const char* name :
         {"ORV_INTENT_AUTO_ROUTE", "ORV_INTENT_SIGNAL_TIMEOUT_MS", "ORV_ROUTER_ENABLED"})
      env_.set(name, nullptr);

    // Server "wx" and tool "forecast" make up the `wx::forecast` shown in kAdvice, and that joined
    // form is the target a router decision must name to be run.
    signal_.matches = {IntentMatch{"weather", "wx", "forecast", 70, 1, 0}};
    signal_.max_confidence = 70;
    signal_.fire_signal = true;
    signal_.auto_route_eligible = true;
    signal_.scan_window = std::string(kWindow);

    // The fakes read the fixture's fields when they are called, so a test may change signal_ or
    // decision_ after reset(). The `now` seam is not restored here: a test that freezes it and
    // then calls reset() keeps the frozen clock.
    seams_.signal = [this](db::Database&, std::string_view prompt, std::string_view source) {
      ++signal_calls_;
      last_source_ = std::string(source);
      EXPECT_EQ(prompt, kWindow);
      return std::optional<IntentSignal>(signal_);
    };
    seams_.start_intent_task = [this](BridgeInput input, std::string key,
                                      std::shared_ptr<IntentSignalCache> cache) {
      ++worker_calls_;
      last_worker_timeout_ = input.timeout_ms;
      std::promise<IntentOutcome> promise;
      auto future = promise.get_future();
      // The lambda owns the promise and must be mutable to move the outcome into it. It captures
      // `this`, which is why TearDown() has to wait for the thread.
      std::thread([this, key, cache, promise = std::move(promise)]() mutable {
        std::this_thread::sleep_for(worker_delay_);
        IntentOutcome outcome = worker_outcome_;
        // The cache is filled before worker_done_ is raised, so a test that has seen the flag can
        // count on the entry being there. Errors and non-zero codes are not cached, and a run
        // nobody waits for any more still is.
        if (outcome && outcome->code == 0 && cache) cache->insert(key, outcome->stdout_text);
        worker_done_ = true;
        if (drop_channel_) return;  // the promise dies unset: a closed channel
        promise.set_value(std::move(outcome));
      }).detach();
      return future;
    };
    seams_.route = [this](db::Database&, std::string_view,
                          std::vector<IntentMatch> matches) -> Result<RouterDecision> {
      ++route_calls_;
      ++pool_jobs_;
      // A guard rather than a plain decrement at the end, because the fake can leave by the throw
      // below; a count that stayed up would make TearDown() wait its full three seconds.
      struct Done {
        std::atomic<int>& n;
        ~Done() { --n; }
      } done{pool_jobs_};
      EXPECT_EQ(matches, signal_.matches);
      std::this_thread::sleep_for(route_delay_);
      if (route_throws_) throw std::runtime_error("router blew up");
      return decision_;
    };
    // Built like the route fake and counted in the same pool_jobs_. The timeout is noted before
    // the delay, so it is recorded even when the step stops waiting.
    seams_.router_exec = [this](const BridgeInput& input) -> Result<worker::WorkerReply> {
      ++exec_calls_;
      ++pool_jobs_;
      struct Done {
        std::atomic<int>& n;
        ~Done() { --n; }
      } done{pool_jobs_};
      last_exec_timeout_ = input.timeout_ms;
      std::this_thread::sleep_for(exec_delay_);
      if (exec_throws_) throw std::runtime_error("exec blew up");
      return exec_result_;
    };
    seams_.debug_log = [this](const std::string& line) { log_.push_back(line); };
    // Runs the write on the spot, so the outcome label is in the database by the time run()
    // returns and outcome() can be asked straight away.
    seams_.run_record = [](std::function<void()> write) { write(); };

    // A new cache per case keeps one case's output from answering the next, since all of them use
    // the same window as their key.
    input_ = IntentStepInput{};
    input_.cleaned = std::string(kWindow);
    input_.root = dir_.path();
    input_.core_db = db_;
    input_.cache = std::make_shared<IntentSignalCache>();
    input_.post = testing::thread_post;
  }
  // The waits are bounded: 200 steps of 10 ms for the worker and 300 for the pool jobs, so 2 s and
  // 3 s. The longest delay a test gives is 2000 ms, for the router; a fake delayed beyond these
  // bounds could outlive the fixture it uses.
  void TearDown() override {
    // Detached fakes touch the fixture: let them finish first.
    for (int i = 0; i < 200 && worker_calls_ > 0 && !worker_done_; ++i)
      std::this_thread::sleep_for(10ms);
    // worker_done_ goes up before the thread has read drop_channel_ and settled its promise, so it
    // gets 20 ms more to finish those last steps.
    std::this_thread::sleep_for(worker_calls_ > 0 ? 20ms : 0ms);
    // Jobs left on the blocking pool (abandoned router calls) end before the fixture goes.
    for (int i = 0; i < 300 && pool_jobs_ > 0; ++i) std::this_thread::sleep_for(10ms);
  }

  // Moving the start back by elapsed_ makes the handler look that old without sleeping. With 2300
  // ms, the step finds 200 ms left of its 2500.
  std::string run() {
    input_.start = std::chrono::steady_clock::now() - elapsed_;
    return run_intent_step(input_, seams_);
  }
  // A read that fails gives no label, just like a label that was never written, so a nullopt here
  // does not tell the two apart.
  std::optional<std::string> outcome() {
    return db_->with([&](db::Connection& c) {
      return c
          .query_optional_text("SELECT brain_loader_outcome FROM signal_log WHERE scan_window = ?1",
                               kWindow)
          .value_or(std::nullopt);
    });
  }
  // (accepted, correction) of the newest router_log row.
  std::pair<std::optional<std::int64_t>, std::optional<std::string>> feedback() {
    return db_->with([&](db::Connection& c) {
      auto st = c.prepare("SELECT accepted, follow_up_correction FROM router_log ORDER BY id DESC");
      EXPECT_TRUE(st && *st->step());
      return std::pair{st->column_optional_int(0), st->column_optional_text(1)};
    });
  }
  // Compares whole lines anywhere in the log, for messages that others may follow. Tests that use
  // log_.back() also require the message to be the last one.
  bool logged(std::string_view line) const { return std::ranges::find(log_, line) != log_.end(); }
  std::string log_text() const {
    std::string all;
    for (const auto& l : log_) all += l + "\n";
    return all;
  }
  // Auto-routing has to be off, since with it on an eligible signal goes to the worker and the
  // router is not asked. Call it after reset(), which clears both switches and the decision.
  void route_with(RouterDecision d) {
    env_.set("ORV_INTENT_AUTO_ROUTE", "0");
    env_.set("ORV_ROUTER_ENABLED", "1");
    decision_ = std::move(d);
  }

  // Members are destroyed in reverse order, so the database handles in db_ and input_ are released
  // before the folder that holds the file.
  testing::TempDir dir_;
  testing::EnvGuard env_;
  db::DatabasePtr db_;
  IntentSignal signal_;
  IntentSeams seams_;
  IntentStepInput input_;
  std::chrono::milliseconds elapsed_{0};
  std::vector<std::string> log_;

  // Atomic because the fakes raise them on other threads while the test thread and TearDown() read
  // them.
  std::atomic<int> signal_calls_{0}, worker_calls_{0}, route_calls_{0}, exec_calls_{0},
      pool_jobs_{0};
  std::string last_source_;
  std::uint64_t last_worker_timeout_ = 0, last_exec_timeout_ = 0;
  std::chrono::milliseconds worker_delay_{0}, route_delay_{0}, exec_delay_{0};
  IntentOutcome worker_outcome_ = reply("sunny, 21C");
  std::atomic<bool> worker_done_{false};
  bool drop_channel_ = false;
  RouterDecision decision_;
  bool route_throws_ = false;
  Result<worker::WorkerReply> exec_result_ = reply("ran the tool");
  bool exec_throws_ = false;
};

// Each gate must return an empty text before the signal is asked, without even the advice.
// Comparing the whole log also proves that exactly one reason is given, or none when the core
// database is absent.
TEST_F(IntentStep, GateSkipsBeforeAskingTheSignal) {
  struct Case {
    std::string name;
    std::function<void(IntentStepInput&)> set;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"guest", [](IntentStepInput& in) { in.guest = true; },
       "[intent-signal] skipped \u2014 a guest turn never auto-routes"},
      {"harness frame", [](IntentStepInput& in) { in.not_user_input = true; },
       "[intent-signal] skipped \u2014 prompt is a system/harness frame, not user input"},
      {"skill console", [](IntentStepInput& in) { in.scope = "workbench:skill-console:brief"; },
       "[intent-signal] skipped \u2014 prompt is a Skill Console fire "
       "(workbench:skill-console:brief), "
       "skill owns tool selection"},
      {"no core database", [](IntentStepInput& in) { in.core_db.reset(); }, ""},
  };
  for (const Case& c : cases) {
    reset();
    // Has to follow reset(), which replaces input_ as a whole and would undo the case's change.
    c.set(input_);
    log_.clear();
    EXPECT_EQ(run(), "") << c.name;
    EXPECT_EQ(signal_calls_, 0) << c.name;
    EXPECT_EQ(log_, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line})
        << c.name;
  }
  // Without DEBUG nothing is logged.
  env_.set("DEBUG", nullptr);
  input_.guest = true;
  log_.clear();
  EXPECT_EQ(run(), "");
  EXPECT_TRUE(log_.empty());
}

// An absent signal and a signal that throws end the same way: the exception stays inside the step,
// the result is empty and no worker is started.
TEST_F(IntentStep, NoSignalOrAThrowingOneAddsNothing) {
  seams_.signal = [](db::Database&, std::string_view, std::string_view) {
    return std::optional<IntentSignal>();
  };
  EXPECT_EQ(run(), "");
  seams_.signal = [](db::Database&, std::string_view,
                     std::string_view) -> std::optional<IntentSignal> {
    throw std::runtime_error("signal blew up");
  };
  EXPECT_EQ(run(), "");
  EXPECT_EQ(worker_calls_, 0);
}

// The default case, with nothing elapsed: the worker is offered the full 2500 ms, its output
// replaces the advice, and the source reaches the signal unchanged.
TEST_F(IntentStep, AutoRouteInjectsTheWorkersOutput) {
  input_.source = "gateway";
  EXPECT_EQ(
      run(),
      "### orv Tool Results (auto-routed)\n> Intent matched \u2014 daemon called BrainLoader. "
      "Real tool output below.\n\nsunny, 21C\n\n");
  EXPECT_EQ(outcome(), "tools_executed");
  EXPECT_EQ(last_source_, "gateway");
  EXPECT_EQ(last_worker_timeout_, 2500u);
  EXPECT_TRUE(logged("[intent-signal] fire=true max_conf=70 auto_route=true matches=1"))
      << log_text();
  EXPECT_EQ(route_calls_, 0);
}

// Whatever goes wrong with the worker, the caller gets the advice; only the label and the log tell
// the causes apart. Output of nothing but whitespace counts as none even with code 0, and a
// dropped channel leaves the label unset.
TEST_F(IntentStep, AutoRouteFailuresFallBackToTheAdvice) {
  struct Case {
    std::string name;
    IntentOutcome outcome;
    bool drop;
    std::optional<std::string> label;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"worker error", std::unexpected(std::string("socket gone")), false, "worker_error",
       "[intent-signal] worker call failed: socket gone"},
      {"blank output", reply(" \n\t"), false, "no_output",
       "[intent-signal] worker brain returned code=0 stderr="},
      {"non-zero code", reply("partial", 3, "boom"), false, "no_output",
       "[intent-signal] worker brain returned code=3 stderr=boom"},
      {"closed channel", reply("never sent"), true, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    reset();
    worker_outcome_ = c.outcome;
    drop_channel_ = c.drop;
    EXPECT_EQ(run(), kAdvice) << c.name;
    EXPECT_EQ(outcome(), c.label) << c.name;
    // The end of this message comes from the broken promise and its wording depends on the
    // standard library, so just the start is compared.
    if (c.line.empty()) {
      EXPECT_TRUE(log_.back().starts_with("[intent-signal] result channel dropped: "))
          << log_text();
    } else {
      EXPECT_TRUE(logged(c.line)) << c.name << "\n" << log_text();
    }
  }
}

// The step gives up after 100 ms while the worker needs 400. Returning in under 350 ms shows that
// it did not wait for the worker, whose output must still reach the cache and serve the second
// call.
TEST_F(IntentStep, TimedOutRunIsCachedForTheRetry) {
  env_.set("ORV_INTENT_SIGNAL_TIMEOUT_MS", "100");
  worker_delay_ = 400ms;
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(run(), kAdvice);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 350ms);
  EXPECT_EQ(last_worker_timeout_, 100u);
  EXPECT_EQ(outcome(), "timeout");
  EXPECT_TRUE(log_.back().starts_with(
      "[intent-signal] inline wait expired after 100ms (budget-capped; handler at "))
      << log_text();

  // Allows the worker up to a second to finish; its cache entry is written before the flag is
  // raised, so the next run must find it.
  for (int i = 0; i < 100 && !worker_done_; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(worker_done_);
  EXPECT_EQ(run(),
            "### orv Tool Results (auto-routed, cached)\n> Intent matched \u2014 daemon returned "
            "cached BrainLoader output (same query within 5s).\n\nsunny, 21C\n\n");
  // The second run replaces the "timeout" label on the same row, and worker_calls_ staying at 1
  // shows that the answer came from the cache.
  EXPECT_EQ(outcome(), "cache_hit");
  EXPECT_EQ(worker_calls_, 1);
  EXPECT_EQ(log_.back(), "[intent-signal] cache hit for scan_window='check the weather in paris'");

  // Five seconds on, the entry no longer answers.
  input_.cache->insert(std::string(kWindow), "stale", std::chrono::steady_clock::now() - 5s);
  // The flag is still up from the first worker. Left so, it would let TearDown() go on while the
  // second thread might be running.
  worker_done_ = false;
  worker_delay_ = 0ms;
  EXPECT_TRUE(run().starts_with("### orv Tool Results (auto-routed)\n"));
  EXPECT_EQ(worker_calls_, 2);
}

TEST_F(IntentStep, LateHandlerWaitsOnlyWhatIsLeft) {
  // 2500 - 2300 leaves 200 ms, the figure expected both as the worker's timeout and in the log.
  // The worker takes 600 ms, so the advice is returned.
  elapsed_ = 2300ms;
  // The budget's clock stands still, so the figures do not depend on load.
  seams_.now = [this] { return input_.start + elapsed_; };
  worker_delay_ = 600ms;
  EXPECT_EQ(run(), kAdvice);
  EXPECT_EQ(last_worker_timeout_, 200u);
  EXPECT_TRUE(logged(
      "[intent-signal] handler budget nearly spent (2300ms elapsed) \u2014 not waiting inline; "
      "detached task will cache for the caller's retry"))
      << log_text();
  EXPECT_TRUE(
      logged("[intent-signal] inline wait expired after 200ms (budget-capped; handler at "
             "2300ms) \u2014 detached task continues and will cache for the caller's retry"))
      << log_text();
}

// Two ways to the same result: the switch turned off, here in capitals, and a signal that is not
// eligible while the switch is unset. Neither writes an outcome label.
TEST_F(IntentStep, AutoRouteSwitchedOffGivesAdviceWithoutTheWorker) {
  env_.set("ORV_INTENT_AUTO_ROUTE", "FALSE");
  EXPECT_EQ(run(), kAdvice);
  signal_.auto_route_eligible = false;
  env_.set("ORV_INTENT_AUTO_ROUTE", nullptr);
  EXPECT_EQ(run(), kAdvice);
  EXPECT_EQ(worker_calls_, 0);
  EXPECT_EQ(route_calls_, 0);  // the router stays off unless ORV_ROUTER_ENABLED says on
  EXPECT_EQ(outcome(), std::nullopt);
}

// The router is asked from 40 to 94 inclusive. Its Chat decision adds no text, so the result is
// the advice on both sides of each edge and only the change in route_calls_ shows whether it was
// asked.
TEST_F(IntentStep, RouterAskedOnlyInItsConfidenceBand) {
  route_with(RouterDecision{RouterAction::Chat, std::nullopt, "null", std::nullopt, 10, ""});
  for (auto [confidence, asked] : {std::pair{39, false}, {40, true}, {94, true}, {95, false}}) {
    const int before = route_calls_;
    signal_.max_confidence = confidence;
    EXPECT_EQ(run(), kAdvice) << confidence;
    EXPECT_EQ(route_calls_ - before, asked ? 1 : 0) << confidence;
  }
  signal_.max_confidence = 70;
  // 2500 - 1001 = 1499 ms, too little to ask the router. The "149" checked below accepts 1490 to
  // 1499, which leaves the step a few milliseconds of its own.
  elapsed_ = 1001ms;
  const int before = route_calls_;
  EXPECT_EQ(run(), kAdvice);
  EXPECT_EQ(route_calls_, before);
  // 1499 ms left, less what the step itself took.
  EXPECT_TRUE(log_.back().starts_with("[router] skipped \u2014 only 149")) << log_text();
  EXPECT_TRUE(log_.back().ends_with("ms of handler budget left")) << log_text();
}

// Confidence picks the tier: 59 adds nothing, 79 only suggests the target, 80 runs it. What is
// added follows the advice and never replaces it. The row is marked accepted just when a tool ran
// or a lens was rendered; a suggestion leaves it null.
TEST_F(IntentStep, RouterDecisionsByTier) {
  struct Case {
    std::string name;
    RouterDecision d;
    std::string added;
    std::pair<std::optional<std::int64_t>, std::optional<std::string>> feedback;
    int execs;
  };
  // In the lens case the payload text is parsed and written out again as JSON inside the fence,
  // with indentation and with its keys in alphabetical order, so `payload` precedes `source_url`
  // and `type`.
  const std::vector<Case> cases = {
      {"nudge",
       {RouterAction::Tool, "search", "null", std::nullopt, 79, "looks like a search"},
       "\n> \U0001f4a1 **Suggested action:** `search` (router conf 79) \u2014 looks like a "
       "search\n\n",
       {std::nullopt, std::nullopt},
       0},
      {"nudge without target",
       {RouterAction::Tool, "", "null", std::nullopt, 60, "r"},
       "",
       {std::nullopt, std::nullopt},
       0},
      {"discard",
       {RouterAction::Tool, "search", "null", std::nullopt, 59, "r"},
       "",
       {std::nullopt, std::nullopt},
       0},
      {"execute tool",
       {RouterAction::Tool, "wx::forecast", "null", std::nullopt, 80, "weather asked"},
       "### orv Tool Results (router auto-routed)\n> Router LLM picked **wx::forecast** (conf "
       "80). weather asked\n\nran the tool\n\n",
       {1, std::nullopt},
       1},
      {"execute intent",
       {RouterAction::Intent, "wx::forecast", "null", std::nullopt, 95, "r"},
       "### orv Tool Results (router auto-routed)\n> Router LLM picked **wx::forecast** (conf "
       "95). r\n\nran the tool\n\n",
       {1, std::nullopt},
       1},
      // Only a "server::tool" the signal offered runs: an invented or
      // mistyped target, or none, adds nothing and is never accepted.
      {"execute an unoffered tool",
       {RouterAction::Tool, "wx::delete_all", "null", std::nullopt, 90, "r"},
       "",
       {std::nullopt, std::nullopt},
       0},
      {"execute a near miss",
       {RouterAction::Tool, "wx.forecast", "null", std::nullopt, 90, "r"},
       "",
       {std::nullopt, std::nullopt},
       0},
      {"execute skill without target",
       {RouterAction::Skill, std::nullopt, "null", std::nullopt, 90, "r"},
       "",
       {std::nullopt, std::nullopt},
       0},
      {"lens",
       {RouterAction::RenderLens, "chart", R"({"rows":[1,2]})", "https://x.test/d", 85,
        "a chart fits"},
       "### orv Lens (router-selected)\n> Router picked **chart** for `https://x.test/d` (conf "
       "85). "
       "a chart fits\n\n```lens\n{\n  \"payload\": {\n    \"rows\": [\n      1,\n      2\n    ]\n  "
       "},\n"
       "  \"source_url\": \"https://x.test/d\",\n  \"type\": \"chart\"\n}\n```\n\n",
       {1, std::nullopt},
       0},
      {"lens without source",
       {RouterAction::RenderLens, "chart", "{}", std::nullopt, 85, "r"},
       "",
       {std::nullopt, std::nullopt},
       0},
      {"lens action",
       {RouterAction::LensAction, "chart", "{}", "https://x", 99, "r"},
       "",
       {std::nullopt, std::nullopt},
       0},
      {"chat",
       {RouterAction::Chat, "hi", "{}", std::nullopt, 99, "r"},
       "",
       {std::nullopt, std::nullopt},
       0},
  };
  for (const Case& c : cases) {
    reset();
    route_with(c.d);
    EXPECT_EQ(run(), std::string(kAdvice) + c.added) << c.name;
    EXPECT_EQ(feedback(), c.feedback) << c.name;
    EXPECT_EQ(exec_calls_, c.execs) << c.name;
  }
}

// When no decision arrives there is nothing to judge, so accepted and the correction both stay
// null, unlike a failed tool run, which is recorded.
TEST_F(IntentStep, RouterFailuresAddNothing) {
  route_with({RouterAction::Tool, "t", "null", std::nullopt, 85, "r"});
  route_throws_ = true;
  EXPECT_EQ(run(), kAdvice);
  EXPECT_EQ(log_.back(), "[router] spawn_blocking join error: router blew up");
  route_throws_ = false;
  // Replaces the whole fake, so from here route_calls_ and pool_jobs_ no longer move.
  seams_.route = [](db::Database&, std::string_view,
                    std::vector<IntentMatch>) -> Result<RouterDecision> {
    return fail("no model");
  };
  EXPECT_EQ(run(), kAdvice);
  EXPECT_EQ(log_.back(), "[router] non-fatal route() error: no model");
  EXPECT_EQ(exec_calls_, 0);
  EXPECT_EQ(feedback(), (std::pair<std::optional<std::int64_t>, std::optional<std::string>>{}));
}

// 900 ms gone leaves 1600, and the router takes 2000. Returning in under 1900 ms proves that the
// step left the call behind; TearDown() then waits for the job that is still asleep.
TEST_F(IntentStep, RouterDecisionPastTheBudgetIsAbandoned) {
  route_with({RouterAction::Tool, "t", "null", std::nullopt, 85, "r"});
  elapsed_ = 900ms;
  route_delay_ = 2000ms;
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(run(), kAdvice);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 1900ms);
  EXPECT_TRUE(log_.back().starts_with("[router] skipped \u2014 exceeded ")) << log_text();
  EXPECT_EQ(exec_calls_, 0);
}

// The router chose a tool the signal had offered, but the run failed: accepted becomes 0 and the
// correction names the kind of failure, while the caller sees the advice alone.
TEST_F(IntentStep, RoutedToolRunFailuresAreCorrections) {
  struct Case {
    std::string name;
    std::function<void(IntentStep&)> set;
    std::string correction;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"socket", [](IntentStep& t) { t.exec_result_ = fail("connect refused"); },
       "worker_socket_error", "[router-exec] worker socket call failed: connect refused"},
      {"crash", [](IntentStep& t) { t.exec_throws_ = true; }, "worker_join_error",
       "[router-exec] spawn_blocking join error: exec blew up"},
      {"timeout",
       [](IntentStep& t) {
         // The variable that limits the worker's inline wait limits the routed run as well: 100 ms
         // against a delay of 400. The next reset() removes it and waits for the abandoned job.
         t.env_.set("ORV_INTENT_SIGNAL_TIMEOUT_MS", "100");
         t.exec_delay_ = 400ms;
       },
       "worker_timeout", "[router-exec] worker brain timeout after 100ms"},
      {"empty", [](IntentStep& t) { t.exec_result_ = reply("  \n"); }, "worker_nonzero_or_empty",
       "[router-exec] worker brain returned code=0 stderr="},
      {"non-zero", [](IntentStep& t) { t.exec_result_ = reply("x", 2, "bad"); },
       "worker_nonzero_or_empty", "[router-exec] worker brain returned code=2 stderr=bad"},
  };
  for (const Case& c : cases) {
    reset();
    route_with({RouterAction::Intent, "wx::forecast", "null", std::nullopt, 85, "r"});
    c.set(*this);
    EXPECT_EQ(run(), kAdvice) << c.name;
    EXPECT_EQ(feedback(),
              (std::pair<std::optional<std::int64_t>, std::optional<std::string>>{0, c.correction}))
        << c.name;
    EXPECT_EQ(log_.back(), c.line) << c.name;
  }
}

// The decision comes in time, as 1350 ms fits in the 1600 left after 900. By then 2250 ms are gone
// and at most 250 remain, so the tool is not started.
TEST_F(IntentStep, RoutedToolRunNeedsItsBudget) {
  route_with({RouterAction::Tool, "wx::forecast", "null", std::nullopt, 85, "r"});
  // The decision itself takes the handler past 2200 ms.
  elapsed_ = 900ms;
  route_delay_ = 1350ms;
  EXPECT_EQ(run(), kAdvice);
  EXPECT_EQ(exec_calls_, 0);
  EXPECT_TRUE(log_.back().starts_with("[router-exec] skipped \u2014 only ")) << log_text();
  EXPECT_TRUE(log_.back().ends_with("ms budget left")) << log_text();
}

}  // namespace
}  // namespace orv::prompt_hook
