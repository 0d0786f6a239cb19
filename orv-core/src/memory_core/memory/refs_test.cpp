// Memory reference id shapes.
#include "memory/refs.h"

#include <gtest/gtest.h>

#include <string>

namespace orv::refs {
namespace {

// Runs the memory reference functions over tables of literal inputs and compares the results
// exactly. The id test covers the fixed "m_" shape. The citation tests pass each text through
// resolve_refs, strip the result to kind, raw text and byte offset, and compare it with a wanted
// list, so a missing, extra or reordered citation fails. The last test pins the stored kind texts
// in both directions and the row parser built on them.
TEST(MemoryRefId, AcceptsOnlyTheExactShape) {
  const struct {
    // A std::string rather than a C string, so that the case with an embedded NUL keeps all 26
    // bytes. It has the right length, and only the digit check can refuse it.
    std::string text;
    bool valid;
  } cases[] = {
      {"m_0123456789abcdef01234567", true},
      {"m_ffffffffffffffffffffffff", true},
      {"m_000000000000000000000000", true},
      {"m_0123456789abcdef0123456", false},    // 23 digits
      {"m_0123456789abcdef012345678", false},  // 25 digits
      {"m_0123456789ABCDEF01234567", false},   // upper-case hex
      {"m_0123456789abcdeg01234567", false},   // not hex
      {"M_0123456789abcdef01234567", false},
      {"x_0123456789abcdef01234567", false},
      {"m-0123456789abcdef01234567", false},
      {"m_0123456789abcdef0123456 ", false},
      {std::string("m_0123456789abcdef0123456\0", 26), false},
      {"", false},
      {"m_", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_memory_ref_id(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace orv::refs

namespace orv::memory::refs {
namespace {

// A MemoryRef without its target, which lets the tables below state kind, text and offset alone.
struct Found {
  RefKind kind;
  std::string raw;
  std::size_t offset;
  friend bool operator==(const Found&, const Found&) = default;
  // gtest prints values through this operator, so a failed comparison reads like
  // "plan:PLAN-X.md@4" instead of raw bytes.
  friend std::ostream& operator<<(std::ostream& os, const Found& f) {
    return os << kind_text(f.kind) << ":" << f.raw << "@" << f.offset;
  }
};

std::vector<Found> found(std::string_view text) {
  std::vector<Found> out;
  for (const auto& r : resolve_refs(text)) {
    // resolve_refs must leave targets empty, as it never looks at the disk. EXPECT is used because
    // ASSERT cannot appear in a function that returns a value.
    EXPECT_FALSE(r.target) << r.raw;
    out.push_back({r.kind, r.raw, r.offset});
  }
  return out;
}

TEST(ResolveRefs, RecognisesCitationsInTextOrder) {
  using K = RefKind;
  // The longest hash accepted. With one more digit the run is refused whole, not cut down to its
  // first 40.
  const std::string hex40(40, 'a');
  const struct {
    std::string text;
    // Offsets count bytes, not characters. In the first case the section sign takes two bytes, so
    // the section spans 17 to 21 and the source path starts at 27.
    std::vector<Found> want;
  } cases[] = {
      {"see PLAN-AUTH.md \xC2\xA7"
       "B3a and src/app/main.rs:42",
       {{K::Plan, "PLAN-AUTH.md", 4},
        {K::Section,
         "\xC2\xA7"
         "B3a",
         17},
        {K::Source, "src/app/main.rs:42", 27}}},
      // The source pattern matches too, but the span is already taken.
      {"memory/2026-04-19.md", {{K::Memory, "memory/2026-04-19.md", 0}}},
      {"fixed in commit 3f2a9bc", {{K::Sha, "3f2a9bc", 16}}},
      {"the value 1234567 is large", {}},
      {"closes #42 on github", {{K::Issue, "#42", 7}}},
      {"item #42 of the list", {}},
      {"#12 and #34", {{K::Issue, "#12", 0}, {K::Issue, "#34", 8}}},
      {"PLAN-X.MD plan-x.md foo.rs", {}},
      {"\xC2\xA7"
       "4.2.1",
       {{K::Section,
         "\xC2\xA7"
         "4.2.1",
         0}}},
      {"commit " + hex40, {{K::Sha, hex40, 7}}},
      {"commit " + hex40 + "b", {}},
      // The context word must lie within 30 bytes of the hash.
      {"commit" + std::string(23, 'x') + " 3f2a9bc", {{K::Sha, "3f2a9bc", 30}}},
      {"commit" + std::string(24, 'x') + " 3f2a9bc", {}},
      // "sha" inside another word still counts.
      {"sharing 3f2a9bc", {{K::Sha, "3f2a9bc", 8}}},
      {"see pr#7", {{K::Issue, "#7", 6}}},
      {"gh-1 #7", {{K::Issue, "#7", 5}}},
      {"a pr #7", {{K::Issue, "#7", 5}}},
      // Unicode digits are digits; a letter before PLAN- is no word boundary.
      {"\xC2\xA7\xD9\xA3", {{K::Section, "\xC2\xA7\xD9\xA3", 0}}},
      {"\xC3\xA9PLAN-X.md", {}},
      {"x_PLAN-A.md", {}},
      {"PLAN-A.md/PLAN-B.md,memory/2026-01-01.md", {{K::Plan, "PLAN-A.md", 0}, {K::Plan, "PLAN-B.md", 10},
                                                   {K::Memory, "memory/2026-01-01.md", 20}}},
      // A line number glued to a word is no line number; "ts" is no "tsx".
      {"a/b.rs:42x a/b.tsx", {{K::Source, "a/b.rs", 0}, {K::Source, "a/b.tsx", 11}}},
      {"\xD9\xA3" "abcdef0 commit", {}},  // an Arabic-Indic digit before the hash
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.text), c.want) << c.text;
}

TEST(ResolveRefs, KindTextsRoundTripAndNothingElseParses) {
  const std::vector<std::string> want = {"section", "plan", "memory", "source", "sha", "issue"};
  std::vector<std::string> got;
  for (std::size_t i = 0; i < std::size(kRefKinds); ++i) {
    const RefKind k = kRefKinds[i];
    // Ties each enumerator's number to its place in kRefKinds, so reordering either one alone
    // fails here.
    EXPECT_EQ(static_cast<std::size_t>(k), i);
    got.emplace_back(kind_text(k));
    EXPECT_EQ(parse_ref_kind(kind_text(k)), k);
  }
  // The round trip alone would still pass if both functions changed a spelling together; the
  // literal list catches that.
  EXPECT_EQ(got, want);
  for (const char* bad : {"Plan", "PLAN", "plan ", "", "commit"})
    EXPECT_FALSE(parse_ref_kind(bad)) << bad;
  EXPECT_EQ(parse_ref_row("c", 3, "source", "a/b.rs"), (RefRow{"c", 3, RefKind::Source, "a/b.rs"}));
  // A kind text in the wrong case costs the whole row, not just its kind.
  EXPECT_FALSE(parse_ref_row("c", 3, "Source", "a/b.rs"));
}

}  // namespace
}  // namespace orv::memory::refs
