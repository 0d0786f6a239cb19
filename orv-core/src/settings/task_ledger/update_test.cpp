// The heartbeat's ledger update and open-task read on real ledger files:
// new items, ticks, stale counts, pruning, the cut to 15 and the metrics
// line, and the read that the prompt is built from.
#include "task_ledger/update.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::task_ledger {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Checks how heartbeat replies change a real ledger file, and what the prompt's read returns from
// one. Most tests write a starting ledger, pass a reply through apply, and compare both the
// metrics line and the tasks read back from disk; a table covers the single rules, and longer
// tests cover repeated runs, the cut and damaged files. The pruning test calls prune on a JSON
// array directly, without a file. Runs are given as the number of earlier runs, so the stamps
// expected are one higher.
class LedgerUpdate : public ::testing::Test {
 protected:
  void SetUp() override { ledger_ = TaskLedger::in_base(tmp_.path() / "base"); }

  // Creates the folder on first use and replaces the whole file, so a test can call it again to
  // start afresh.
  void put(const std::string& text) {
    fs::create_directories(ledger_.file.parent_path());
    std::ofstream(ledger_.file, std::ios::binary) << text;
  }
  // Wraps a task array in the smallest document the update works on; "last_run" is left out and
  // must be added by the update.
  void put_tasks(const json& tasks) { put(json{{"tasks", tasks}, {"updated_at", ""}}.dump()); }
  std::string text() const {
    std::ifstream in(ledger_.file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  json doc() const { return json::parse(text()); }

  // Runs the update and returns what it wrote to standard error.
  std::string apply(const std::vector<std::string>& listed, std::string_view reply,
                    std::uint64_t run) {
    ::testing::internal::CaptureStderr();
    const Status done = update_ledger_from_response(ledger_, listed, reply, run);
    // The capture ends before the checks below, so whatever they report cannot end up in the
    // returned text.
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(done) << done.error().chain();
    // Checked after every update made through this helper, so each table row also tests that the
    // lock is released.
    EXPECT_FALSE(fs::exists(ledger_.lock)) << "lock left behind";
    return err;
  }

  // Only the members that steer pruning and sorting vary; created_run is fixed because nothing is
  // decided by it.
  static json task(const std::string& text, const std::string& status, int seen, int stale) {
    return {{"text", text},
            {"status", status},
            {"created_run", 1},
            {"last_seen_run", seen},
            {"stale_runs", stale}};
  }

  orv::testing::TempDir tmp_;
  TaskLedger ledger_;
};

// Builds the whole expected line with its line feed. Tests that compare it for equality also prove
// that nothing else went to standard error. `run` is the stamp, one above the number given to
// apply.
std::string metrics(int run, int before, int created, int merged, int closed, int pruned,
                    int after) {
  return "[ledger-metrics] run=" + std::to_string(run) +
         " tasks_open_before=" + std::to_string(before) +
         " tasks_created=" + std::to_string(created) +
         " tasks_merged_via_dedup=" + std::to_string(merged) +
         " tasks_auto_closed=" + std::to_string(closed) +
         " tasks_pruned=" + std::to_string(pruned) + " tasks_open_after=" + std::to_string(after) +
         "\n";
}

TEST_F(LedgerUpdate, MissingLedgerIsCreatedAndWrittenInItsOneForm) {
  // Starts with no file at all, so this also covers creation. Run 0 is stamped as 1 in the task,
  // in last_run and in the metrics.
  const std::string err = apply({}, "- [ ] **Write report**", 0);
  EXPECT_EQ(err, metrics(1, 0, 1, 0, 0, 0, 1));
  const std::string written = text();
  const json d = json::parse(written);
  EXPECT_EQ(d["last_run"], 1);
  // Only the box is stripped from the stored text; the asterisks stay, since they are dropped for
  // the matching key alone.
  EXPECT_EQ(d["tasks"], json::parse(R"([{"text":"**Write report**","status":"open",
      "created_run":1,"last_seen_run":1,"stale_runs":0}])"));
  // The conversion throws if the member is not a string, so the type is checked along the way.
  const std::string stamp = d["updated_at"];
  EXPECT_EQ(stamp.size(), 20u);
  EXPECT_EQ(stamp.back(), 'Z');
  // Keys in byte order, two-space indentation, no line feed at the end.
  EXPECT_TRUE(written.starts_with("{\n  \"last_run\": 1,\n  \"tasks\": [\n    {\n")) << written;
  EXPECT_NE(written.find("\n  \"updated_at\": \"" + stamp + "\"\n}"), std::string::npos);
  EXPECT_NE(written.back(), '\n');
}

// One row of the table: a ledger, a reply and the result. The tasks are JSON text and compared
// after parsing, so key order and spacing in a row do not matter, but the order of the tasks does.
struct ReplyCase {
  const char* name;
  const char* tasks_before;  // JSON array
  // Title keys, in lower case, as the prompt's side would pass them; a row that gives the text's
  // own capitals here would make the task count as unlisted.
  std::vector<std::string> listed;
  const char* reply;
  // Earlier runs; the stamps in tasks_after and the run in metrics_line are this plus one.
  std::uint64_t run;
  const char* tasks_after;  // JSON array
  std::string metrics_line;
};

TEST_F(LedgerUpdate, RepliesChangeTheTasksAsTheTableSays) {
  // Two rows worth tracing: under HEARTBEAT_OK the unlisted "A" goes from 2 to 3 and back to 2
  // before pruning looks, so it survives, while "D" gains a "stale_runs" of 0 it never had.
  // Without that reply, "Old" goes from 2 to 3 and is removed. For the three bare boxes, the first
  // creates a task with an empty text and the other two merge into it.
  const std::vector<ReplyCase> cases = {
      {"created and closed in one reply",
       "[]",
       {},
       "- [ ] A\n- [x] A",
       0,
       R"([{"text":"A","status":"done","created_run":1,"last_seen_run":1,"stale_runs":0}])",
       metrics(1, 0, 1, 0, 1, 0, 0)},
      {"second spelling merges into the first",
       "[]",
       {},
       "- [ ] **Pay rent** monthly\n- [ ] pay  rent",
       4,
       R"([{"text":"**Pay rent** monthly","status":"open","created_run":5,"last_seen_run":5,
           "stale_runs":0}])",
       metrics(5, 0, 1, 1, 0, 0, 1)},
      {"a tick closes every task with its key",
       R"([{"text":"Ship it","status":"open","stale_runs":0,"last_seen_run":9},
           {"text":"- [ ] ship  IT: soon","status":"done","stale_runs":1,"last_seen_run":9}])",
       {"ship it"},
       "- [X] Ship it",
       9,
       R"([{"text":"Ship it","status":"done","stale_runs":0,"last_seen_run":9},
           {"text":"- [ ] ship  IT: soon","status":"done","stale_runs":0,"last_seen_run":9}])",
       metrics(10, 1, 0, 0, 2, 0, 0)},
      {"a tick that matches nothing changes nothing",
       R"([{"text":"Ship it","status":"open","stale_runs":0}])",
       {"ship it"},
       "- [x] Something else",
       1,
       R"([{"text":"Ship it","status":"open","stale_runs":0}])",
       metrics(2, 1, 0, 0, 0, 0, 1)},
      {"unlisted open tasks go staler, listed and done ones do not",
       R"([{"text":"Listed","status":"open","stale_runs":1},
           {"text":"Unlisted","status":"open"},
           {"text":"Finished","status":"done","stale_runs":1,"last_seen_run":3},
           {"text":"Odd","status":"parked","stale_runs":1}])",
       {"listed"},
       "nothing to add",
       3,
       R"([{"text":"Listed","status":"open","stale_runs":1},
           {"text":"Unlisted","status":"open","stale_runs":1},
           {"text":"Finished","status":"done","stale_runs":1,"last_seen_run":3},
           {"text":"Odd","status":"parked","stale_runs":1}])",
       metrics(4, 2, 0, 0, 0, 0, 2)},
      {"HEARTBEAT_OK keeps unlisted counts and lowers listed ones to 0",
       R"([{"text":"A","status":"open","stale_runs":2},
           {"text":"B","status":"open","stale_runs":1},
           {"text":"C","status":"open","stale_runs":0},
           {"text":"D","status":"open"}])",
       {"b", "c", "d"},
       "  HEARTBEAT_OK \n",
       0,
       R"([{"text":"A","status":"open","stale_runs":2},
           {"text":"B","status":"open","stale_runs":0},
           {"text":"C","status":"open","stale_runs":0},
           {"text":"D","status":"open","stale_runs":0}])",
       metrics(1, 4, 0, 0, 0, 0, 4)},
      {"HEARTBEAT_OK with an open item is not a quiet reply",
       R"([{"text":"A","status":"open","stale_runs":1}])",
       {"a"},
       "HEARTBEAT_OK\n- [ ] New",
       0,
       R"([{"text":"A","status":"open","stale_runs":1},
           {"text":"New","status":"open","created_run":1,"last_seen_run":1,"stale_runs":0}])",
       metrics(1, 1, 1, 0, 0, 0, 2)},
      {"an unlisted task at stale 2 reaches 3 and is pruned",
       R"([{"text":"Old","status":"open","stale_runs":2},
           {"text":"Kept","status":"open","stale_runs":2}])",
       {"kept"},
       "",
       0,
       R"([{"text":"Kept","status":"open","stale_runs":2}])",
       metrics(1, 2, 0, 0, 0, 1, 1)},
      {"a done task seen at 10 survives run 14",
       R"([{"text":"Done","status":"done","last_seen_run":10}])",
       {},
       "",
       14,
       R"([{"text":"Done","status":"done","last_seen_run":10}])",
       metrics(15, 0, 0, 0, 0, 0, 0)},
      {"a done task seen at 10 is pruned by run 15",
       R"([{"text":"Done","status":"done","last_seen_run":10}])",
       {},
       "",
       15,
       "[]",
       metrics(16, 0, 0, 0, 0, 1, 0)},
      {"an open item refreshes a done task and leaves it done",
       R"([{"text":"Done","status":"done","last_seen_run":1,"stale_runs":2}])",
       {},
       "- [ ] **Done**",
       7,
       R"([{"text":"Done","status":"done","last_seen_run":8,"stale_runs":0}])",
       metrics(8, 0, 0, 1, 0, 0, 0)},
      {"the bare box is an open item with the empty body",
       "[]",
       {},
       "- []\n- [ ]\n- []",
       0,
       R"([{"text":"","status":"open","created_run":1,"last_seen_run":1,"stale_runs":0}])",
       metrics(1, 0, 1, 2, 0, 0, 1)},
      {"marks repeat, lines are trimmed and CR LF ends count",
       "[]",
       {},
       "  - [ ]- [ ] Alpha\r\n\t- []- [] Beta \r\n - [x]- [X] Alpha\r\n",
       0,
       R"([{"text":"Alpha","status":"done","created_run":1,"last_seen_run":1,"stale_runs":0},
           {"text":"Beta","status":"open","created_run":1,"last_seen_run":1,"stale_runs":0}])",
       metrics(1, 0, 2, 0, 1, 0, 1)},
      {"lines that are no checklist item are ignored",
       "[]",
       {},
       "-[ ] a\n* [ ] b\n- [x]\n- [y] c\n- []x\nTODO",
       0,
       R"([{"text":"x","status":"open","created_run":1,"last_seen_run":1,"stale_runs":0}])",
       metrics(1, 0, 1, 0, 0, 0, 1)},
      {"entries that are not objects stay and match nothing",
       R"([7,"- [ ] A",{"text":5,"status":"open"}])",
       {},
       "- [ ] A",
       0,
       R"([7,"- [ ] A",{"text":5,"status":"open","stale_runs":1},
           {"text":"A","status":"open","created_run":1,"last_seen_run":1,"stale_runs":0}])",
       metrics(1, 1, 1, 0, 0, 0, 2)},
  };
  for (const auto& c : cases) {
    // Adds the row's name to any failure inside the loop, since all rows share the same check
    // lines.
    SCOPED_TRACE(c.name);
    // Replaces what the previous row left, so the rows are independent and may be reordered.
    put_tasks(json::parse(c.tasks_before));
    const std::string err = apply(c.listed, c.reply, c.run);
    EXPECT_EQ(err, c.metrics_line);
    const json d = doc();
    EXPECT_EQ(d["tasks"], json::parse(c.tasks_after)) << d["tasks"].dump();
    // Written for every row, including those where the tasks do not change.
    EXPECT_EQ(d["last_run"], c.run + 1);
  }
}

TEST_F(LedgerUpdate, ThreeUnlistedUpdatesRemoveAnOpenTask) {
  // Begins at staleness 0. Each update below lists nothing, so the count goes 1, 2, 3, and only a
  // value above 2 is pruned.
  put_tasks(json::array({task("Forgotten", "open", 1, 0)}));
  apply({}, "", 1);
  EXPECT_EQ(doc()["tasks"][0]["stale_runs"], 1);
  apply({}, "", 2);
  EXPECT_EQ(doc()["tasks"][0]["stale_runs"], 2);
  // The task is still open when the update starts, hence one open before; it reaches 3 and is
  // pruned within the same call, hence none after.
  EXPECT_EQ(apply({}, "", 3), metrics(4, 1, 0, 0, 0, 1, 0));
  // The last task leaves an empty array behind, not a missing member.
  EXPECT_EQ(doc()["tasks"], json::array());
}

TEST_F(LedgerUpdate, TheListIsCutToTheFifteenMostRecentlySeen) {
  // Seventeen tasks; the ties (17 twice, 2 twice at the cut) keep their
  // array order.
  json tasks = json::array();
  // Run numbers by position: t1 and t5 share 17, t6 and t8 share 2, and t2 has the lowest, 1.
  const int seen[] = {5, 17, 1, 9, 13, 17, 2, 8, 2, 12, 3, 16, 7, 14, 10, 11, 4};
  // "parked" is neither open nor done, so staleness and the done rule leave these tasks alone and
  // only the cut can remove them.
  for (int i = 0; i < 17; ++i) tasks.push_back(task("t" + std::to_string(i), "parked", seen[i], 0));
  put_tasks(tasks);
  // Two tasks are dropped, yet tasks_pruned is 0: that figure covers prune alone, not the cut. The
  // open counts are 0 because no task is open.
  EXPECT_EQ(apply({}, "", 17), metrics(18, 0, 0, 0, 0, 0, 0));
  std::vector<std::string> kept;
  const json after = doc();
  for (const auto& t : after["tasks"]) kept.push_back(t["text"]);
  // Latest first. t1 stays ahead of t5 by array order, and of the two seen at 2, t6 takes the last
  // place, so t8 falls out together with t2.
  EXPECT_EQ(kept, (std::vector<std::string>{"t1", "t5", "t11", "t13", "t4", "t9", "t15", "t14",
                                            "t3", "t7", "t12", "t0", "t16", "t10", "t6"}));

  // Exactly fifteen is not cut, and keeps its order.
  tasks = json::array();
  // Seen numbers rise along the array, the reverse of the sort order, so a sort applied to fifteen
  // tasks would show.
  for (int i = 0; i < 15; ++i) tasks.push_back(task("u" + std::to_string(i), "parked", i, 0));
  put_tasks(tasks);
  apply({}, "", 20);
  EXPECT_EQ(doc()["tasks"], tasks);
}

TEST_F(LedgerUpdate, OtherMembersSurviveAndATaskArrayIsNeededForTaskWork) {
  // Here "tasks" is an object, so the reply's new item has nowhere to go; the interview and an
  // unknown member must come through the rewrite.
  put(R"({"interview":{"a_name":{"state":"answered"}},"tasks":{"not":"an array"},"x":[1]})");
  EXPECT_EQ(apply({}, "- [ ] New", 41), "");  // no metrics without a task array
  const json d = doc();
  EXPECT_EQ(d["interview"], json::parse(R"({"a_name":{"state":"answered"}})"));
  EXPECT_EQ(d["tasks"], json::parse(R"({"not":"an array"})"));
  EXPECT_EQ(d["x"], json::parse("[1]"));
  // The run is stamped even though no task work was done: 41 earlier runs give 42.
  EXPECT_EQ(d["last_run"], 42);
  EXPECT_NE(d["updated_at"], "");
}

TEST_F(LedgerUpdate, AnUnreadableLedgerIsKeptAsideNotLost) {
  put("{ this is not json");
  ::testing::internal::CaptureStderr();
  // Called directly instead of through apply, because standard error now carries the notice about
  // the kept file as well as the metrics; both are searched for in the text.
  const Status done = update_ledger_from_response(ledger_, {}, "- [ ] Fresh", 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done) << done.error().chain();
  EXPECT_NE(err.find("is not a readable ledger"), std::string::npos) << err;
  // The update goes on with the new-ledger document, so there are no open tasks before and the
  // reply's item is created.
  EXPECT_NE(err.find(metrics(1, 0, 1, 0, 0, 0, 1)), std::string::npos) << err;
  int kept = 0;
  for (const auto& e : fs::directory_iterator(ledger_.file.parent_path())) {
    // Matched by prefix, because the rest of the name holds the time.
    if (e.path().filename().string().starts_with("task_ledger.json.unreadable-")) {
      ++kept;
      std::ifstream in(e.path());
      std::stringstream ss;
      ss << in.rdbuf();
      EXPECT_EQ(ss.str(), "{ this is not json");
    }
  }
  EXPECT_EQ(kept, 1);
  // The reply was applied to the fresh ledger and not lost along with the unreadable one.
  EXPECT_EQ(doc()["tasks"][0]["text"], "Fresh");
}

TEST(LedgerPrune, RemovesStaleAndLongFinishedTasksOnly) {
  // Entries on both sides of each limit. With run 9 the four removed are "stale 3", "parked stale"
  // (staleness counts for any status), "done past edge" (4 + 5 is below 10) and "done unseen",
  // whose absent run reads as 0. The text "9" and the float 3.5 are not integers, so they read as
  // 0.
  json tasks = json::parse(R"([
    {"text":"stale 3","status":"open","stale_runs":3},
    {"text":"stale 2","status":"open","stale_runs":2},
    {"text":"stale text","status":"open","stale_runs":"9"},
    {"text":"stale float","status":"open","stale_runs":3.5},
    {"text":"parked stale","status":"parked","stale_runs":4},
    {"text":"done at edge","status":"done","last_seen_run":5},
    {"text":"done past edge","status":"done","last_seen_run":4},
    {"text":"done unseen","status":"done"},
    {"text":"Done is not done","status":"Done"},
    "plain",
    42])");
  // run 9: R = 10, so a done task stays while last_seen_run + 5 >= 10.
  EXPECT_EQ(prune(tasks, 9), 4u);
  // The survivors keep their order, and the plain string and the number are still among them.
  EXPECT_EQ(tasks, json::parse(R"([
    {"text":"stale 2","status":"open","stale_runs":2},
    {"text":"stale text","status":"open","stale_runs":"9"},
    {"text":"stale float","status":"open","stale_runs":3.5},
    {"text":"done at edge","status":"done","last_seen_run":5},
    {"text":"Done is not done","status":"Done"},
    "plain",
    42])"));
}

TEST_F(LedgerUpdate, OpenTasksAreReadInLedgerOrder) {
  // No ledger: nothing, and no lock or folder is made.
  auto none = read_open_tasks(ledger_);
  ASSERT_TRUE(none) << none.error().chain();
  EXPECT_TRUE(none->empty());
  // Even the folder is missing afterwards, so the read returned before trying to take the lock,
  // whose file would live there.
  EXPECT_FALSE(fs::exists(ledger_.file.parent_path()));

  // Only the first and last entries qualify. "Open" differs in case, one text is a number, one
  // object has no text, and the bare string "open" is not a task object.
  put_tasks(json::parse(R"([
    {"text":"- [ ] **First**","status":"open"},
    {"text":"Closed","status":"done"},
    {"text":"Capital","status":"Open"},
    {"text":7,"status":"open"},
    {"status":"open"},
    "open",
    {"text":"  Second  ","status":"open"}])"));
  auto open = read_open_tasks(ledger_);
  ASSERT_TRUE(open) << open.error().chain();
  // The texts come back exactly as stored, with the box, the asterisks and the outer spaces.
  EXPECT_EQ(*open, (std::vector<std::string>{"- [ ] **First**", "  Second  "}));
  EXPECT_FALSE(fs::exists(ledger_.lock));

  // A "tasks" member of the wrong type gives an empty list, not an error.
  put(R"({"tasks":"none"})");
  open = read_open_tasks(ledger_);
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->empty());

  // Text that does not parse also gives an empty list. Standard error is captured only to keep the
  // notice about the kept file out of the test's output.
  put("not json");
  ::testing::internal::CaptureStderr();
  open = read_open_tasks(ledger_);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->empty());
}

}  // namespace
}  // namespace orv::task_ledger
