// The pieces of `mem edit` around the editor: which editor runs, how its
// path reaches it through a real sh, the summary line, and the private
// working copies.
#include "cli/mem/edit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "memory_render/edit_ops.h"
#include "process/spawn.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::cli::mem {
namespace {

namespace fs = std::filesystem;
using orv::testing::ScopedEnv;
using orv::testing::TempDir;

// Checks the parts of the edit command that need neither a database nor a person at an editor. The
// argument vector is run through a real sh, with printf standing in for the editor, so quoting is
// judged by what the program receives. The copy test works on real files in a temporary folder.
TEST(MemEditEditor, VisualThenEditorThenVi) {
  // A null pointer means the variable is unset, while "" means set but empty; the two differ,
  // because an empty VISUAL still wins over EDITOR "ed".
  struct Case {
    const char* visual;
    const char* editor;
    std::string chosen;
  };
  const std::vector<Case> cases = {
      {"nano -w", "ed", "nano -w"}, {"", "ed", ""}, {nullptr, "ed", "ed"}, {nullptr, "", ""}, {nullptr, nullptr, "vi"},
  };
  for (const Case& c : cases) {
    ScopedEnv visual("VISUAL", c.visual);
    ScopedEnv editor("EDITOR", c.editor);
    EXPECT_EQ(chosen_editor(), c.chosen) << (c.visual ? c.visual : "(unset)") << " / " << (c.editor ? c.editor : "(unset)");
  }
}

TEST(MemEditEditor, ThePathReachesTheEditorAsOneArgument) {
  for (const std::string path : {"/tmp/plain.md", "/tmp/it's here.md", "/tmp/$(touch x) `y` \"q\".md"}) {
    process::SpawnOptions options;
    // The format has two slots for one argument, so an intact path prints as the path and a bare
    // "|". A path split at its space would put its second piece after the bar.
    options.argv = editor_argv("printf '%s|%s'", path);
    options.out = process::Stdio::pipe;
    auto ran = process::run(options);
    ASSERT_TRUE(ran) << ran.error().chain();
    EXPECT_EQ(ran->out, path + "|") << path;
  }
  // The editor text stays shell text: options and pipelines work.
  process::SpawnOptions options;
  options.argv = editor_argv("printf '<%s>' x", "/tmp/f.md");
  options.out = process::Stdio::pipe;
  auto ran = process::run(options);
  ASSERT_TRUE(ran);
  // printf repeats its format for each argument, so "x" from the editor text comes first and the
  // file last.
  EXPECT_EQ(ran->out, "<x></tmp/f.md>");
}

TEST(MemEditSummary, NamesTheCountsThatAreNotZeroInOrder) {
  using memory::render::EditCounts;
  EXPECT_EQ(edit_summary(EditCounts{}), "");
  EXPECT_EQ(edit_summary(EditCounts{.added = 2}), "2 pinned");
  EXPECT_EQ(edit_summary(EditCounts{.rejected = 1}), "1 marked wrong");
  EXPECT_EQ(edit_summary(EditCounts{.added = 1, .removed = 1, .rejected = 3, .moved = 1}),
            "1 pinned · 1 removed · 3 marked wrong · 1 moved");
  EXPECT_EQ(edit_summary(EditCounts{.removed = 4, .moved = 2}), "4 removed · 2 moved");
}

TEST(MemEditCopy, EachCopyIsANewPrivateFile) {
  TempDir dir;
  auto first = create_private_copy(dir.path(), "orv-mem-edit-1", "text one");
  // The same stem is used twice on purpose: only the drawn part of the name can keep the copies
  // apart.
  auto second = create_private_copy(dir.path(), "orv-mem-edit-1", "text two");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->parent_path(), dir.path());
  EXPECT_TRUE(first->filename().string().starts_with("orv-mem-edit-1-"));
  EXPECT_EQ(first->extension(), ".md");
  EXPECT_EQ(orv::testing::read_file(*first), "text one");
  EXPECT_EQ(orv::testing::read_file(*second), "text two");
  struct stat st {};
  ASSERT_EQ(::stat(first->c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions, which must be read and write for
  // the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A missing folder makes the creation itself fail, so the error begins with "create" and not
  // "write".
  const auto missing = create_private_copy(dir.path() / "no-such-folder", "orv-mem-edit-3", "x");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("create "), std::string::npos);
}

}  // namespace
}  // namespace orv::cli::mem
