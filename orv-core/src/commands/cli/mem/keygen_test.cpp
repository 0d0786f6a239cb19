// The cycle loop of `mem keygen`: how many cycles run, when the loop stops
// early, and the lines it prints.
#include "cli/mem/keygen.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace orv::cli::mem {
namespace {

using memory::keygen::KeygenCounts;

// One row of the table: the number of batches asked for, the scripted answers and what the loop
// must then have done.
struct LoopCase {
  const char* name;
  std::uint32_t batches;
  // Most rows hold more answers than the loop should take, so one cycle too many shows up as a
  // wrong count and wrong totals.
  std::vector<Result<KeygenCounts>> cycles;  // what each cycle answers, in turn
  // Counts calls, not successes: the failing cycle and the keyless one are both included.
  int ran;
  std::string out, err;
};

// KeygenCounts lists facts first and keys second, while the printed lines put keys first: {3, 6}
// reads "6 key(s) across 3 fact(s)". The {9, 9} answers must never be reached and would stand out
// in the totals.
TEST(KeygenLoop, CyclesStopsAndLines) {
  const std::vector<LoopCase> cases = {
      {"zero batches run one cycle", 0, {KeygenCounts{3, 6}, KeygenCounts{3, 6}}, 1,
       "[keygen] done — 6 key(s) across 3 fact(s)\n", ""},
      {"one batch prints no cycle line", 1, {KeygenCounts{2, 4}, KeygenCounts{2, 4}}, 1,
       "[keygen] done — 4 key(s) across 2 fact(s)\n", ""},
      {"two batches print cycle lines", 2, {KeygenCounts{2, 4}, KeygenCounts{1, 2}, KeygenCounts{9, 9}}, 2,
       "[keygen] cycle 1/2: 4 keys / 2 facts\n[keygen] cycle 2/2: 2 keys / 1 facts\n"
       "[keygen] done — 6 key(s) across 3 fact(s)\n",
       ""},
      {"a keyless cycle drains the backlog", 5, {KeygenCounts{2, 4}, KeygenCounts{0, 0}, KeygenCounts{9, 9}}, 2,
       "[keygen] cycle 1/5: 4 keys / 2 facts\n[keygen] cycle 2/5: 0 keys / 0 facts\n"
       "[keygen] nothing unkeyed — backlog drained.\n[keygen] done — 4 key(s) across 2 fact(s)\n",
       ""},
      {"an empty first cycle", 0, {KeygenCounts{}}, 1,
       "[keygen] nothing unkeyed — backlog drained.\n[keygen] done — 0 key(s) across 0 fact(s)\n", ""},
      {"a failing cycle ends the loop", 3,
       {KeygenCounts{1, 2}, fail(Error("no answer").context("keygen call")), KeygenCounts{9, 9}}, 2,
       "[keygen] cycle 1/3: 2 keys / 1 facts\n[keygen] done — 2 key(s) across 1 fact(s)\n",
       "[keygen] cycle failed: keygen call: no answer\n"},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.name);
    int ran = 0;
    std::ostringstream out, err;
    run_keygen_cycles(
        c.batches, [&]() -> Result<KeygenCounts> { return c.cycles.at(ran++); }, out, err);
    EXPECT_EQ(ran, c.ran);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
  }
}

}  // namespace
}  // namespace orv::cli::mem
