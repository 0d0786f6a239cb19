// The strip of removed lines and the safe rewrite, on real files and links
// in a temporary folder.
#include "cli/mem/memory_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace orv::cli::mem {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

TEST(WithoutSourceLines, DropsRemovedLinesOnly) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> removed;
    std::optional<std::string_view> snippet;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"a line held by a removed text goes",
       "# Imported\n- keep this line\n- likes rye bread\n",
       {"likes rye bread"},
       std::nullopt,
       "# Imported\n- keep this line\n"},
      {"content under 6 bytes stays whatever it holds",
       "- - tiny5\n- likes rye bread\n",
       {"tiny5 likes rye bread"},
       std::nullopt,
       "- - tiny5\n"},
      {"six bytes of content is enough",
       "- sixsix\n- other line here\n",
       {"sixsix"},
       std::nullopt,
       "- other line here\n"},
      {"the snippet drops the whole line",
       "  - prefers green tea daily\n- other line\n",
       {},
       "green tea",
       "- other line\n"},
      {"CRLF endings come back as LF",
       "first line\r\nlikes rye bread\r\nlast line",
       {"likes rye bread"},
       std::nullopt,
       "first line\nlast line\n"},
      {"nothing dropped leaves the text alone",
       "a line\r\nanother\r\n",
       {"unrelated text"},
       std::nullopt,
       std::nullopt},
      {"every line dropped leaves one line end",
       "likes rye bread\n",
       {"likes rye bread"},
       std::nullopt,
       "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(without_source_lines(c.text, c.removed, c.snippet), c.expected);
  }
}

class MemoryFiles : public ::testing::Test {
 protected:
  fs::path ws() const { return tmp_.path() / "ws"; }
  fs::path write(const std::string& rel, std::string_view text) const {
    return tmp_.write(fs::path("ws") / rel, text);
  }
  TempDir tmp_;
};

TEST_F(MemoryFiles, StripRewritesOnlyMemoryFilesAndCountsThem) {
  write("memory/imports/a.md", "- keep me please\n- likes rye bread\n");
  write("memory/imports/b.md", "- nothing to drop here\n");
  write("notes/c.md", "- likes rye bread\n");
  const std::vector<memory::RemovedChunk> removed = {
      {"memory/imports/a.md", "likes rye bread"},
      {"memory/imports/b.md", "likes rye bread"},
      {"notes/c.md", "likes rye bread"},
      {"scan:/elsewhere/d.md", "likes rye bread"},
      {"memory/imports/gone.md", "likes rye bread"},
  };
  auto n = strip_source_lines(removed, std::nullopt, ws());
  ASSERT_TRUE(n) << n.error().chain();
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(read_file(ws() / "memory/imports/a.md"), "- keep me please\n");
  EXPECT_EQ(read_file(ws() / "memory/imports/b.md"), "- nothing to drop here\n");
  EXPECT_EQ(read_file(ws() / "notes/c.md"), "- likes rye bread\n");
  EXPECT_FALSE(fs::exists(ws() / "memory/imports/gone.md"));
}

TEST_F(MemoryFiles, KeysThatLeaveTheWorkspaceAreRefusedAndNamed) {
  write("memory/in.md", "- likes rye bread\n");
  const fs::path outside = tmp_.write("outside/secret.md", "- likes rye bread\n");
  fs::create_directories(ws() / "memory/linked");
  fs::create_symlink(outside, ws() / "memory/linked/out.md");
  fs::create_symlink(tmp_.path() / "outside", ws() / "memory/dir");
  for (const char* key :
       {"memory/../../outside/secret.md", "memory/linked/out.md", "memory/dir/secret.md"}) {
    SCOPED_TRACE(key);
    auto n = strip_source_lines(std::vector<memory::RemovedChunk>{{key, "likes rye bread"}},
                                std::nullopt, ws());
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().message(), std::string("could not rewrite ") + key);
    EXPECT_NE(n.error().chain().find("not a path inside the workspace"), std::string::npos)
        << n.error().chain();
  }
  EXPECT_EQ(read_file(outside), "- likes rye bread\n");
  EXPECT_FALSE(resolve_memory_file(ws(), (ws() / "memory/in.md").string()));
}

TEST_F(MemoryFiles, ALinkInsideTheWorkspaceRewritesTheFileItLeadsTo) {
  const fs::path real = write("memory/real.md", "- likes rye bread\n- stays here\n");
  fs::create_symlink(real, ws() / "memory/alias.md");
  auto resolved = resolve_memory_file(ws(), "memory/alias.md");
  ASSERT_TRUE(resolved) << resolved.error().chain();
  EXPECT_EQ(*resolved, fs::weakly_canonical(real));
  auto n =
      strip_source_lines(std::vector<memory::RemovedChunk>{{"memory/alias.md", "likes rye bread"}},
                         std::nullopt, ws());
  ASSERT_TRUE(n) << n.error().chain();
  EXPECT_TRUE(fs::is_symlink(ws() / "memory/alias.md"));
  EXPECT_EQ(read_file(real), "- stays here\n");
}

void append(const fs::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::app | std::ios::binary);
  out << text;
}

TEST_F(MemoryFiles, AnAppendBetweenTheReadAndTheRenameIsKept) {
  const fs::path file = write("memory/log.md", "- likes rye bread\n- first\n");
  int calls = 0;
  auto outcome = rewrite_memory_file(file, [&](std::string_view current) {
    // Another writer appends right after this read.
    if (++calls == 1) append(file, "- appended meanwhile\n");
    return without_source_lines(current, std::vector<std::string>{"likes rye bread"}, std::nullopt);
  });
  ASSERT_TRUE(outcome) << outcome.error().chain();
  EXPECT_EQ(*outcome, RewriteOutcome::Rewritten);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(read_file(file), "- first\n- appended meanwhile\n");
}

TEST_F(MemoryFiles, AFileThatKeepsChangingIsNotRewritten) {
  const fs::path file = write("memory/busy.md", "- likes rye bread\n");
  auto outcome =
      rewrite_memory_file(file, [&](std::string_view current) -> std::optional<std::string> {
        append(file, "- more\n");
        return std::string(current.substr(0, 1));
      });
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), file.string() + " changed while it was being rewritten");
  EXPECT_EQ(read_file(file), "- likes rye bread\n- more\n- more\n");
  EXPECT_EQ(tmp_.listing().size(), 3u) << "no temporary file is left";  // ws, ws/memory, the file
}

}  // namespace
}  // namespace orv::cli::mem
