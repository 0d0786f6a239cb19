// End-to-end `orv-core mem circle-apply`, `circle-facts` and `circle-drop`:
// the real binary in a temporary project, batches on standard input, and the
// ledger, store, chunks and core rows read back; also two processes applying
// at once, and a drop racing an apply.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/database.h"
#include "memory/sync.h"
#include "sqlite/sqlite.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::testing {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// Paths stored in memory.db start below this folder, at memory/, so folder() puts it in front
// while the SQL in chunk_texts() and store_indexed() leaves it out.
constexpr const char* kWorkspace = ".orv/workspace";

// Builds one add delta. seq and at play different parts: seq feeds the answer's hwm, while at
// orders the facts in the store and in circle-facts. In the first test d1 has seq 4 and at 20, d2
// has seq -7 and at 10, so hwm is 4 and the fact of d2 is listed first.
json add(const std::string& id, std::int64_t seq, const std::string& fact_id, const std::string& text,
         const std::string& who, std::int64_t at) {
  return {{"id", id}, {"seq", seq}, {"op", "add"}, {"at", at}, {"contributor", who},
          {"fact", {{"id", fact_id}, {"text", text}}}};
}

// Founder and members are the same in each batch, so a test that repeats or varies deltas still
// expects the same circle_members rows, u1 and u2. Tests that need a field outside this shape,
// such as v, set it on the returned value.
json batch(const std::string& circle, json deltas, const std::string& name = "Family") {
  return {{"circle_id", circle}, {"name", name}, {"founder_user_id", "u1"},
          {"members", json::array({{{"user_id", "u1"}, {"name", "Ann"}}, {{"user_id", "u2"}, {"name", "Bo"}}})},
          {"deltas", std::move(deltas)}};
}

// A project of its own, and the circle commands run in it.
class CircleProject {
 public:
  // Starts the binary anew for each command, so one command can learn of an earlier one only
  // through the files and databases in the project folder. Without input the command reads an
  // empty standard input.
  RunResult run(const std::vector<std::string>& args, const std::string& input = "") const {
    RunOptions o = in_project(dir_.path());
    o.env.emplace_back("ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9");  // nothing may be fetched
    o.input = input;
    return run_orv(args, o);
  }
  // Hands back the raw result, so that refusals can be checked too; applied() builds on it where
  // success is required.
  RunResult apply(const json& request) const { return run({"mem", "circle-apply", "--stdin-json"}, request.dump()); }
  // The answer of an apply that must succeed.
  json applied(const json& request) const {
    const RunResult r = apply(request);
    // ASSERT_EQ cannot be used here, since it returns without a value and this method returns
    // json. A failed run is recorded and the method goes on to the parse.
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    // With exceptions turned off, output that is not JSON gives a discarded value, which fails
    // is_object() below and prints the output instead of throwing out of the test.
    const json answer = json::parse(r.out, nullptr, false);
    EXPECT_TRUE(answer.is_object()) << r.out;
    return answer;
  }
  fs::path folder(const std::string& circle) const {
    return dir_.path() / kWorkspace / "memory/imports/circle" / circle;
  }
  std::string ledger(const std::string& circle) const { return read_file(folder(circle) / "ledger.json"); }
  std::string store(const std::string& circle) const { return read_file(folder(circle) / "store.md"); }
  // Opens the database again for each call instead of keeping a handle, so no test holds one open
  // across the next command. The expectation is not fatal because the method has to return a
  // value; a failed open is recorded and gives a null pointer.
  db::DatabasePtr memory() const {
    auto opened = db::Database::new_memory((dir_.path() / "memory.db").string());
    EXPECT_TRUE(opened) << opened.error().chain();
    return opened ? *opened : nullptr;
  }
  // The database with the circles, circle_members and principals rows, apart from memory.db, which
  // holds the chunks. A drop has to clear both, so the tests read both.
  db::DatabasePtr core() const {
    auto opened = db::Database::new_((dir_.path() / "orv-core.db").string());
    EXPECT_TRUE(opened) << opened.error().chain();
    return opened ? *opened : nullptr;
  }
  // Each fact line of the store is a chunk of its own, without its line end, and the heading gives
  // none. Ordering by start_line returns them in store order, so a store whose only fact is "new
  // start" gives exactly one text, "- new start".
  std::vector<std::string> chunk_texts(const std::string& circle) const {
    return texts(*memory(), "SELECT text FROM memory_chunks WHERE path = 'memory/imports/circle/" + circle +
                                "/store.md' ORDER BY start_line");
  }
  // Whether memory.db's watermark of the store is the file's text on disk.
  bool store_indexed(const std::string& circle) const {
    // Comparing whole lists rather than the first row makes a missing watermark count as not
    // indexed, the same as a hash of older text.
    const auto hashes = texts(*memory(), "SELECT content_hash FROM memory_files WHERE path = 'memory/imports/circle/" +
                                             circle + "/store.md'");
    return hashes == std::vector<std::string>{memory::sync::content_hash(store(circle))};
  }

 private:
  TempDir dir_;
};

TEST(MemCircle, ApplyListAndDropACircle) {
  CircleProject p;
  // An apply without deltas is still an apply: it creates the folder, an empty ledger and a store
  // that has only its heading. With no seq to take a maximum of, hwm is 0.
  const json first = p.applied(batch("fam", json::array()));
  // Compared as parsed JSON, so spacing and key order do not matter here. The second apply below
  // compares the raw bytes of the answer, which fixes key order and the closing line end as well.
  EXPECT_EQ(first, json::parse(R"({"applied":0,"chunks_indexed":0,"circle_id":"fam","dropped":0,"duplicates":0,
      "facts":0,"hwm":0,"ok":true,"scope":"import:circle","unchanged":false})"));
  EXPECT_EQ(p.ledger("fam"), "{\n  \"v\": 1,\n  \"circle_id\": \"fam\",\n  \"deltas\": {}\n}");
  EXPECT_EQ(p.store("fam"), "## Imported memory (circle: Family, import:circle)\n\n");

  // The delta with the later at comes first in the batch, so the store order checked below cannot
  // come from arrival order.
  json deltas = json::array({add("d1", 4, "f1", "likes green tea", "u1", 20), add("d2", -7, "f2", "has a cat", "u2", 10)});
  deltas[0]["fact"]["tag"] = "PREF";
  deltas[1]["fact"]["said_by"] = "Bo";
  const RunResult r = p.apply(batch("fam", deltas));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"applied\":2,\"chunks_indexed\":2,\"circle_id\":\"fam\",\"dropped\":0,\"duplicates\":0,\"facts\":2,"
            "\"hwm\":4,\"ok\":true,\"scope\":\"import:circle\",\"unchanged\":false}\n");
  // Sorted by at, 10 before 20. The tag becomes a bracketed prefix of the line, while said_by
  // stays out of the store and shows up only in circle-facts.
  EXPECT_EQ(p.store("fam"), "## Imported memory (circle: Family, import:circle)\n\n- has a cat\n- [PREF] likes green tea\n");
  // DISTINCT reduces both chunks to one row only if they carry the same principal and scope, so a
  // single stray chunk would add a second entry.
  EXPECT_EQ(texts(*p.memory(), "SELECT DISTINCT principal_id || '|' || scope FROM memory_chunks"),
            std::vector<std::string>{"principal:circle:fam|import:circle"});
  EXPECT_EQ(texts(*p.core(), "SELECT id || '|' || name || '|' || founder_user_id FROM circles"),
            std::vector<std::string>{"fam|Family|u1"});
  EXPECT_EQ(texts(*p.core(), "SELECT user_id || '|' || display_name FROM circle_members ORDER BY user_id"),
            (std::vector<std::string>{"u1|Ann", "u2|Bo"}));

  // The same batch again: nothing new, nothing rewritten, the rows written again.
  const std::string ledger = p.ledger("fam");
  // The time is compared along with the text because writing the same bytes again would leave the
  // text equal but move the time.
  const auto ledger_time = fs::last_write_time(p.folder("fam") / "ledger.json");
  // Removes the member rows behind the command's back. That they are there again after the
  // repeated batch shows that core rows are written even when the answer says unchanged.
  ASSERT_TRUE(p.core()->with([](sqlite::Connection& c) { return c.execute_batch("DELETE FROM circle_members"); }));
  const json again = p.applied(batch("fam", deltas));
  EXPECT_EQ(again["applied"], 0);
  EXPECT_EQ(again["duplicates"], 2);
  EXPECT_EQ(again["hwm"], 4);
  EXPECT_EQ(again["unchanged"], true);
  EXPECT_EQ(again["chunks_indexed"], 0);
  EXPECT_EQ(p.ledger("fam"), ledger);
  EXPECT_EQ(fs::last_write_time(p.folder("fam") / "ledger.json"), ledger_time);
  EXPECT_EQ(one(*p.core(), "SELECT count(*) FROM circle_members"), "2");

  const RunResult facts = p.run({"mem", "circle-facts", "fam"});
  ASSERT_EQ(facts.code, 0) << facts.err;
  EXPECT_EQ(facts.out,
            "{\"circle_id\":\"fam\",\"facts\":[{\"at\":10,\"contributor\":\"u2\",\"id\":\"f2\",\"said_by\":\"Bo\","
            "\"text\":\"has a cat\"},{\"at\":20,\"contributor\":\"u1\",\"id\":\"f1\",\"tag\":\"PREF\",\"text\":"
            "\"likes green tea\"}],\"ok\":true}\n");

  const RunResult drop = p.run({"mem", "circle-drop", "fam"});
  ASSERT_EQ(drop.code, 0) << drop.err;
  EXPECT_EQ(drop.out, "{\"circle_id\":\"fam\",\"ok\":true,\"removed_chunks\":2}\n");
  EXPECT_FALSE(fs::exists(p.folder("fam")));
  EXPECT_EQ(one(*p.memory(), "SELECT count(*) FROM memory_chunks"), "0");
  // one() gives text, so the plus signs join three counts into one string: "000" means that each
  // of the three tables is free of the circle, not that a sum is zero.
  EXPECT_EQ(one(*p.core(), "SELECT count(*) FROM circles") + one(*p.core(), "SELECT count(*) FROM circle_members") +
                one(*p.core(), "SELECT count(*) FROM principals WHERE id = 'principal:circle:fam'"),
            "000");

  // After the drop the circle starts again from nothing.
  EXPECT_EQ(p.applied(batch("fam", json::array({add("d9", 1, "f9", "new start", "u1", 1)})))["facts"], 1);
  // Only the new fact is there. Had the drop left the ledger behind, the two earlier facts would
  // have come back with this apply.
  EXPECT_EQ(p.chunk_texts("fam"), std::vector<std::string>{"- new start"});
}

// An unknown but well-formed circle id is not an error: both commands exit with 0 and answer with
// an empty result, so a caller may drop a circle without asking first whether it exists.
TEST(MemCircle, ACircleWithoutLedgerListsNothingAndDropsNothing) {
  CircleProject p;
  const RunResult facts = p.run({"mem", "circle-facts", "none_yet"});
  EXPECT_EQ(facts.code, 0) << facts.err;
  EXPECT_EQ(facts.out, "{\"circle_id\":\"none_yet\",\"facts\":[],\"ok\":true}\n");
  const RunResult drop = p.run({"mem", "circle-drop", "none_yet"});
  EXPECT_EQ(drop.code, 0) << drop.err;
  EXPECT_EQ(drop.out, "{\"circle_id\":\"none_yet\",\"ok\":true,\"removed_chunks\":0}\n");
}

TEST(MemCircle, AnyDeliveryOrderGivesTheSameLedgerAndStore) {
  json b = add("b", 2, "fb", "walks at six", "u2", 3);
  b["fact"]["tag"] = "HABIT";
  // The numbers in orders are positions in this list, which is in seq order. Traced to the end: fa
  // stays, because u2 may not forget what u1 added; fb gives way to fc and returns through f with
  // the text and tag of its own add; fg loses the dashes at the start of its text, so its line has
  // a single bullet.
  const std::vector<json> d = {
      add("a", 1, "fa", "likes tea", "u1", 1), b,
      {{"id", "c"}, {"seq", 3}, {"op", "forget"}, {"contributor", "u2"}, {"target", "fa"}},  // foreign: no effect
      {{"id", "e"}, {"seq", 4}, {"op", "correct"}, {"at", 5}, {"contributor", "u3"}, {"target", "fb"},
       {"fact", {{"id", "fc"}, {"text", "walks at seven"}}}},
      {{"id", "f"}, {"seq", 5}, {"op", "correct"}, {"at", 6}, {"contributor", "u1"}, {"target", "fc"},
       {"fact", {{"id", "fb"}, {"text", "ignored"}}}},  // back to fb: the first text returns
      add("g", 6, "fg", "- - moved to Oslo", "u1", 7)};
  // Each entry is one project and each inner list one batch. The third sends correction e before
  // the add of its target fb, which comes two batches later. The last repeats c and e within a
  // batch and a across batches, so duplicates must not matter either.
  const std::vector<std::vector<std::vector<int>>> orders = {
      {{0, 1, 2, 3, 4, 5}},
      {{5, 4, 3, 2, 1, 0}},
      {{3, 5}, {0, 2}, {4, 1}},
      {{5}, {4}, {3}, {2}, {1}, {0}},
      {{2, 2, 0}, {5, 1, 0, 4}, {3, 3}},
  };
  std::string ledger;
  std::string store;
  for (std::size_t i = 0; i < orders.size(); ++i) {
    SCOPED_TRACE(i);
    CircleProject p;
    for (const auto& part : orders[i]) {
      json deltas = json::array();
      for (int k : part) deltas.push_back(d[static_cast<std::size_t>(k)]);
      p.applied(batch("order", deltas));
    }
    // The first order, by seq in a single batch, sets the reference. Its store is also compared
    // with literal text, since otherwise all orders could agree on the same wrong result.
    if (i == 0) {
      ledger = p.ledger("order");
      store = p.store("order");
      EXPECT_EQ(store, "## Imported memory (circle: Family, import:circle)\n\n- likes tea\n- [HABIT] walks at six\n"
                       "- moved to Oslo\n");
    }
    // Compared byte for byte, so the ledger file may not depend on the order of arrival, not even
    // in the order of its entries.
    EXPECT_EQ(p.ledger("order"), ledger);
    EXPECT_EQ(p.store("order"), store);
  }
}

TEST(MemCircle, RefusalsAnswerJsonAndChangeNothing) {
  CircleProject p;
  p.applied(batch("keep", json::array({add("d1", 1, "f1", "kept fact", "u1", 1)})));
  const std::string ledger = p.ledger("keep");
  const std::string store = p.store("keep");
  const std::string chunks = one(*p.memory(), "SELECT count(*) FROM memory_chunks");
  // All three commands give this same message, whether the id comes from the batch or from the
  // command line.
  const std::string id_message = "circle_id must be [A-Za-z0-9_-]{1,64}";

  json v2_batch = batch("keep", json::array({add("d2", 2, "f2", "x", "u1", 2)}));
  v2_batch["v"] = 2;
  // The valid d2 stands before the faulty d3 here and in the next two batches. An apply that
  // worked through the deltas one by one would have stored d2 before it reached d3, and the ledger
  // comparison below would show it.
  json v2_delta = batch("keep", json::array({add("d2", 2, "f2", "x", "u1", 2), add("d3", 3, "f3", "y", "u1", 3)}));
  v2_delta["deltas"][1]["v"] = 2;
  json bad_op = batch("keep", json::array({add("d2", 2, "f2", "x", "u1", 2), add("d3", 3, "f3", "y", "u1", 3)}));
  bad_op["deltas"][1]["op"] = "merge";
  // A delta with an empty id gets the same message as one with an unknown op. The id's place in
  // the text stays empty, hence the two spaces after "delta" in the expected error.
  json no_id = batch("keep", json::array({add("d2", 2, "f2", "x", "u1", 2), add("", 3, "f3", "y", "u1", 3)}));
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string error;
  };
  // The ids are chosen at the edges of the rule: 65 characters is one above the limit, the empty
  // id one below it, and "../keep" would lead out of the circle folder if it were used as a path.
  const std::vector<Case> cases = {
      {{"mem", "circle-apply", "--stdin-json"}, batch(std::string(65, 'a'), json::array()).dump(), id_message},
      {{"mem", "circle-apply", "--stdin-json"}, batch("", json::array()).dump(), id_message},
      {{"mem", "circle-apply", "--stdin-json"}, batch("a/b", json::array()).dump(), id_message},
      {{"mem", "circle-facts", std::string(65, 'a')}, "", id_message},
      {{"mem", "circle-facts", "a/b"}, "", id_message},
      {{"mem", "circle-drop", "../keep"}, "", id_message},
      {{"mem", "circle-drop", ""}, "", id_message},
      {{"mem", "circle-apply", "--stdin-json"}, v2_batch.dump(),
       "this build applies circle format v1; the relay sent v2 — update orv and nothing was changed"},
      {{"mem", "circle-apply", "--stdin-json"}, v2_delta.dump(),
       "delta d3 is format v2 and this build applies v1 — update orv; nothing was applied"},
      {{"mem", "circle-apply", "--stdin-json"}, bad_op.dump(),
       "delta d3 has op merge, which this build does not apply (v1 knows add, correct, forget) — update orv; "
       "nothing was applied"},
      {{"mem", "circle-apply", "--stdin-json"}, no_id.dump(),
       "delta  has op add, which this build does not apply (v1 knows add, correct, forget) — update orv; "
       "nothing was applied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args.back() + " " + c.error);
    const RunResult r = p.run(c.args, c.input);
    EXPECT_EQ(r.code, 1);
    // A refusal is still an answer: exit code 1, but JSON on standard output. dump() writes keys
    // in sorted order, so error comes before ok.
    EXPECT_EQ(r.out, json({{"error", c.error}, {"ok", false}}).dump() + "\n");
    EXPECT_EQ(p.ledger("keep"), ledger);
    EXPECT_EQ(p.store("keep"), store);
    EXPECT_EQ(one(*p.memory(), "SELECT count(*) FROM memory_chunks"), chunks);
  }
  // Compares the number of entries, two, and not their names: the folder of keep and its lock file
  // beside it. A refused id that had made a folder or a lock would raise the count.
  EXPECT_EQ(std::set<std::string>({"keep", ".keep.lock"}).size(),
            static_cast<std::size_t>(std::distance(fs::directory_iterator(p.folder("keep").parent_path()),
                                                   fs::directory_iterator{})));
}

TEST(MemCircle, FailuresBeforeTheApplyAreErrorLines) {
  CircleProject p;
  // The batch itself is valid, so only the missing flag can make this run fail. Unlike the
  // refusals above, these failures leave standard output empty and write a plain line to standard
  // error.
  const RunResult bare = p.run({"mem", "circle-apply"}, batch("c", json::array()).dump());
  EXPECT_EQ(bare.code, 1);
  EXPECT_EQ(bare.out, "");
  EXPECT_NE(bare.err.find("Error: mem circle-apply reads its batch from stdin: pass --stdin-json"), std::string::npos)
      << bare.err;
  for (const std::string input : {"", "{not json", "{\"name\":\"no id\"}"}) {
    SCOPED_TRACE(input);
    const RunResult r = p.run({"mem", "circle-apply", "--stdin-json"}, input);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    // rfind with position 0 can match only at the start, so the message must begin with "Error: "
    // and not merely contain it.
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
  }
  EXPECT_FALSE(fs::exists(p.folder("c")));
}

TEST(MemCircle, KeepsTheNewest5000FactsAndNegativeHwm) {
  CircleProject p;
  json deltas = json::array();
  // 5003 facts are three more than the limit. seq runs from -1 down to -5003, so the highest is
  // -1, and an hwm that started from 0 would be noticed. at grows with i, so f0, f1 and f2 are the
  // oldest and the ones to go.
  for (int i = 0; i < 5003; ++i)
    deltas.push_back(add("d" + std::to_string(i), -1 - i, "f" + std::to_string(i), "fact number " + std::to_string(i),
                         "u1", 100 + i));
  const json answer = p.applied(batch("big", deltas));
  EXPECT_EQ(answer["facts"], 5000);
  EXPECT_EQ(answer["dropped"], 3);
  EXPECT_EQ(answer["hwm"], -1);
  const RunResult facts = p.run({"mem", "circle-facts", "big"});
  ASSERT_EQ(facts.code, 0) << facts.err;
  const json listed = json::parse(facts.out)["facts"];
  ASSERT_EQ(listed.size(), 5000u);
  EXPECT_EQ(listed.front()["id"], "f3");
  EXPECT_EQ(listed.back()["id"], "f5002");
  // Fact 2 is the newest of the three dropped. The line end in the search text keeps it from
  // matching facts 20 or 2000, which are still in the store.
  EXPECT_EQ(p.store("big").find("fact number 2\n"), std::string::npos);
}

TEST(MemCircle, AStoreWhoseIndexFailedIsIndexedAgain) {
  CircleProject p;
  const json request = batch("retry", json::array({add("d1", 1, "f1", "kept fact", "u1", 1)}));
  p.applied(request);
  // The file is written but memory.db never took it (a run that died in between).
  ASSERT_TRUE(p.memory()->with([](sqlite::Connection& c) {
    return c.execute_batch("DELETE FROM memory_chunks; DELETE FROM memory_files;");
  }));
  const json again = p.applied(request);
  // The batch brings no new delta, yet the answer is not unchanged: a store missing from memory.db
  // is enough to index it again. The third apply finds the watermark in place and reports
  // unchanged.
  EXPECT_EQ(again["unchanged"], false);
  EXPECT_EQ(again["chunks_indexed"], 1);
  EXPECT_EQ(p.chunk_texts("retry"), std::vector<std::string>{"- kept fact"});
  EXPECT_TRUE(p.store_indexed("retry"));
  EXPECT_EQ(p.applied(request)["unchanged"], true);
}

TEST(MemCircle, TwoProcessesApplyingAtOnceLoseNoDelta) {
  CircleProject p;
  constexpr int kBatches = 50;
  // Each writer fills its own vector and puts its name into its ids, so the threads share no list
  // and no delta of one is a duplicate of the other's.
  auto writer = [&](const std::string& who, std::vector<std::int64_t>& acked) {
    for (int i = 0; i < kBatches; ++i) {
      const std::string id = who + "-" + std::to_string(i);
      const RunResult r = p.apply(batch("busy", json::array({add(id, i, "f" + id, "fact " + id, who, i)})));
      if (r.code == 0) acked.push_back(json::parse(r.out)["hwm"].get<std::int64_t>());
      EXPECT_EQ(r.code, 0) << r.out << r.err;
    }
  };
  std::vector<std::int64_t> acked_a, acked_b;
  std::thread a([&] { writer("a", acked_a); });
  std::thread b([&] { writer("b", acked_b); });
  a.join();
  b.join();
  // The hwm values only serve as a count here: 2 x 50 = 100 answered applies, matched below
  // against 100 deltas in the ledger and 100 facts.
  EXPECT_EQ(acked_a.size() + acked_b.size(), 2u * kBatches);
  const json ledger = json::parse(p.ledger("busy"));
  EXPECT_EQ(ledger["deltas"].size(), 2u * kBatches);
  const RunResult facts = p.run({"mem", "circle-facts", "busy"});
  EXPECT_EQ(json::parse(facts.out)["facts"].size(), 2u * kBatches);
  // The store the last apply wrote holds every fact, and so do the chunks.
  for (int i = 0; i < kBatches; ++i) {
    for (const std::string who : {"a", "b"}) {
      // The line end matters: without it "- fact a-1" would also be found in "- fact a-10", and a
      // lost fact could go unnoticed.
      const std::string text = "- fact " + who + "-" + std::to_string(i) + "\n";
      EXPECT_NE(p.store("busy").find(text), std::string::npos) << text;
    }
  }
  EXPECT_TRUE(p.store_indexed("busy"));
  // No temporary file is left beside the ledger and the store.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(p.folder("busy"))) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"ledger.json", "store.md"}));
}

TEST(MemCircle, ADropRacingAnApplyNeverLeavesChunksOfTheDroppedLedger) {
  CircleProject p;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const std::string id = "r" + std::to_string(round);
    // Both threads use id and p by reference, so they have to be joined before the round ends and
    // id goes away.
    std::thread applier([&] { EXPECT_EQ(p.apply(batch("race", json::array({add(id, round, "f" + id, "fact " + id, "u1", round)}))).code, 0); });
    // The drop must succeed in either order, also when it comes first and finds no circle yet.
    std::thread dropper([&] { EXPECT_EQ(p.run({"mem", "circle-drop", "race"}).code, 0); });
    applier.join();
    dropper.join();
    // Whichever came last, memory.db holds exactly what the store on disk says.
    const std::vector<std::string> chunks = p.chunk_texts("race");
    // No folder means the drop came last, and then no chunk may remain. Otherwise the apply came
    // last and the store, its watermark, the chunks and the ledger must all show this round's
    // fact.
    if (!fs::exists(p.folder("race"))) {
      EXPECT_TRUE(chunks.empty());
    } else {
      const std::string store = p.store("race");
      EXPECT_EQ(store, "## Imported memory (circle: Family, import:circle)\n\n- fact " + id + "\n");
      EXPECT_TRUE(p.store_indexed("race"));
      EXPECT_EQ(chunks, std::vector<std::string>{"- fact " + id});
      EXPECT_EQ(json::parse(p.ledger("race"))["deltas"].size(), 1u);
    }
    // Empties the circle whichever command came last, so the next round starts with nothing and
    // can expect exactly one fact.
    EXPECT_EQ(p.run({"mem", "circle-drop", "race"}).code, 0);
    EXPECT_EQ(p.chunk_texts("race"), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace orv::testing
