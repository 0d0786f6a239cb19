// The fill plan: its pure pieces (labels, classification, ordering key, the
// learn-back fact form, the identity patterns), then whole plans against a
// real memory.db, and one through the loopback LLM stand-in.
#include "fill_plan/plan.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "memory/page_id.h"
#include "support/llm_memory_env.h"
#include "support/llm_standin.h"
#include "support/memory_db.h"
#include "util/json_instances.h"

namespace orv::memory::fill_plan {
namespace {

using orv::testing::EnvGuard;

FormField field(std::string id, std::string label = "", std::string name = "",
                std::string placeholder = "", std::string autocomplete = "") {
  FormField f;
  f.id = std::move(id);
  f.label = std::move(label);
  f.name = std::move(name);
  f.placeholder = std::move(placeholder);
  f.autocomplete = std::move(autocomplete);
  return f;
}

// The fallback goes label, placeholder, name, which is not the order of the helper's arguments. In
// the second case a label of two spaces trims to nothing, so the placeholder wins although a name
// is given. Only the name has its "-" and "_" turned into spaces.
TEST(FillLabels, FieldLabelAndNormalisedLabel) {
  EXPECT_EQ(field_label(field("a", " Company: ", "org", "Acme")), "Company:");
  EXPECT_EQ(field_label(field("a", "  ", "org", " Your employer ")), "Your employer");
  EXPECT_EQ(field_label(field("a", "", " first-name_x ", "")), "first name x");
  EXPECT_EQ(field_label(field("a")), "");

  // Punctuation is removed, not replaced by a space, so "E-Mail" becomes one word. "a - b" first
  // leaves two spaces, which the joining reduces to one. Letters outside ASCII are lowered as well
  // and are kept as alphanumeric.
  const std::pair<const char*, const char*> norms[] = {
      {"E-Mail address:", "email address"},
      {"  Company:\t Name  ", "company name"},
      {"Straße Nº 5", "straße nº 5"},
      {"ÉCOLE", "école"},
      {"---", ""},
      {"a - b", "a b"},
  };
  for (const auto& [in, out] : norms) EXPECT_EQ(norm_label(in), out) << in;
}

TEST(FillClassify, AutocompleteTokenThenTextRules) {
  struct Case {
    const char* label;
    const char* name;
    const char* placeholder;
    const char* autocomplete;
    std::optional<FieldKind> kind;
  };
  using K = FieldKind;
  // The order of the rules matters when a text matches several: "Email" with the placeholder
  // "Company" must give email. Some rules need the whole text to match. " Name " alone is a name,
  // but with the name attribute "x" the joined text is "name x" and nothing is found. In the same
  // way "URL" is a url while "url of your blog" is not.
  const Case cases[] = {
      // Every autocomplete token of the table.
      {"", "", "", "tel", K::phone},
      {"", "", "", "tel-national", K::phone},
      {"", "", "", "email", K::email},
      {"", "", "", "name", K::name},
      {"", "", "", "given-name", K::first},
      {"", "", "", "family-name", K::last},
      {"", "", "", "organization", K::org},
      {"", "", "", "organization-title", K::title},
      {"", "", "", "street-address", K::street},
      {"", "", "", "address-line1", K::street},
      {"", "", "", "address-level2", K::city},
      {"", "", "", "address-level1", K::state},
      {"", "", "", "postal-code", K::zip},
      {"", "", "", "country", K::country},
      {"", "", "", "country-name", K::country},
      {"", "", "", "url", K::url},
      // Only the last token counts, in any case; an unknown one falls through.
      {"City", "", "", "shipping street-address", K::street},
      {"City", "", "", "street-address shipping", K::city},
      {"", "", "", " SHIPPING  Postal-Code ", K::zip},
      {"Email address", "", "", "on", K::email},
      {"Email", "", "Company", "", K::email},
      {"Street address", "", "", "", K::street},
      {"", "user_email", "", "", K::email},
      {"Mobile", "", "", "", K::phone},
      {"Given name", "", "", "", K::first},
      {"Surname", "", "", "", K::last},
      {"Your name", "", "", "", K::name},
      {" Name ", "", "", "", K::name},
      {"Name", "x", "", "", std::nullopt},
      {"Contact name please", "", "", "", K::name},
      {"Organisation", "", "", "", K::org},
      {"Role", "", "", "", K::title},
      {"ZIP", "", "", "", K::zip},
      {"Address line 2", "", "", "", K::street},
      {"address", "", "", "", K::street},
      {"Home address here", "", "", "", K::street},
      {"Town", "", "", "", K::city},
      {"Province", "", "", "", K::state},
      {"Country", "", "", "", K::country},
      {"Homepage", "", "", "", K::url},
      {"URL", "", "", "", K::url},
      {"url of your blog", "", "", "", std::nullopt},
      {"Favourite colour", "", "", "", std::nullopt},
      {"", "", "", "", std::nullopt},
  };
  // The rows have no titles, so a failure prints all four inputs to show which row it was.
  for (const Case& c : cases)
    EXPECT_EQ(classify_field(field("f", c.label, c.name, c.placeholder, c.autocomplete)), c.kind)
        << "label '" << c.label << "' name '" << c.name << "' placeholder '" << c.placeholder
        << "' autocomplete '" << c.autocomplete << "'";
}

TEST(FillOrder, ChunkLineKeyAndStableSort) {
  // The piece read is the one between the last two colons, so "a.md:4a:h" gives 0 because "4a" is
  // not wholly a number, and a leading space spoils " 5" too. The two long numbers are the edge of
  // a signed 64-bit integer: 9223372036854775807 still fits, one more overflows and gives 0.
  const std::pair<const char*, std::int64_t> keys[] = {
      {"scan:/a.md:42:h", 42}, {"MEMORY.md:42:0a1b2c3d", 42}, {"MEMORY.md", 0},
      {"7:x", 7},              {"a.md:4a:h", 0},              {"a:-3:b", -3},
      {"a:+5:b", 5},           {":", 0},                      {"a:: b", 0},
      {"a: 5:b", 0},           {"a:-:b", 0},                  {"a:9223372036854775808:b", 0},
      {"a:9223372036854775807:b", 9223372036854775807},
  };
  for (const auto& [id, key] : keys) EXPECT_EQ(chunk_line_key(id), key) << id;

  // Two hits share the key 5. They must keep the order they came in, which a sort that is not
  // stable would not promise.
  std::vector<SearchResult> hits(3);
  hits[0].chunk_id = "p:5:first";
  hits[1].chunk_id = "p:9:h";
  hits[2].chunk_id = "p:5:second";
  sort_by_line_key(hits);
  EXPECT_EQ(hits[0].chunk_id, "p:9:h");
  EXPECT_EQ(hits[1].chunk_id, "p:5:first");
  EXPECT_EQ(hits[2].chunk_id, "p:5:second");
}

TEST(FillLearnBack, FactForm) {
  using Fact = std::optional<std::pair<std::string, std::string>>;
  // The refused texts each break one part of the form: a lower-case "form", a plain hyphen in
  // place of the long dash, no colon after the label, a label that normalises to nothing ("---"),
  // and a value of blanks only.
  const std::pair<const char*, Fact> cases[] = {
      {"- [PREF] Form answer on signup \u2014 Company: Acme", Fact{{"Company", "Acme"}}},
      {"Form answer on signup \u2014 Company:  Acme Corp  ", Fact{{"Company", "Acme Corp"}}},
      {"* [PREF] Form answer on a page \u2014 Work e-mail: a@b.co", Fact{{"Work e-mail", "a@b.co"}}},
      {"- - [Misc] Form answer on x \u2014 City: Paris", Fact{{"City", "Paris"}}},
      // The first " — " ends the page, the first ": " after it ends the label.
      {"Form answer on a \u2014 b \u2014 Time: 10:30: late", Fact{{"b \u2014 Time", "10:30: late"}}},
      {"form answer on x \u2014 City: Paris", std::nullopt},
      {"Form answer on x - City: Paris", std::nullopt},
      {"Form answer on x \u2014 City Paris", std::nullopt},
      {"Form answer on x \u2014 ---: Paris", std::nullopt},
      {"Form answer on x \u2014 City:   ", std::nullopt},
      {"The user likes tea", std::nullopt},
  };
  for (const auto& [text, fact] : cases) EXPECT_EQ(learn_back_fact(text), fact) << text;
}

TEST(FillIdentity, PatternCandidates) {
  using K = FieldKind;
  struct Case {
    K kind;
    const char* text;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {K::first, "My name is Jane Doe.", "Jane"},
      {K::last, "My name is Jane Doe.", "Doe"},
      {K::name, "My name is Jane Doe.", "Jane Doe"},
      {K::first, "my name is Jane.", "Jane"},
      {K::last, "my name is Jane.", std::nullopt},
      {K::name, "my name is jane doe and more", "jane doe and"},
      {K::name, "The user's full name is Ada Lovelace", "Ada Lovelace"},
      {K::org, "I work at Acme Corp.", "Acme Corp"},
      {K::org, "Ada is founder of Foo & Co...", "Foo & Co"},
      {K::email, "Reach me at jane.doe+x@mail.example.org please", "jane.doe+x@mail.example.org"},
      {K::phone, "Call +1 (555) 123-4567 any time", "+1 (555) 123-4567"},
      {K::url, "Blog: https://jane.example/posts) and more", "https://jane.example/posts"},
      {K::street, "My home address is 12 Main St, Springfield, CA 94000-1234", "12 Main St"},
      {K::city, "My home address is 12 Main St, Springfield, CA 94000-1234", "Springfield"},
      {K::state, "My home address is 12 Main St, Springfield, CA 94000-1234", "CA"},
      {K::zip, "My home address is 12 Main St, Springfield, CA 94000-1234", "94000-1234"},
      {K::country, "My home address is 12 Main St, Springfield, CA 94000-1234", "United States"},
      {K::country, "I live in France", std::nullopt},
      {K::title, "My job title is Engineer", std::nullopt},
      {K::email, "no address here", std::nullopt},
  };
  // FieldKind is a scoped enum with no stream operator, so it is cast to int for the failure
  // message.
  for (const Case& c : cases)
    EXPECT_EQ(identity_candidate(c.kind, c.text), c.value) << static_cast<int>(c.kind) << " " << c.text;
}

// memory.db with no search runtime (keyword leg only), no brand stack, no
// LLM provider, and an identity cache emptied around each test.
class FillPlanTest : public orv::testing::MemoryDbTest {
 protected:
  // The variables are cleared first, so that settings of the shell that runs the tests cannot
  // change which passes run or how the memory search works.
  void SetUp() override {
    for (const char* name : {"ORT_DYLIB_PATH", "ORV_WORKER_SOCKET_SEARCH", "ORV_MEMORY_TOP_K",
                             "ORV_STACK", "ORV_FILL_PROVIDER"})
      env_.set(name, nullptr);
    // A fatal failure inside the base SetUp returns only from that function. The macro makes this
    // one stop too, instead of going on without a database.
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    forget_identity_memories();
  }
  // A list cached here would stay good for 600 seconds and could answer a later test in the same
  // process with this test's person.
  void TearDown() override { forget_identity_memories(); }

  // A chunk stamped with `url`'s page and host when it is given, or with the
  // host alone for a site fact of another page.
  void chunk(const std::string& id, const std::string& text, const std::string& source_url = "",
             const std::string& source_host = "", const std::string& created = "2024-01-01 00:00:00") {
    // An empty string becomes SQL NULL, so a chunk without a page or host is stored as unstamped.
    // The values are spliced into the statement as they are, so ids and texts given here must not
    // contain a single quote. source_url takes a page key, not a full address.
    auto q = [](const std::string& s) { return s.empty() ? std::string("NULL") : "'" + s + "'"; };
    // Path, line numbers and hash are the same for each row. What orders the facts is the number
    // inside the id, which the tests choose.
    orv::testing::exec(*db_,
                       "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, "
                       "source_url, source_host, created_at) VALUES ('" +
                           id + "', 'MEMORY.md', 1, 1, '" + text + "', 'h', 'm', " + q(source_url) +
                           ", " + q(source_host) + ", '" + created + "')");
  }

  // Uses EXPECT because ASSERT needs a function that returns void. After a failure the caller gets
  // a default answer, with ok false and no proposals, so its own checks still run without reading
  // a missing value.
  FillPlanAnswer run(FillRequest request) {
    auto answer = plan(*db_, request);
    EXPECT_TRUE(answer) << answer.error().message();
    return answer ? *answer : FillPlanAnswer{};
  }

  // The LLM pass is off unless a test asks for it, so a field left open by the earlier passes
  // simply has no proposal.
  static FillRequest request(std::vector<FormField> fields, bool no_llm = true) {
    FillRequest r;
    r.url = kUrl;
    r.form_fields = std::move(fields);
    r.no_llm = no_llm;
    return r;
  }

  static constexpr const char* kUrl = "https://www.example.com/signup?utm_source=x";
  // Chunks are stamped with this key and the answer is compared with it, so the tests need not
  // spell out how an address is reduced to a page. The result is dereferenced unchecked, so kUrl
  // must stay an address that has a page id.
  const page_id::PageId page_ = *page_id::page_id_for_url(kUrl);
  EnvGuard env_;
};

// An address that is not http(s) is an answer with ok false and a note, not an error; run would
// report an error as a test failure.
TEST_F(FillPlanTest, NotAWebPageAndAnEmptyForm) {
  FillRequest r = request({field("a", "Company")});
  r.url = "ftp://example.com/file";
  const FillPlanAnswer off = run(r);
  EXPECT_FALSE(off.ok);
  EXPECT_EQ(off.page_key, "");
  EXPECT_EQ(off.host, "");
  EXPECT_TRUE(off.proposals.empty());
  EXPECT_EQ(off.llm_note, "not an http(s) page");

  // No fields and the LLM pass allowed: nothing runs, nothing is asked.
  const FillPlanAnswer empty = run(request({}, /*no_llm=*/false));
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(empty.page_key, page_.page_key);
  EXPECT_EQ(empty.host, "example.com");
  EXPECT_TRUE(empty.proposals.empty());
  EXPECT_EQ(empty.asked_llm, 0u);
  EXPECT_FALSE(empty.llm_note);
}

TEST_F(FillPlanTest, LearnBackPageBeforeSiteAndNeverSensitive) {
  // This site fact is newer than the page's own, yet the page must win: "Acme" at 0.95, not
  // "Globex" at 0.7.
  chunk("site:1:h", "- Form answer on pricing \u2014 Company: Globex", "example.com/pricing",
        "example.com", "2025-01-01 00:00:00");
  chunk("page:1:h", "- [PREF] Form answer on signup \u2014 Company: Acme", page_.page_key,
        "example.com");
  // A fact for "Card number" exists on this very page, so the missing proposal for that field
  // shows that screening, not a lack of memory, keeps it out.
  chunk("page:2:h", "- Form answer on signup \u2014 Card number: 4111", page_.page_key,
        "example.com");
  // Stamped with the host alone, so it can match as a site fact but never as a page fact.
  chunk("site:2:h", "- Form answer on pricing \u2014 Team size: 12", "", "example.com");
  chunk("other:1:h", "- Form answer on x \u2014 Team size: 99", "other.org/x", "other.org");

  // The label matches the "Company" fact; the password type alone has to exclude the field.
  FormField secret = field("pw", "Company");
  secret.type = "password";
  FormField size = field("size", "Team size");
  size.options = {"1-10", "12"};
  const FillPlanAnswer a = run(request({field("co", "Company:"), field("co2", "", "company"),
                                        secret, field("card", "Card number"), size,
                                        field("none", "Favourite colour")}));
  // Six fields give three proposals, in request order. "Company:" and the bare name "company"
  // normalise to the same label, so one fact fills both fields. The password, the card number and
  // the colour, for which no fact exists, are left out rather than given empty values.
  ASSERT_EQ(a.proposals.size(), 3u);
  EXPECT_EQ(a.proposals[0], (FieldProposal{"co", "Acme", 0.95, "page", "page:1:h", std::nullopt}));
  EXPECT_EQ(a.proposals[1], (FieldProposal{"co2", "Acme", 0.95, "page", "page:1:h", std::nullopt}));
  EXPECT_EQ(a.proposals[2], (FieldProposal{"size", "12", 0.7, "site", "site:2:h", std::nullopt}));
  EXPECT_EQ(a.asked_llm, 0u);
}

TEST_F(FillPlanTest, LearnBackTakesTheLargerLineKeyAndAMatchingOption) {
  // The newer fact has the smaller key; the key decides.
  chunk("f:/a.md:3:h", "Form answer on signup \u2014 State: NY", page_.page_key, "example.com",
        "2025-06-01 00:00:00");
  chunk("f:/a.md:9:h", "Form answer on signup \u2014 State: California", page_.page_key,
        "example.com", "2020-01-01 00:00:00");
  FormField free = field("st", "State");
  FormField select = field("sel", "State");
  // The fact with key 9 says "California", which is not an option here, so the search goes on to
  // key 3 and its "NY". That equals "ny" without regard to case, and the value proposed keeps the
  // spelling of the fact, not of the option.
  select.options = {" ca ", "ny"};
  const FillPlanAnswer a = run(request({free, select}));
  ASSERT_EQ(a.proposals.size(), 2u);
  EXPECT_EQ(a.proposals[0].value, "California");
  EXPECT_EQ(a.proposals[0].source_id, "f:/a.md:9:h");
  EXPECT_EQ(a.proposals[1].value, "NY");
  EXPECT_EQ(a.proposals[1].source_id, "f:/a.md:3:h");
}

TEST_F(FillPlanTest, OnlyTheFirstSixtyFillableFieldsArePlanned) {
  chunk("page:1:h", "- Form answer on signup \u2014 Company: Acme", page_.page_key, "example.com");
  FormField secret = field("pw", "Company");
  secret.type = "hidden";
  std::vector<FormField> fields = {secret};
  // With the hidden field in front, 62 fields are sent. The last one planned must be f60: had the
  // hidden field used up one of the 60 places, it would be f59.
  for (int i = 1; i <= 61; ++i) fields.push_back(field("f" + std::to_string(i), {"Company"}));
  const FillPlanAnswer a = run(request(fields));
  ASSERT_EQ(a.proposals.size(), 60u);
  EXPECT_EQ(a.proposals.front().id, "f1");
  EXPECT_EQ(a.proposals.back().id, "f60");
}

TEST_F(FillPlanTest, IdentityPass) {
  // The line feed is part of the stored text. The expected source below has a space in its place,
  // since identity memories are kept on one line.
  chunk("id:1:a", "My name is Jane Doe.\nI work at Acme Corp.");
  chunk("id:2:b", "My home address is 12 Main St, Springfield, ca 94000");
  FormField state = field("state", "State");
  state.options = {"CA", "NY"};
  FormField org = field("org", "Company");
  org.options = {"CA", "NY"};  // "Acme Corp" is not among them: refused, not replaced
  const FillPlanAnswer a = run(request({field("first", "First name"), field("last", "Last name"),
                                        field("full", "Full name"), field("employer", "Employer"),
                                        state, org, field("title", "Job title")}));
  const std::string jane = "My name is Jane Doe. I work at Acme Corp.";
  // Seven fields give five proposals. The company select refuses "Acme Corp", and a job title
  // never has an identity candidate. The state keeps the memory's "ca" although the option reads
  // "CA".
  ASSERT_EQ(a.proposals.size(), 5u);
  EXPECT_EQ(a.proposals[0], (FieldProposal{"first", "Jane", 0.9, "memory", "id:1:a", jane}));
  EXPECT_EQ(a.proposals[1], (FieldProposal{"last", "Doe", 0.9, "memory", "id:1:a", jane}));
  EXPECT_EQ(a.proposals[2], (FieldProposal{"full", "Jane Doe", 0.9, "memory", "id:1:a", jane}));
  EXPECT_EQ(a.proposals[3].id, "employer");
  EXPECT_EQ(a.proposals[3].value, "Acme Corp");
  EXPECT_EQ(a.proposals[4].id, "state");
  EXPECT_EQ(a.proposals[4].value, "ca");
  EXPECT_EQ(a.proposals[4].source_id, "id:2:b");
}

TEST_F(FillPlanTest, IdentitySourceIsCutAt140Characters) {
  // 21 characters of one byte, then characters of two.
  std::string kept = "My name is Jane Doe. ";
  // 21 + 119 makes exactly 140 characters but 259 bytes. A cut counted in bytes would end in the
  // middle of a two-byte character, after 59 whole ones.
  for (int i = 0; i < 119; ++i) kept += "\u00e9";
  chunk("id:1:a", kept + "\u00e9\u00e9 tail");
  const FillPlanAnswer a = run(request({field("n", "Full name")}));
  ASSERT_EQ(a.proposals.size(), 1u);
  EXPECT_EQ(a.proposals[0].source, kept);
}

TEST_F(FillPlanTest, LearnBackOnlySkipsIdentityAndTheCacheHoldsTheList) {
  chunk("id:1:a", "My name is Jane Doe.");
  FillRequest r = request({field("n", "Full name")});
  // The memory could fill the field, as the second run shows, so the empty result comes from the
  // flag alone.
  r.learn_back_only = true;
  EXPECT_TRUE(run(r).proposals.empty());

  r.learn_back_only = false;
  ASSERT_EQ(run(r).proposals.size(), 1u);
  // The list stays cached once read, whatever memory says since.
  orv::testing::exec(*db_, "UPDATE memory_chunks SET text = 'nothing' WHERE id = 'id:1:a'");
  EXPECT_EQ(run(r).proposals.size(), 1u);
  // With the cache dropped, the next run searches again and finds only the changed text, which
  // holds no name.
  forget_identity_memories();
  EXPECT_TRUE(run(r).proposals.empty());
}

TEST_F(FillPlanTest, BrandStackReadsNoFacts) {
  chunk("page:1:h", "- Form answer on signup \u2014 Company: Acme", page_.page_key, "example.com");
  // The spaces around the word check that the setting is trimmed before it is compared. The fact
  // would otherwise fill this field, as in the tests above.
  env_.set("ORV_STACK", " brand ");
  EXPECT_TRUE(run(request({field("co", "Company")})).proposals.empty());
}

TEST_F(FillPlanTest, FactReadFailureIsAnError) {
  orv::testing::exec(*db_, "DROP TABLE memory_chunks");
  // Calls plan directly, because run would count the expected error as a failure.
  EXPECT_FALSE(plan(*db_, request({field("co", "Company")})));
}

// The whole plan with the stand-in as the LLM: the earlier passes fill what
// they can and the pass is asked about the rest only.
class FillPlanLlmTest : public FillPlanTest {
 protected:
  void SetUp() override {
    for (const char* name : {"ANTHROPIC_API_KEY", "GROQ_API_KEY", "GEMINI_API_KEY",
                             "GOOGLE_API_KEY", "OPENAI_API_KEY"})
      env_.set(name, nullptr);
    ASSERT_NO_FATAL_FAILURE(FillPlanTest::SetUp());
    orv::testing::use_llm_standin(env_, standin_, dir_.path());
  }
  orv::testing::LlmStandin standin_;
};

TEST_F(FillPlanLlmTest, TextAreaGetsADraftAfterTheEarlierPasses) {
  chunk("page:1:h", "- Form answer on signup \u2014 Team size: 12", page_.page_key, "example.com");
  chunk("id:1:a", "My name is Jane Doe.");
  // The reply has words before its array and an entry for "co", which the page fact has already
  // filled. The array must still be found and the extra entry ignored, so "Team size" keeps its
  // earlier value.
  standin_.queue(orv::testing::anthropic_text(
      R"(Here: [{"id":"bio","value":"Jane builds things at Acme.","confidence":0.6,"memory":"M1"},)"
      R"({"id":"co","value":"Other"}])"));
  FormField bio = field("bio", "About you");
  bio.multiline = true;
  const FillPlanAnswer a =
      run(request({field("co", "Team size"), field("n", "Full name"), bio}, /*no_llm=*/false));
  EXPECT_EQ(a.asked_llm, 1u);
  EXPECT_FALSE(a.llm_note);
  ASSERT_EQ(a.proposals.size(), 3u);
  EXPECT_EQ(a.proposals[0].kind, "page");
  EXPECT_EQ(a.proposals[1].kind, "memory");
  // "M1" in the reply stands for the first memory shown to the model and is turned back into its
  // chunk id and text. The confidence is the reply's own, and the multi-line field makes the kind
  // "draft".
  EXPECT_EQ(a.proposals[2],
            (FieldProposal{"bio", "Jane builds things at Acme.", 0.6, "draft", "id:1:a",
                           "My name is Jane Doe."}));
  ASSERT_EQ(standin_.requests().size(), 1u);
}

}  // namespace
}  // namespace orv::memory::fill_plan
