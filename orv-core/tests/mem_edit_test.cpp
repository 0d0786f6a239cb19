// `mem edit` through the built orv-core with a scripted editor (a small sh
// script named by VISUAL or EDITOR) in a temporary project: the applied
// edit, the dry run, no change, a rendering that changed meanwhile, a failing
// editor, a long edit under a short process watchdog, and the working copy
// (its name, mode and a path holding a single quote).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::in_project;
using testing::one;
using testing::read_file;
using testing::run_orv;
using testing::RunOptions;
using testing::RunResult;

class MemEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(ws());
    fs::create_directories(tmp());
    green_ = pin("likes green tea", "Preferences");
    fridays_ = pin("ships on fridays", "Notes");
  }

  fs::path root() const { return project_.path(); }
  fs::path ws() const { return root() / ".orv" / "workspace"; }
  // The temporary folder of the runs (TMPDIR), inside the test's own.
  fs::path tmp() const { return root() / tmp_name_; }

  RunOptions options(const std::string& editor_var, const std::string& editor) const {
    RunOptions o = in_project(root());
    o.env.emplace_back("VISUAL", std::nullopt);
    o.env.emplace_back("EDITOR", std::nullopt);
    o.env.emplace_back(editor_var, editor);
    o.env.emplace_back("TMPDIR", tmp().string());
    for (const auto& extra : extra_env_) o.env.push_back(extra);
    return o;
  }
  RunResult edit(const std::string& editor, std::vector<std::string> extra = {},
                 const std::string& editor_var = "VISUAL") {
    std::vector<std::string> args = {"mem", "edit"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_orv(args, options(editor_var, editor));
  }
  std::string pin(const std::string& text, const std::string& section) {
    RunResult r = run_orv({"mem", "pin", "--text", text, "--section", section}, in_project(root()));
    EXPECT_EQ(r.code, 0) << r.err;
    const auto from = r.out.find("pin-");
    return from == std::string::npos ? std::string() : r.out.substr(from, r.out.find(' ', from) - from);
  }
  std::string render() {
    RunResult r = run_orv({"mem", "render"}, in_project(root()));
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  }
  std::string pins() {
    auto db = db::Database::new_memory((root() / "memory.db").string());
    return db ? one(**db, "SELECT group_concat(path || '=' || text, ';') FROM "
                          "(SELECT * FROM memory_chunks WHERE pinned = 1 ORDER BY path, text)")
              : db.error().chain();
  }
  // An editor script: `body` runs with the working copy as $1.
  std::string script(const std::string& name, const std::string& body) {
    return project_.write("bin/" + name, "#!/bin/sh\n" + body + "\n").string();
  }
  void make_executable(const std::string& path) { fs::permissions(path, fs::perms::owner_all); }
  // An editor that replaces the working copy with `text`.
  std::string replacing_editor(const std::string& text) {
    const fs::path edited = project_.write("edited.md", text);
    const std::string path = script("replace.sh", "cp '" + edited.string() + "' \"$1\"");
    make_executable(path);
    return path;
  }
  // The current rendering with the three edits: the Preferences pin gone,
  // the Notes pin moved under Preferences, a new bullet under Notes.
  std::string three_edits() {
    std::string text = render();
    auto cut = [&](const std::string& from, const std::string& to) {
      const auto at = text.find(from);
      EXPECT_NE(at, std::string::npos) << from << " in\n" << text;
      if (at != std::string::npos) text.replace(at, from.size(), to);
    };
    cut("## Preferences\n- likes green tea\n", "## Preferences\n- ships on fridays\n");
    cut("## Notes\n- ships on fridays\n", "## Notes\n- uses sqlite everywhere\n");
    return text;
  }
  std::vector<std::string> tmp_listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp())) names.push_back(e.path().filename().string());
    return names;
  }

  testing::TempDir project_;
  std::string tmp_name_ = "tmp";
  std::vector<std::pair<std::string, std::optional<std::string>>> extra_env_;
  std::string green_;
  std::string fridays_;
};

TEST_F(MemEdit, AppliesAddRemoveAndMoveAndRefreshesTheSnapshot) {
  const std::string editor = replacing_editor(three_edits());
  const RunResult r = edit(editor);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "[mem edit] 1 pinned · 1 removed · 1 moved\n");
  EXPECT_EQ(pins(), "pinned:notes=uses sqlite everywhere;pinned:preferences=ships on fridays");
  const std::string md = read_file(ws() / "MEMORY.md");
  EXPECT_NE(md.find("## Preferences\n- ships on fridays\n"), std::string::npos) << md;
  EXPECT_NE(md.find("## Notes\n- uses sqlite everywhere\n"), std::string::npos) << md;
  EXPECT_TRUE(tmp_listing().empty());
}

TEST_F(MemEdit, DryRunPrintsTheOperationsAndChangesNothing) {
  const std::string before = pins();
  const RunResult r = edit(replacing_editor(three_edits()), {"--dry-run"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Move { id: \"" + fridays_ + "\", text: \"ships on fridays\", to_section: \"Preferences\" }\n"
                   "Add { section: \"Notes\", text: \"uses sqlite everywhere\" }\n"
                   "Remove { id: \"" + green_ + "\", text: \"likes green tea\" }\n"
                   "[mem edit] 3 op(s) — dry run, nothing applied\n");
  EXPECT_EQ(pins(), before);
  EXPECT_FALSE(fs::exists(ws() / "MEMORY.md"));
}

TEST_F(MemEdit, AnUnchangedSaveChangesNothing) {
  for (const std::string var : {"VISUAL", "EDITOR"}) {
    const RunResult r = edit("true", {}, var);
    EXPECT_EQ(r.code, 0) << var << r.err;
    EXPECT_EQ(r.out, "[mem edit] no changes\n") << var;
  }
  EXPECT_TRUE(tmp_listing().empty());
}

TEST_F(MemEdit, APinMadeDuringTheEditKeepsTheTextInAConflictCopy) {
  const std::string text = three_edits();
  const fs::path edited = project_.write("edited.md", text);
  const std::string editor = script("pin_meanwhile.sh", "'" + testing::orv_core_binary().string() +
                                                            "' mem pin --text 'a fact arriving meanwhile' >/dev/null"
                                                            " && cp '" + edited.string() + "' \"$1\"");
  make_executable(editor);
  const RunResult r = edit(editor);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Error: the render changed while you were editing — nothing applied.\nYour text is saved at "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(".\nRe-run `orv-core mem edit` and re-apply it against the current content.\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(pins(), "pinned:notes=a fact arriving meanwhile;pinned:notes=ships on fridays;"
                    "pinned:preferences=likes green tea");

  const std::vector<std::string> left = tmp_listing();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with("orv-mem-edit-conflict")) << left[0];
  const fs::path conflict = tmp() / left[0];
  EXPECT_NE(r.err.find("saved at " + conflict.string() + ".\n"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(conflict), text);
  struct stat st {};
  ASSERT_EQ(::stat(conflict.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(MemEdit, AFailingEditorAppliesNothing) {
  const std::string before = pins();
  const RunResult failed = edit("false");
  EXPECT_EQ(failed.code, 1);
  EXPECT_NE(failed.err.find("Error: editor exited with exit code: 1 — nothing applied\n"), std::string::npos)
      << failed.err;
  EXPECT_EQ(pins(), before);
  EXPECT_TRUE(tmp_listing().empty());
}

TEST_F(MemEdit, AnEditLongerThanTheProcessWatchdogIsStillApplied) {
  const fs::path edited = project_.write("edited.md", three_edits());
  const std::string editor = script("slow.sh", "sleep 4 && cp '" + edited.string() + "' \"$1\"");
  make_executable(editor);
  extra_env_.emplace_back("ORV_PROCESS_TIMEOUT_SECS", "2");
  const RunResult r = edit(editor);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "[mem edit] 1 pinned · 1 removed · 1 moved\n");
}

TEST_F(MemEdit, TheWorkingCopyReachesTheEditorWholeAndPrivate) {
  tmp_name_ = "it's tmp";
  fs::create_directories(tmp());
  const fs::path seen = root() / "seen.txt";
  const std::string editor = script("record.sh", "printf '%s\\n' \"$1\" > '" + seen.string() +
                                                     "' && stat -c %a \"$1\" >> '" + seen.string() + "'");
  make_executable(editor);
  const RunResult r = edit(editor);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "[mem edit] no changes\n");
  const std::string record = read_file(seen);
  const std::string prefix = (tmp() / "orv-mem-edit-").string();
  EXPECT_TRUE(record.starts_with(prefix)) << record;
  EXPECT_NE(record.find(".md\n600\n"), std::string::npos) << record;
  EXPECT_TRUE(tmp_listing().empty());
}

}  // namespace
}  // namespace orv
