// The built-in transcripts of the extraction benches: the recall fixture
// (ten short conversations with the facts a careful reader would keep, two
// of them pure small talk) and the structure fixture (fifty one-exchange
// coding conversations). Both are fresh copies on every call. Pure.
#pragma once

#include <string>
#include <vector>

namespace orv::memory_bench {

// One recall transcript: "User: " and "Assistant: " lines joined by line
// feeds. `expected` holds one group per fact; a fact is captured when one
// bullet contains every fragment of its group (fragments in lower case).
struct BenchCase {
  std::string id;
  std::string category;  // a memory kind label, or "noise"
  std::string transcript;
  std::vector<std::vector<std::string>> expected;
  bool noise = false;
};

// The ten recall rows, in their fixed order (12 groups, 2 noise rows).
std::vector<BenchCase> fixture_cases();

// One structure transcript: one "User: " line and one "Assistant: " line.
struct ExtractFixtureCase {
  std::string name;
  std::string category;  // decision, bugfix, preference, architecture, issue, noop
  std::string transcript;
};

// The fifty structure cases: decision-01…10, bugfix-01…10, pref-01…10,
// arch-01…10, issue-01…05, noop-01…05.
std::vector<ExtractFixtureCase> extract_fixture();

}  // namespace orv::memory_bench
