// End-to-end `orv-core mem capture-ide --backfill-projects`: the built
// program in a temporary project that is also its home folder, Claude Code
// transcripts under ~/.claude/projects and a gateway.db made as the gateway
// console makes it, with conversations captured earlier.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/gateway_fixture.h"
#include "support/orv_binary.h"
#include "support/temp_dir.h"

namespace orv::testing {
namespace {
namespace fs = std::filesystem;

// The first six bytes of the SHA-256 as 12 lower-case hex digits. The tests hash the transcript's
// path with it, not its content, to form the conversation id.
std::string sha12(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < 6; ++i) {
    // The high half comes first: the byte 0xa7 becomes "a7".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// The folder goes into the JSON unescaped, so it must hold no quote or backslash. The newline is a
// separate ordinary literal, because a raw string would keep it as a backslash and an n.
std::string cwd_line(const fs::path& folder) {
  return R"({"type":"user","cwd":")" + folder.string() +
         R"(","message":{"role":"user","content":"hi"}})"
         "\n";
}

class BackfillProjects : public ::testing::Test {
 protected:
  void SetUp() override {
    create_gateway_db(gateway_);
    // The projects are rooted at work/a and work/b. A session in work/a/src therefore belongs to
    // proj_a only by lying below its root.
    add_gateway_project(gateway_, "proj_a", "A", (dir_.path() / "work/a").string());
    add_gateway_project(gateway_, "proj_b", "B", (dir_.path() / "work/b").string());
    fs::create_directories(dir_.path() / "work/a/src");
    fs::create_directories(dir_.path() / "work/b");
  }
  // A transcript under ~/.claude/projects and, when `captured`, its
  // conversation in the gateway with `project` (NULL when none).
  void transcript(const std::string& name, const std::string& text, bool captured,
                  const std::string& project = "NULL") {
    const fs::path file = dir_.write(".claude/projects/-work/" + name + ".jsonl", text);
    if (!captured) return;
    // The project is pasted in as SQL, so a caller passes NULL or an id with its own quotes, such
    // as 'proj_a'.
    gateway_exec(gateway_,
                 "INSERT INTO gateway_conversations (id, title, source, project_id) "
                 "VALUES ('ide:claude-code:" +
                     sha12(file.string()) +
                     "', 't', "
                     "'capture:ide:claude-code', " +
                     project + ")");
  }
  RunResult backfill(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args{"mem", "capture-ide", "--backfill-projects"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_orv(args, in_project(dir_.path()));
  }
  // The conversation id of a transcript of transcript().
  std::string conversation(const std::string& name) const {
    // Must build the same path string as transcript() does, since a different spelling would hash
    // to another id.
    return "ide:claude-code:" +
           sha12((dir_.path() / ".claude/projects/-work" / (name + ".jsonl")).string());
  }
  // "id=project" of every conversation, by id.
  std::vector<std::string> projects() const {
    // A conversation without a project shows as "-", so comparing two of these lists reveals a tag
    // added, changed or removed.
    std::vector<std::string> out;
    for (const auto& c : gateway_conversations(gateway_))
      out.push_back(c.id + "=" + c.project_id.value_or("-"));
    return out;
  }

  // Declared before gateway_, whose initializer uses its path; members are initialized in this
  // order.
  TempDir dir_;
  fs::path gateway_ = gateway_db_under(dir_.path());
};

TEST_F(BackfillProjects, TagsFromTheDominantCwdOnceAndDryRunsWriteNothing) {
  const fs::path a = dir_.path() / "work/a/src";
  const fs::path b = dir_.path() / "work/b";
  // One line for b, then two for a: the most frequent folder decides, not the first one seen.
  transcript("mostly-a", cwd_line(b) + cwd_line(a) + cwd_line(a), true);
  // A folder outside both projects and a transcript with no folder at all both end up under
  // no_project, which makes it 2.
  transcript("elsewhere", cwd_line(dir_.path() / "outside"), true);
  transcript("no-cwd",
             R"({"type":"user","message":{"role":"user","content":"hi"}})"
             "\n",
             true);
  // Its folder points to proj_b while the stored tag says proj_a, so a run that overwrote existing
  // tags would show.
  transcript("tagged", cwd_line(b), true, "'proj_a'");
  // Counts as a transcript but has no conversation to match: 5 transcripts, 4 matched. Those 4
  // split into 1 tagged, 1 already tagged and 2 without a project.
  transcript("never-captured", cwd_line(a), false);
  const std::vector<std::string> before = projects();

  RunResult dry = backfill({"--dry-run"});
  EXPECT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(dry.out,
            "[capture-ide backfill DRY RUN] transcripts=5 matched=4 tagged=1 already_tagged=1 "
            "no_project=2\n");
  EXPECT_EQ(projects(), before);

  RunResult real = backfill({"--json"});
  EXPECT_EQ(real.code, 0) << real.err;
  EXPECT_EQ(real.out,
            "{\n  \"transcripts\": 5,\n  \"conversations_matched\": 4,\n  \"tagged\": 1,\n"
            "  \"already_tagged\": 1,\n  \"no_project\": 2\n}\n");
  // The expected rows are the old ones with a single change, so a tag written to any other
  // conversation fails the comparison.
  std::vector<std::string> after = before;
  for (std::string& row : after)
    if (row == conversation("mostly-a") + "=-") row = conversation("mostly-a") + "=proj_a";
  EXPECT_EQ(projects(), after);

  // The conversation tagged by the run before has moved over: tagged falls from 1 to 0 and
  // already_tagged rises from 1 to 2.
  RunResult again = backfill();
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out,
            "[capture-ide backfill] transcripts=5 matched=4 tagged=0 already_tagged=2 "
            "no_project=2\n");
}

TEST_F(BackfillProjects, AMissingGatewayIsAnError) {
  fs::remove(gateway_);
  RunResult r = backfill();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: gateway.db not found at " + gateway_.string())) << r.err;
  // Opening a missing SQLite file can create an empty one, so the failed command must also leave
  // no file behind.
  EXPECT_FALSE(fs::exists(gateway_));
}

}  // namespace
}  // namespace orv::testing
