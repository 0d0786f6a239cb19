// The health-check and memory-query kinds: payload reading, probes of a
// loopback target, counts over a real full-text table, and the failures.
#include "scheduler/check_kinds.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "scheduler/kinds.h"
#include "support/kind_run_fixture.h"

namespace orv::scheduler {
namespace {

// The first test calls the two payload readers directly; the others drive run_check_task end to
// end and then read back the stored run record and the log line. A run's status tells whether the
// check could be made, and its finding is in the message, so an alert is still did_the_job. The
// memory tests share one file, memory.db in the fixture's directory, which memory_rows must create
// before the task runs. The health test needs its server listening before the first probe.
TEST(CheckPayloads, Members) {
  EXPECT_EQ(read_health_check_payload(R"({"url":"u","expected_status":204})").expected_status, 204);
  // A status given as a string is not converted: "204" leaves the default of 200.
  EXPECT_EQ(read_health_check_payload(R"({"url":"u","expected_status":"204"})").expected_status, 200);
  // Stored unchecked in a uint16_t, -1 would become 65535; the expected 200 shows that the default
  // stays instead.
  EXPECT_EQ(read_health_check_payload(R"({"url":"u","expected_status":-1})").expected_status, 200);
  EXPECT_EQ(read_health_check_payload(R"({"url":"u","expected_status":65736})").expected_status, 200);
  // Text that is not a JSON object is taken whole as the URL, and its surrounding spaces are kept.
  EXPECT_EQ(read_health_check_payload(" http://x ").url, " http://x ");
  // A threshold of 0 that is written out is kept, so it differs from a missing one, which reads as
  // 5.
  EXPECT_EQ(read_memory_query_payload(R"({"pattern":"deadline","threshold":0})").threshold, 0u);
  EXPECT_EQ(read_memory_query_payload(R"({"pattern":"deadline"})").threshold, 5u);
  // Plain text is the whole pattern, full-text operators such as OR included.
  EXPECT_EQ(read_memory_query_payload("deadline OR due").pattern, "deadline OR due");
}

class CheckKinds : public testing::KindRunTest {
 protected:
  // Fills a new memory.db with `matching` rows that contain "deadline" and one that does not. The
  // table is created without IF NOT EXISTS, so a second call in the same test would fail. A failed
  // ASSERT here returns from this helper only, not from the test that called it.
  void memory_rows(int matching) {
    auto conn = sqlite::Connection::open((dir_.path() / "memory.db").string(), sqlite::kReadWrite | sqlite::kCreate);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch("CREATE VIRTUAL TABLE memory_fts USING fts5(text)"));
    for (int i = 0; i < matching; ++i) ASSERT_TRUE(conn->execute("INSERT INTO memory_fts (text) VALUES ('the deadline is near')"));
    // The extra row makes the table's size differ from the match count, so counting all rows would
    // give 6 where 5 is expected.
    ASSERT_TRUE(conn->execute("INSERT INTO memory_fts (text) VALUES ('nothing to see')"));
  }
};

TEST_F(CheckKinds, HealthCheckStatuses) {
  httplib::Server server;
  server.Get("/h", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  // Binding before the thread starts makes the port known here, and letting the system pick it
  // avoids clashes with other listeners.
  const int port = server.bind_to_any_port("127.0.0.1");
  // Listening blocks, so it gets its own thread; the wait loop that follows keeps the first probe
  // from arriving before the server accepts.
  std::thread t([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/h";

  // The target answers 204 and the payload expects 204, so this run has nothing to report and its
  // reason stays NULL.
  auto ok = task("h1", "health_check", R"({"url":")" + url + R"(","expected_status":204})");
  run_check_task(ok);
  EXPECT_EQ(run("status"), "did_the_job");
  EXPECT_EQ(run("reason"), "NULL");
  EXPECT_NE(log_line().find("ok (health_check " + url + " = 204)"), std::string::npos);
  // The comparison is on the exact text, so the order of the keys counts too.
  EXPECT_EQ(run("meta"), R"({"expected_status":204,"health_check":true,"url":")" + url + "\"}");

  // A bare URL carries no expected status, so the default 200 applies and the same 204 answer is
  // now a finding. The status stays did_the_job because the probe itself worked.
  auto alert = task("h2", "health_check", url);
  run_check_task(alert);
  EXPECT_EQ(run("status"), "did_the_job");
  EXPECT_EQ(run("reason"), "ALERT health_check " + url + " returned 204 (expected 200)");
  // stop() makes listen_after_bind return, which lets join() finish. Destroying a thread that is
  // still joinable would terminate the test program.
  server.stop();
  t.join();

  // The probe is expected to find no listener on port 1. Only the start of the reason is compared,
  // as the rest is the error's own text.
  auto down = task("h3", "health_check", "http://127.0.0.1:1/h");
  run_check_task(down);
  EXPECT_EQ(run("status"), "could_not");
  EXPECT_EQ(run("reason").rfind("ALERT health_check http://127.0.0.1:1/h failed: ", 0), 0u);

  // An empty URL is refused before there is anything to describe, so the run has a reason but no
  // meta.
  auto empty = task("h4", "health_check", R"({"url":""})");
  run_check_task(empty);
  EXPECT_EQ(run("reason"), "health_check payload carries no url");
  EXPECT_EQ(run("meta"), "NULL");
}

TEST_F(CheckKinds, MemoryQueryCountsAgainstTheThreshold) {
  memory_rows(5);
  struct Case {
    const char* payload;
    const char* status;
    const char* message;
  };
  // The threshold is inclusive: 5 matches alert at 5 and not at 6. With a threshold of 0 even a
  // pattern that matches nothing alerts, since 0 reaches 0.
  const Case cases[] = {
      {R"({"pattern":"deadline"})", "did_the_job", "ALERT memory_query 'deadline' matched 5 times (threshold 5)"},
      {R"({"pattern":"deadline","threshold":6})", "did_the_job", "ok (memory_query 'deadline' = 5 matches, threshold 6)"},
      {R"({"pattern":"absent","threshold":0})", "did_the_job", "ALERT memory_query 'absent' matched 0 times (threshold 0)"},
  };
  for (const auto& c : cases) {
    // The element's offset in the array gives each task its own name: q0, q1, q2.
    auto ctx = task(std::string("q") + std::to_string(&c - cases), "memory_query", c.payload);
    run_check_task(ctx);
    EXPECT_EQ(run("status"), c.status) << c.payload;
    const std::string line = log_line();
    // The log line puts `(task_id:N): ` before the message; skipping the three characters of "): "
    // leaves the message alone.
    EXPECT_EQ(line.substr(line.find("): ") + 3), c.message);
  }
  // A pattern that is no full-text query fails the run instead of counting 0.
  auto bad = task("bad", "memory_query", R"({"pattern":"\"unbalanced"})");
  // The pattern is `"unbalanced`, whose open quote is an FTS5 syntax error, so the count fails
  // when the query runs.
  run_check_task(bad);
  EXPECT_EQ(run("status"), "could_not");
  EXPECT_EQ(run("reason").rfind("memory_query failed: ", 0), 0u) << run("reason");
}

// memory_rows is not called here, so the file is absent. The meta still names the pattern and the
// default threshold of 5, and the last check shows that the query did not create the file.
TEST_F(CheckKinds, MemoryQueryWithoutMemoryDb) {
  auto ctx = task("q", "memory_query", "deadline");
  run_check_task(ctx);
  EXPECT_EQ(run("status"), "could_not");
  EXPECT_EQ(run("reason"), "memory_query: memory.db not found");
  EXPECT_EQ(run("meta"), R"({"memory_query":true,"pattern":"deadline","threshold":5})");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "memory.db"));
}

// The lock is held for about 300 ms, well inside the 5 s that the read-only connection waits, so
// the count is late but succeeds. One match against a threshold of 9 gives no alert.
TEST_F(CheckKinds, MemoryQueryWaitsOnABusyFile) {
  memory_rows(1);
  auto writer = sqlite::Connection::open((dir_.path() / "memory.db").string(), sqlite::kReadWrite);
  ASSERT_TRUE(writer);
  // An exclusive transaction keeps other connections from reading a database in SQLite's default
  // rollback-journal mode.
  ASSERT_TRUE(writer->execute_batch("BEGIN EXCLUSIVE"));
  // The commit has to come from a second thread, because this one is blocked inside run_check_task
  // while the lock is held.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (void)writer->execute_batch("COMMIT");
  });
  auto ctx = task("q", "memory_query", R"({"pattern":"deadline","threshold":9})");
  run_check_task(ctx);
  // The thread uses `writer` by reference, so it must end before that connection goes out of
  // scope.
  release.join();
  EXPECT_EQ(run("status"), "did_the_job") << run("reason");
}

}  // namespace
}  // namespace orv::scheduler
