// skill update of a real fork against a loopback catalogue, merged by the
// real `git merge-file` (and by stand-in gits that fail, hang or record how
// they were started): the up-to-date case, clean merges, conflicts, the
// per-file outcomes, the record rewrite and the refusals.
#include "skill_commands/update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/core_db.h"
#include "support/live_process.h"
#include "support/scoped_env.h"
#include "support/skills_http_standin.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::skill_commands {
namespace {

namespace fs = std::filesystem;
using orv::testing::read_file;
using orv::testing::SkillsHttpStandin;

const std::string kOldSha(64, 'a');
// 16 distinct characters and 48 more make 64, the length of the old digest. The change after the
// sixteenth shows in the report that the cut falls exactly there.
const std::string kNewSha = "0123456789abcdef" + std::string(48, 'b');

class SkillUpdate : public orv::testing::CoreDbTest {
 protected:
  // The base set-up has to succeed first, since the database and folder used below come from it.
  // Emptying intent_mappings lets the tests read any later row as the work of the sync.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    orv::testing::exec(*db_, "DELETE FROM intent_mappings");
    for (const auto& [name, value] : http_.env()) env_.set(name, value.c_str());
    // TMPDIR gets a folder of its own, so an empty tmp() after a run proves that the merge folder
    // was removed.
    fs::create_directories(tmp());
    env_.set("TMPDIR", tmp().c_str());
    record_text_ = nlohmann::json{{"forked_at", "2026-01-01T00:00:00+00:00"},
                                  {"skill_name", "cat"},
                                  {"upstream_id", "orv.cat"},
                                  {"upstream_sha_at_fork", kOldSha}}
                       .dump(2);
    dir_.write("skills/forks/cat/.fork.json", record_text_);
    index(kNewSha);
  }
  fs::path tmp() const { return dir_.path() / "tmp"; }
  fs::path fork() const { return dir_.path() / "skills/forks/cat"; }
  // Serves a single entry, orv.cat, with the given digest. Passing kOldSha, which the record
  // holds, gives the up-to-date case. The repository, ref and folder named here must match those
  // in upstream().
  void index(const std::string& sha) {
    http_.serve_index(R"({"entries":[{"id":"orv.cat","sha256":")" + sha + R"(","source":{"url":")" +
                      http_.repo_url("o/r") + R"(","ref":"v2","path_in_repo":"cat"}}]})");
  }
  void local(const std::string& file, const std::string& text) { dir_.write(fork() / file, text); }
  void base(const std::string& file, const std::string& text) { dir_.write(fork() / ".fork-base" / file, text); }
  // Uses the repository, ref and folder that index() names; under any other path the fetch would
  // fail and the file would count as gone upstream.
  void upstream(const std::string& file, const std::string& text) { http_.serve_raw("o/r", "v2", "cat/" + file, text); }
  Status run(std::string& out, const MergeOptions& merge = {}) {
    return update_fork(*db_, dir_.path() / "skills", "cat", buffer_sink(out), merge);
  }
  nlohmann::json record() const { return nlohmann::json::parse(read_file(fork() / ".fork.json")); }
  // A stand-in git: a shell script written to the test folder.
  std::string script(const std::string& name, const std::string& body) const {
    const fs::path path = dir_.write("bin/" + name, "#!/bin/sh\n" + body);
    // The script is started by its path, so it needs the execute bit.
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }
  SkillsHttpStandin http_;
  orv::testing::EnvGuard env_;
  // The record exactly as SetUp wrote it: tests compare against it to show that a run left the
  // file alone, or write it back to start over.
  std::string record_text_;
};

// Common ancestor of the clean merge. The line "two" stays unchanged on both sides and keeps the
// edits to "one" and "three" apart.
constexpr const char* kBase = "---\nname: cat\n---\none\ntwo\nthree\n";
// Both digests cut to 16 characters: the old one is all "a", the new one its distinct first part.
const std::string kUpdateHead = "Update available: " + std::string(16, 'a') + " → 0123456789abcdef\n";

TEST_F(SkillUpdate, AnUnchangedDigestChangesAndFetchesNothing) {
  index(kOldSha);
  local("SKILL.md", "local edit");
  std::string out;
  ASSERT_TRUE(run(out)) << out;
  EXPECT_EQ(out, "Already up to date (sha " + std::string(16, 'a') + ")\n");
  EXPECT_EQ(read_file(fork() / ".fork.json"), record_text_);
  EXPECT_EQ(read_file(fork() / "SKILL.md"), "local edit");
  // No request for the raw file shows that the run ended at the digest comparison and not later
  // with a failed fetch.
  EXPECT_EQ(http_.hits(SkillsHttpStandin::raw_path("o/r", "v2", "cat/SKILL.md")), 0u);
}

TEST_F(SkillUpdate, CleanMergeMovesTheRecordAndSyncs) {
  local("SKILL.md", "---\nname: cat\n---\nONE\ntwo\nthree\n");
  base("SKILL.md", kBase);
  // Upstream adds a trigger line and changes "three", while the local file changes only "one".
  // None of the edits overlap, so the merged text must hold all three.
  const std::string up = "---\nname: cat\ntrigger_phrases: [pet the cat]\n---\none\ntwo\nTHREE\n";
  upstream("SKILL.md", up);
  upstream("actions.json", "{}");
  std::string out;
  ASSERT_TRUE(run(out)) << out;
  EXPECT_TRUE(out.starts_with(kUpdateHead +
                              "\n  ✓ SKILL.md (merged cleanly)\n  ✓ actions.json (added from upstream)\n"
                              "skill sync — "))
      << out;
  EXPECT_EQ(read_file(fork() / "SKILL.md"), "---\nname: cat\ntrigger_phrases: [pet the cat]\n---\nONE\ntwo\nTHREE\n");
  // The baseline must equal the upstream text, not the merged one; with the merged text the local
  // ONE would no longer count as a local change next time.
  EXPECT_EQ(read_file(fork() / ".fork-base/SKILL.md"), up);
  EXPECT_EQ(read_file(fork() / "actions.json"), "{}");
  EXPECT_EQ(read_file(fork() / ".fork-base/actions.json"), "{}");
  // The phrase occurs only in the upstream text, so this row proves that the sync ran after the
  // merged file was written.
  EXPECT_EQ(orv::testing::one(*db_, "SELECT count(*) FROM intent_mappings WHERE keyword = 'pet the cat'"), "1");

  const nlohmann::json r = record();
  // Parsing and dumping again gives the same bytes only if the file was written with a two-space
  // indent and nothing after it.
  EXPECT_EQ(read_file(fork() / ".fork.json"), r.dump(2));
  EXPECT_EQ(r["upstream_sha_at_fork"], kNewSha);
  EXPECT_EQ(r["forked_at"], "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(r["skill_name"], "cat");
  // The time carries a numeric offset like forked_at, not a "Z".
  EXPECT_TRUE(r["last_updated_at"].get<std::string>().ends_with("+00:00"));
  EXPECT_TRUE(fs::is_empty(tmp()));
}

TEST_F(SkillUpdate, ConflictsKeepTenCharacterMarkersAndSkipTheSync) {
  // Five unchanged lines between the first and the last edit keep them far enough apart for git to
  // count two conflict blocks instead of one.
  const std::string middle = "\ntwo\nfour\nfive\nsix\nseven\n";
  local("SKILL.md", "---\nname: cat\n---\nmine" + middle + "mine too\n");
  base("SKILL.md", "---\nname: cat\n---\none" + middle + "three\n");
  upstream("SKILL.md", "---\nname: cat\ntrigger_phrases: [pet the cat]\n---\ntheirs" + middle + "theirs too\n");
  // Base 0, local 1 and upstream 2 on the file's only line: both sides changed it differently,
  // which makes one block.
  local("actions.json", "{\"a\":1}\n");
  base("actions.json", "{\"a\":0}\n");
  upstream("actions.json", "{\"a\":2}\n");
  std::string out;
  ASSERT_TRUE(run(out)) << out;
  EXPECT_EQ(out, kUpdateHead +
                     "\n  ✓ SKILL.md (2 conflict block(s) — review and resolve)\n"
                     "  ✓ actions.json (1 conflict block(s) — review and resolve)\n"
                     "\n⚠ 2 file(s) with conflicts: SKILL.md, actions.json\n"
                     "  Search for `<<<<<<<<<<` markers, resolve, then re-run sync if frontmatter changed.\n");
  const std::string merged = read_file(fork() / "SKILL.md");
  EXPECT_NE(merged.find("<<<<<<<<<< "), std::string::npos) << merged;
  EXPECT_NE(merged.find("\n==========\n"), std::string::npos) << merged;
  EXPECT_NE(merged.find(">>>>>>>>>> "), std::string::npos) << merged;
  // Ten characters were found above and eleven in a row must not occur, so the marker length is
  // exactly ten.
  EXPECT_EQ(merged.find("<<<<<<<<<<<"), std::string::npos) << merged;
  // The upstream text does carry a trigger phrase, so zero rows means that the sync was skipped,
  // not that it had nothing to add.
  EXPECT_EQ(orv::testing::one(*db_, "SELECT count(*) FROM intent_mappings"), "0");
  // Record and baseline move on despite the conflicts, as these two checks show.
  EXPECT_EQ(record()["upstream_sha_at_fork"], kNewSha);
  EXPECT_EQ(read_file(fork() / ".fork-base/actions.json"), "{\"a\":2}\n");
}

// Seven of the eight combinations of upstream, local and baseline; the eighth, with all three
// present, is the real merge that the other tests cover.
TEST_F(SkillUpdate, EachFileOutcomeByWhatExists) {
  // The texts are single letters, L for local, B for baseline and U for upstream, so local_after
  // tells at once which side won.
  struct Case {
    const char* name;
    bool up, has_local, has_base;
    std::string report;  // after the head line
    std::string local_after;  // "" : missing
  };
  // Warnings are written at once and so stand before the blank line, whereas the outcome lines in
  // the table follow it.
  const std::string warn_removed = "  ⚠ SKILL.md removed upstream — local copy kept\n";
  const std::string warn_deleted = "  ⚠ SKILL.md deleted locally — kept removed\n";
  const std::vector<Case> cases = {
      {"gone upstream", false, true, true, warn_removed + "\n", "L"},
      {"gone upstream, no base", false, true, false, warn_removed + "\n", "L"},
      {"gone both", false, false, true, warn_deleted + "\n", ""},
      {"nothing anywhere", false, false, false, "\n", ""},
      {"deleted locally", true, false, true, warn_deleted + "\n", ""},
      {"new upstream", true, false, false, "\n  ✓ SKILL.md (added from upstream)\n", "U"},
      {"no baseline", true, true, false, "\n  ✓ SKILL.md (no baseline — adopted upstream)\n", "U"},
  };
  for (const Case& c : cases) {
    // Undoes the previous case. The record matters most: that run moved it to the new digest, and
    // without the old one back this run would stop as up to date.
    fs::remove(fork() / "SKILL.md");
    fs::remove_all(fork() / ".fork-base");
    dir_.write("skills/forks/cat/.fork.json", record_text_);
    if (c.up)
      upstream("SKILL.md", "U");
    else
      http_.fail(SkillsHttpStandin::raw_path("o/r", "v2", "cat/SKILL.md"), 404);
    if (c.has_local) local("SKILL.md", "L");
    if (c.has_base) base("SKILL.md", "B");
    std::string out;
    ASSERT_TRUE(run(out)) << c.name << ": " << out;
    // actions.json is absent upstream and on disk here: it adds nothing.
    EXPECT_TRUE(out.starts_with(kUpdateHead + c.report)) << c.name << ": " << out;
    EXPECT_EQ(read_file(fork() / "SKILL.md"), c.local_after) << c.name;
    // The digest moves in each of the seven cases, even when the fetch failed and no file was
    // written.
    EXPECT_EQ(record()["upstream_sha_at_fork"], kNewSha) << c.name;
  }
}

TEST_F(SkillUpdate, RefusalsLeaveTheRecordAlone) {
  struct Case {
    std::string record;  // "" keeps the fixture's
    std::string index;   // "" keeps the fixture's
    std::string message;
  };
  // Holds url and ref but no path_in_repo, so the run gets as far as the last of the source
  // checks.
  const std::string src = R"(,"source":{"url":"u","ref":"r"})";
  // `entry` is spliced in right after the id, so it must be empty or begin with a comma to leave
  // valid JSON.
  const auto idx = [](const std::string& entry) { return R"({"entries":[{"id":"orv.cat")" + entry + "}]}"; };
  // Down the index cases each entry has what the earlier checks ask for and lacks the next member.
  // The digest "n" differs from the record's; with equal digests the run would end before the
  // source is looked at.
  const std::vector<Case> cases = {
      {R"({"upstream_id":7,"upstream_sha_at_fork":"a"})", "", ".fork.json missing upstream_id"},
      {R"({"upstream_id":"orv.cat"})", "", ".fork.json missing upstream_sha_at_fork"},
      {R"([1])", "", ".fork.json missing upstream_id"},
      {R"({"upstream_id":"orv.dog","upstream_sha_at_fork":"a"})", "", "upstream_id 'orv.dog' no longer in catalog"},
      {"", R"({"entries":5})", "catalog index missing entries"},
      {"", idx(""), "entry missing sha256"},
      {"", idx(R"(,"sha256":"n")"), "entry missing source"},
      {"", idx(R"(,"sha256":"n","source":{})"), "source.url missing"},
      {"", idx(R"(,"sha256":"n","source":{"url":"u"})"), "source.ref missing"},
      {"", idx(R"(,"sha256":"n")" + src), "source.path_in_repo missing"},
  };
  for (const Case& c : cases) {
    const std::string text = c.record.empty() ? record_text_ : c.record;
    // Record and index are both set anew for each case, as the one before may have replaced
    // either.
    dir_.write("skills/forks/cat/.fork.json", text);
    if (!c.index.empty())
      http_.serve_index(c.index);
    else
      index(kNewSha);
    std::string out;
    const Status s = run(out);
    ASSERT_FALSE(s) << c.message;
    EXPECT_EQ(s.error().chain(), c.message);
    EXPECT_EQ(read_file(fork() / ".fork.json"), text) << c.message;
  }

  std::string out;
  Status s = update_fork(*db_, dir_.path() / "skills", "dog", buffer_sink(out));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().chain(), "no fork found at " + (dir_.path() / "skills/forks/dog").string());
  // The fork folder stays and only its record goes, which separates this refusal from the missing
  // fork above.
  fs::remove(fork() / ".fork.json");
  s = run(out);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().chain(), ".fork.json missing — not an orv fork");
}

TEST_F(SkillUpdate, GitRunsPrivatelyWithoutConfigHooksOrInput) {
  local("SKILL.md", "L\n");
  base("SKILL.md", "B\n");
  upstream("SKILL.md", "U\n");
  const fs::path log = dir_.path() / "git.log";
  // Records its arguments, the upstream file's folder and mode, the config
  // switch and what standard input holds, then merges cleanly.
  const std::string git = script("git", "log=" + log.string() +
                                            "\nfor a in \"$@\"; do echo \"arg $a\" >> $log; done\n"
                                            "for a in \"$@\"; do last=$a; done\n"
                                            "echo \"dir $(dirname \"$last\")\" >> $log\n"
                                            "echo \"mode $(stat -c %a \"$(dirname \"$last\")\")\" >> $log\n"
                                            "echo \"up $(cat \"$last\")\" >> $log\n"
                                            "echo \"nosystem $GIT_CONFIG_NOSYSTEM\" >> $log\n"
                                            "echo \"stdin $(cat | wc -c)\" >> $log\n"
                                            "printf 'merged\\n'\n");
  std::string out;
  ASSERT_TRUE(run(out, MergeOptions{.git = git})) << out;
  const std::string text = read_file(log);
  // The upstream file is git's last argument, so the last "arg " in the log starts its line.
  // Adding 4 skips that prefix and the length stops at the line's end: "arg /t/upstream" gives
  // "/t/upstream".
  const std::string up_path = text.substr(text.rfind("arg ") + 4, text.find('\n', text.rfind("arg ")) - text.rfind("arg ") - 4);
  EXPECT_TRUE(text.starts_with("arg -c\narg core.fsmonitor=false\narg -c\narg core.hooksPath=/dev/null\n"
                               "arg merge-file\narg -p\narg --marker-size=10\narg " +
                               (fork() / "SKILL.md").string() + "\narg " + (fork() / ".fork-base/SKILL.md").string() +
                               "\n"))
      << text;
  EXPECT_TRUE(fs::path(up_path).parent_path().filename().string().starts_with("ld4-merge-")) << up_path;
  // The merge folder lies directly in tmp(), so TMPDIR was followed.
  EXPECT_EQ(fs::path(up_path).parent_path().parent_path(), tmp());
  // The script saw a folder open to its owner only, the upstream text in the last file, the system
  // config switched off, and zero bytes on standard input.
  EXPECT_NE(text.find("\nmode 700\nup U\nnosystem 1\nstdin 0\n"), std::string::npos) << text;
  // What the script printed has become the local file, so the result comes from standard output
  // and not from an edit in place.
  EXPECT_EQ(read_file(fork() / "SKILL.md"), "merged\n");
  EXPECT_TRUE(fs::is_empty(tmp()));
}

TEST_F(SkillUpdate, GitFailuresEndTheUpdateBeforeTheRecordMoves) {
  local("SKILL.md", "L\n");
  base("SKILL.md", "B\n");
  upstream("SKILL.md", "U\n");
  struct Case {
    const char* body;
    const char* message;
  };
  // 128 is the first code past the accepted range, 255 is how git's -1 arrives, and the kill ends
  // the script by a signal instead of an exit code.
  for (const Case c : {Case{"exit 255\n", "git merge-file unexpected exit on SKILL.md"},
                       Case{"exit 128\n", "git merge-file unexpected exit on SKILL.md"},
                       Case{"kill -9 $$\n", "git merge-file unexpected exit on SKILL.md"}}) {
    std::string out;
    const Status s = run(out, MergeOptions{.git = script("git", c.body)});
    ASSERT_FALSE(s) << c.body;
    EXPECT_EQ(s.error().chain(), c.message) << c.body;
    // The scripts print nothing, so an output written before the status check would have left this
    // file empty.
    EXPECT_EQ(read_file(fork() / "SKILL.md"), "L\n");
    EXPECT_EQ(read_file(fork() / ".fork.json"), record_text_);
    EXPECT_TRUE(fs::is_empty(tmp())) << c.body;
  }
  std::string out;
  // The path holds a slash, so it is not looked up on PATH, and the start itself fails. Only the
  // beginning of the message is compared, as the cause behind it is not fixed by this test.
  const Status s = run(out, MergeOptions{.git = (dir_.path() / "bin/no-such-git").string()});
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().chain().starts_with("git merge-file failed to spawn: ")) << s.error().chain();
}

TEST_F(SkillUpdate, AHangingGitIsKilledAtTheLimitWithWhatItStarted) {
  local("SKILL.md", "L\n");
  base("SKILL.md", "B\n");
  upstream("SKILL.md", "U\n");
  const fs::path pids = dir_.path() / "pids";
  // The script starts a sleep in the background, notes its own process id and the sleep's, then
  // waits. Killing the shell alone would leave the sleep running, so the second id shows whether
  // the whole group was ended.
  const std::string git = script("git", "sleep 300 &\necho $$ $! > " + pids.string() + "\nwait\n");
  // Checks the default limit by its value, as waiting it out would take a minute.
  EXPECT_EQ(MergeOptions{}.time_limit, std::chrono::seconds(60));
  const auto started = std::chrono::steady_clock::now();
  std::string out;
  const Status s = run(out, MergeOptions{.git = git, .time_limit = std::chrono::seconds(1)});
  // 20 seconds lie far above the limit of 1 and far below the sleep of 300: a slow machine passes,
  // a run that waits for the script does not.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().chain(), "git merge-file timed out after 1s on SKILL.md");
  // Both start at zero and a failed read leaves zero, so the check below stops the test if the
  // script never wrote its ids.
  std::uint32_t shell = 0, sleeper = 0;
  std::istringstream(read_file(pids)) >> shell >> sleeper;
  ASSERT_NE(sleeper, 0u);
  // A killed process can linger for a moment, so each gets up to five seconds to disappear.
  EXPECT_TRUE(orv::testing::gone_within(shell, std::chrono::seconds(5)));
  EXPECT_TRUE(orv::testing::gone_within(sleeper, std::chrono::seconds(5)));
  EXPECT_EQ(read_file(fork() / "SKILL.md"), "L\n");
  EXPECT_TRUE(fs::is_empty(tmp()));
}

}  // namespace
}  // namespace orv::skill_commands
