// Reading and writing a principal's source entries, its `sources.json` and
// its fact batch: both JSON forms, the refusals, and the exact written text.
#include "memory/import/principal_records.h"

#include <gtest/gtest.h>

#include "support/json_forms.h"
#include "util/json_instances.h"

namespace orv::memory::import::principal {
namespace {

using records::testing::Case;
using records::testing::expect_outcomes;
using records::testing::fails;
using records::testing::from_text;
using records::testing::outcome;
using records::testing::read_both;
using records::testing::reads;

// Feeds literal JSON to the record readers and compares the results with records built by hand,
// then checks the writers against exact strings. Refused inputs are listed with the message they
// must give. The written index is also read back, so reader and writer have to agree. The tests
// share only this constant and do not depend on each other's order.
const std::string kHash(64, 'a');

TEST(PrincipalRecords, SourceEntryForms) {
  const SourceEntry bare{"seed-1.md", std::nullopt};
  const SourceEntry hashed{"k.md", kHash};
  // Covers the object and the array form. "File" with a capital is an unknown member and is
  // skipped although it holds a number, and a null hash reads the same as no hash.
  const std::vector<std::pair<std::string, SourceEntry>> cases = {
      {R"({"file":"seed-1.md"})", bare},
      {R"({"file":"seed-1.md","hash":null})", bare},
      {R"({"hash":null,"file":"seed-1.md","File":7,"extra":{"x":[1]}})", bare},
      {R"(["seed-1.md"])", bare},
      {R"(["seed-1.md",null])", bare},
      {R"({"file":"k.md","hash":")" + kHash + R"("})", hashed},
      {R"(["k.md",")" + kHash + R"("])", hashed},
      // Text is taken as it is.
      {R"({"file":" ../x "})", SourceEntry{" ../x ", std::nullopt}},
  };
  for (const auto& [json, want] : cases) EXPECT_EQ(read_both<SourceEntry>(json), want) << json;

  // Written back, a none hash is left out.
  EXPECT_EQ(source_entry_json(bare).dump(), R"({"file":"seed-1.md"})");
  EXPECT_EQ(source_entry_json(hashed).dump(), R"({"file":"k.md","hash":")" + kHash + R"("})");
}

TEST(PrincipalRecords, SourceEntryRefusals) {
  // Each of these two texts has two different expected outcomes below: one reading accepts the
  // repeated member and the other reports a duplicate field.
  const std::string file_twice = R"({"file":"a.md","file":"a.md"})";
  const std::string hash_twice = R"({"file":"a.md","hash":null,"hash":"h"})";
  // Names are matched by exact case, so an object with only "File" fails for want of "file". A
  // null hash would pass, but an object in its place is a type error.
  expect_outcomes<SourceEntry>({
      fails("[]", "invalid length 0, expected struct SourceEntry with 2 elements", "[]"),
      fails(R"({"hash":"h"})", "missing field `file`", R"({"hash":"h"})"),
      fails(R"({"File":"a.md"})", "missing field `file`", R"({"File":"a.md"})"),
      fails(R"({"file":3})", "invalid type: integer `3`, expected a string", "3"),
      fails(R"({"file":"a","hash":{}})", "invalid type: map, expected a string", R"("hash":)"),
      Case{file_twice, "<ok>",
           "duplicate field `file`" + records::testing::past(file_twice, R"(,"file")")},
      Case{hash_twice, "<ok>",
           "duplicate field `hash`" + records::testing::past(hash_twice, R"(null,"hash")")},
  });
  // A bare string, number, boolean or null is neither an object nor an array. Only the expected
  // type is looked for, not the whole message.
  for (const std::string json : {R"("a.md")", "7", "true", "null"}) {
    EXPECT_NE(outcome(from_text<SourceEntry>(json)).find("expected struct SourceEntry"),
              std::string::npos)
        << json << ": " << outcome(from_text<SourceEntry>(json));
  }
  // The array form takes at most two elements, so a third is refused, whereas an extra member of
  // an object is skipped.
  EXPECT_FALSE(from_text<SourceEntry>(R"(["a.md",null,"x"])").has_value());
}

TEST(PrincipalRecords, SourcesFileReading) {
  // Neither member is required here, so an empty object gives an empty id and no sources.
  EXPECT_EQ(read_both<PrincipalSources>("{}"), PrincipalSources{});
  EXPECT_EQ(read_both<PrincipalSources>(R"({"principal":"p"})"), (PrincipalSources{"p", {}}));
  EXPECT_EQ(read_both<PrincipalSources>(R"({"sources":{"seed:a":{"file":"f.md"}}})")
                .sources.at("seed:a")
                .file,
            "f.md");
  // The short forms nest: the outer array holds the principal and the sources, and the entry
  // inside is an array with only its file.
  EXPECT_EQ(read_both<PrincipalSources>(R"(["p",{"seed:a":["f.md"]}])"),
            (PrincipalSources{"p", {{"seed:a", SourceEntry{"f.md", std::nullopt}}}}));
  // A key written twice keeps its later entry.
  auto twice = from_text<PrincipalSources>(
      R"({"sources":{"seed:a":{"file":"1.md"},"seed:a":{"file":"2.md"}}})");
  ASSERT_TRUE(twice) << outcome(twice);
  EXPECT_EQ(twice->sources.at("seed:a").file, "2.md");
  // One entry without "file" makes the whole index unreadable.
  EXPECT_FALSE(from_text<PrincipalSources>(R"({"sources":{"seed:a":{"file":"f"},"seed:b":{}}})")
                   .has_value());
}

TEST(PrincipalRecords, SourcesFileText) {
  // An empty map is still written, as {} on the same line.
  EXPECT_EQ(sources_json_text(PrincipalSources{"principal:hub:acme:brand", {}}),
            "{\n  \"principal\": \"principal:hub:acme:brand\",\n  \"sources\": {}\n}");
  // seed:b is listed first, but the map sorts its keys by byte, so knowledge:Z is written before
  // it.
  const PrincipalSources two{"principal:hub:acme:brand",
                             {{"seed:b", SourceEntry{"seed-2.md", std::nullopt}},
                              {"knowledge:Z", SourceEntry{"knowledge-1.md", "ab"}}}};
  EXPECT_EQ(sources_json_text(two),
            "{\n"
            "  \"principal\": \"principal:hub:acme:brand\",\n"
            "  \"sources\": {\n"
            "    \"knowledge:Z\": {\n"
            "      \"file\": \"knowledge-1.md\",\n"
            "      \"hash\": \"ab\"\n"
            "    },\n"
            "    \"seed:b\": {\n"
            "      \"file\": \"seed-2.md\"\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_EQ(from_text<PrincipalSources>(sources_json_text(two)).value(), two);
}

TEST(PrincipalRecords, ApplyRequest) {
  const auto full = read_both<ApplyRequest>(
      R"({"principal":"p","source":"seed:a","replace_source":true,"facts":[{"text":"t","tag":"PREF"}],"x":1})");
  EXPECT_EQ(full, (ApplyRequest{"p", "seed:a", true, {Fact{"t", "PREF"}}}));
  // replace_source falls back to false and facts to an empty list, so such a request adds no line
  // and keeps the old bullets.
  EXPECT_EQ(read_both<ApplyRequest>(R"({"source":"seed:a","principal":"p"})"),
            (ApplyRequest{"p", "seed:a", false, {}}));
  // The facts list holds one fact, itself in array form with its tag left out.
  EXPECT_EQ(read_both<ApplyRequest>(R"(["p","seed:a",false,[["t"]]])"),
            (ApplyRequest{"p", "seed:a", false, {Fact{"t", std::nullopt}}}));
  // One fact without text makes the whole request fail, while an empty list of facts is accepted.
  expect_outcomes<ApplyRequest>({
      fails(R"({"source":"seed:a"})", "missing field `principal`", R"({"source":"seed:a"})"),
      fails(R"({"principal":"p"})", "missing field `source`", R"({"principal":"p"})"),
      fails(R"({"principal":"p","source":"s","facts":[{"tag":"X"}]})", "missing field `text`",
            R"({"tag":"X"})"),
      reads(R"({"principal":"p","source":"s","facts":[]})"),
  });
}

}  // namespace
}  // namespace orv::memory::import::principal
