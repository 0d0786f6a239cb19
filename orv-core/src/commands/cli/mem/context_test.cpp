// `mem context` below the handler: the host value check, the principal's
// block and its byte budget, and what each disclosure prints.
#include "cli/mem/context.h"

#include <gtest/gtest.h>

#include "util/json_instances.h"

namespace orv::cli::mem {
namespace {

using nlohmann::json;

// Accepted hosts include a letter outside ASCII and the no-break space, code 160, which lies just
// past the refused range that ends at 159. The literal with \x1f is split in two because the hex
// escape would otherwise take in the "b" after it.
TEST(MemContextHost, RefusesOptionLikeAndControlCharacters) {
  struct Case {
    std::string host;
    std::string error;  // empty: accepted
  } cases[] = {
      {"claude.ai", ""},
      {"cursor", ""},
      {"h\u00e9te.example", ""},
      {"-x", R"(--host "-x" is not a host id or website)"},
      {"a\tb", R"(--host "a\tb" is not a host id or website)"},
      {std::string("a\x1f" "b"), R"(--host "a\u{1f}b" is not a host id or website)"},
      {"a\x7f", R"(--host "a\u{7f}" is not a host id or website)"},
      {"a\u0085b", "--host \"a\u0085b\" is not a host id or website"},  // C1 codes are refused, shown as they are
      {"a\u009fb", "--host \"a\u009fb\" is not a host id or website"},
      {"a\u00a0b", ""},
  };
  for (const auto& c : cases) {
    const Status checked = check_host_value(c.host);
    // An accepted host is turned into an empty string, so one comparison covers both outcomes and
    // the full message.
    EXPECT_EQ(checked ? std::string() : checked.error().message(), c.error) << c.host;
  }
}

// The first row loses its marker and tag and has its line feed made a blank, which leaves the 10
// bytes of "first line". The blank row is dropped, the 500 letters are cut to 280, and the 20 full
// rows and the short one follow: 1 + 1 + 20 + 1 = 23 items.
TEST(MemContextPrincipal, BulletsWithinSixThousandBytes) {
  daemon_search::SearchRows rows;
  rows.push_back(json{{"text", "- [USER] first\nline"}, {"chunk_id", "c0"}});
  rows.push_back(json{{"text", "\n\n"}, {"chunk_id", "blank"}});
  rows.push_back(json{{"text", std::string(500, 'a')}});
  for (int i = 0; i < 20; ++i) rows.push_back(json{{"text", std::string(280, 'b')}, {"chunk_id", "c" + std::to_string(i + 1)}});
  rows.push_back(json{{"text", "short"}, {"chunk_id", "late"}});

  const json doc = principal_document("principal:circle:c1", rows);
  // 10 + 280 + 20 x 280 + 5 = 5895 bytes: every usable row fits.
  const auto& items = doc["items"];
  ASSERT_EQ(items.size(), 23u);
  EXPECT_EQ(items[0], json::parse(R"({"id":"c0","in_vault":true,"text":"first line"})"));
  EXPECT_EQ(items[1]["id"], nullptr);
  EXPECT_EQ(items[1]["text"], std::string(280, 'a'));
  // The row of 500 letters came without a chunk_id; its null must hold the second place so that
  // later ids do not shift.
  EXPECT_EQ(doc["chunk_ids"][1], nullptr);
  EXPECT_EQ(doc["tier"], "circle");
  EXPECT_EQ(doc["principal"], "principal:circle:c1");
  EXPECT_EQ(doc["bullets"], 23);

  const std::string context = doc["context"];
  EXPECT_TRUE(context.starts_with("\u27e6orv:context v1\u27e7\n"
                                  "What this circle has shared (its own memory, not any one member's):\n"
                                  "- first line\n"));
  // The last row is in the block, right before the closing fence, so the budget was not used up
  // earlier.
  EXPECT_TRUE(context.ends_with("\n- short\n\u27e6/orv:context\u27e7"));
}

TEST(MemContextPrincipal, StopsAtTheRowThatOverflows) {
  daemon_search::SearchRows rows;
  // These 21 texts are exactly 280 characters long, so none is cut and the byte sums are exact.
  for (int i = 0; i < 21; ++i) rows.push_back(json{{"text", std::string(280, 'b')}, {"chunk_id", "c" + std::to_string(i)}});
  rows.push_back(json{{"text", std::string(120, 'c')}, {"chunk_id", "fits-then-overflows"}});
  rows.push_back(json{{"text", std::string(1, 'd')}, {"chunk_id", "late"}});
  // 21 x 280 = 5880; + 120 = 6000 fits; the next byte does not, and
  // nothing after it is tried.
  const json doc = principal_document("principal:circle:c1", rows);
  EXPECT_EQ(doc["bullets"], 22);
  // The last id is that of the row that lands on 6000 exactly, which shows that the limit itself
  // is still allowed.
  EXPECT_EQ(doc["chunk_ids"].back(), "fits-then-overflows");

  rows.erase(rows.end() - 2);  // 5880 + 280 would pass 6000: the short row is not added after it
  // Goes in before the one-byte row. That row would fit, as 5880 + 1 = 5881, so its absence proves
  // that the loop ended at the long row and did not just pass over it.
  rows.insert(rows.end() - 1, json{{"text", std::string(280, 'e')}, {"chunk_id", "too-long"}});
  const json cut = principal_document("principal:circle:c1", rows);
  EXPECT_EQ(cut["bullets"], 21);
  EXPECT_EQ(cut["chunk_ids"].back(), "c20");
}

TEST(MemContextPrincipal, NoUsableRowsGiveAnEmptyBlock) {
  // One row has blank text and the other no text at all; both are dropped without an error, and
  // the context has neither header nor fences.
  const json doc = principal_document("principal:circle:c1", {json{{"text", "  "}}, json{{"id", 3}}});
  EXPECT_EQ(doc, json::parse(R"({"bullets":0,"chunk_ids":[],"context":"","items":[],
      "principal":"principal:circle:c1","tier":"circle"})"));
}

TEST(MemContextPrint, NothingTierWithoutSearch) {
  int searches = 0;
  // Counts its calls, so the test can show that a disclosure of nothing returns before any search
  // in either output form.
  const prompt_select::Search counting = [&](const daemon_search::SearchRequest&) -> Result<daemon_search::SearchRows> {
    ++searches;
    return daemon_search::SearchRows{};
  };
  ContextRequest request;
  request.query = "travel plans";
  request.decision.disclosure.kind = hosts::Disclosure::Kind::Nothing;
  request.decision.reason = "cursor is unsupported";

  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(context(request, counting));
  // The text answer is the same as for a search without hits; the reason appears in the JSON
  // below.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "(no memory matched 'travel plans')\n");

  request.json = true;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(context(request, counting));
  EXPECT_EQ(json::parse(::testing::internal::GetCapturedStdout()),
            json::parse(R"({"bullets":0,"chunk_ids":[],"context":"","items":[],
                "reason":"cursor is unsupported","tier":"nothing"})"));
  EXPECT_EQ(searches, 0);
}

TEST(MemContextPrint, CircleSearchesOnlyThatPrincipal) {
  // Filled by the search function with a copy of the request, so its fields can be checked after
  // the command has returned.
  daemon_search::SearchRequest asked;
  const prompt_select::Search search = [&](const daemon_search::SearchRequest& r) -> Result<daemon_search::SearchRows> {
    asked = r;
    return daemon_search::SearchRows{json{{"text", "The circle meets on Fridays"}, {"chunk_id", "x"}}};
  };
  ContextRequest request;
  request.query = "meetings";
  request.top_k = 5;
  // Set on purpose although the disclosure is a circle: it must not loosen the search, which the
  // checks on the captured request confirm.
  request.all_memory = true;
  request.decision = {.disclosure = {.kind = hosts::Disclosure::Kind::Circle, .name = "c1"}, .reason = "circle"};
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(context(request, search));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\u27e6orv:context v1\u27e7\n"
            "What this circle has shared (its own memory, not any one member's):\n"
            "- The circle meets on Fridays\n"
            "\u27e6/orv:context\u27e7\n");
  // The disclosure holds the bare "c1"; the command adds the prefix.
  EXPECT_EQ(asked.principal, "principal:circle:c1");
  EXPECT_EQ(asked.limit, 5u);
  // Apart from the query, limit, principal and database the request keeps its defaults, so no
  // vault, archive or date option slips into a circle's search.
  EXPECT_FALSE(asked.vault || asked.fast || asked.include_archived || asked.as_of);

  const prompt_select::Search failing = [](const daemon_search::SearchRequest&) -> Result<daemon_search::SearchRows> {
    return fail("No daemon is listening");
  };
  const Status failed = context(request, failing);
  ASSERT_FALSE(failed);
  // Compares the whole chain, so context added around the search's error on its way out would fail
  // here.
  EXPECT_EQ(failed.error().chain(), "No daemon is listening");
}

}  // namespace
}  // namespace orv::cli::mem
