/*
 * Runs the path check and the in-place vetting of hook events on real files and links in temporary
 * folders. One temporary folder plays the home folder and is passed in explicitly, so the cases do
 * not depend on $HOME. The path tests call transcript_refusal and look mostly at whether it gave a
 * reason; the vetting test also captures standard error and compares both the log line and what is
 * left of the JSON.
 */
#include "memory_flush/transcript_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/temp_dir.h"

namespace orv::memory_flush {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;

// Makes the parent folders, then an empty file, then stretches it. The file must exist before
// resize_file, which changes a file but does not create one. The path is returned so that a call
// can initialize a variable.
fs::path sized_file(const fs::path& path, std::uintmax_t bytes) {
  fs::create_directories(path.parent_path());
  {
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fclose(f);
  }
  fs::resize_file(path, bytes);  // sparse: the size is what counts
  return path;
}

TEST(TranscriptCheck, AcceptsOnlyRegularFilesBelowTheKnownFolders) {
  TempDir home;
  TempDir elsewhere;
  const fs::path good = home.write(".claude/projects/-work-p/s.jsonl", "{}\n");
  const fs::path cursor = home.write(".cursor/projects/p/agent-transcripts/a.txt", "x");
  const fs::path outside = home.write("notes/s.jsonl", "x");
  const fs::path foreign = elsewhere.write("secret.txt", "x");
  const fs::path link = home.path() / ".claude/projects/-work-p/link.jsonl";
  // The link sits in an accepted folder but is refused for being a link, before its target
  // matters.
  fs::create_symlink(foreign, link);
  // A folder inside the known one that leads out of it.
  fs::create_directory_symlink(elsewhere.path(), home.path() / ".claude/projects/escape");
  // Large files pass: only their end is read.
  const fs::path large = sized_file(home.path() / ".claude/projects/p/big.jsonl", 64ull << 20);
  const fs::path codex = home.write(".codex/sessions/s.jsonl", "x");
  const fs::path gemini = home.write(".gemini/tmp/s.json", "x");

  struct Case {
    fs::path path;
    bool accepted;
  };
  // The `escape/secret.txt` case passes every lstat test, since its last component is a regular
  // file of this user; only the canonical path, which lies in `elsewhere`, gets it refused. The
  // folder cases fail as not regular files, and the relative path fails before any look-up.
  const Case cases[] = {
      {good, true},
      {cursor, true},
      {large, true},
      {codex, false},
      {gemini, false},
      {outside, false},
      {foreign, false},
      {link, false},
      {home.path() / ".claude/projects/escape/secret.txt", false},
      {home.path() / ".claude/projects/-work-p", false},  // a folder
      {home.path() / ".claude/projects/-work-p/missing.jsonl", false},
      {home.path() / ".claude/projects/-work-p/../../notes/s.jsonl", false},
      {fs::path(".claude/projects/-work-p/s.jsonl"), false},  // relative
      {home.path() / ".claude/projects", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    // Compares acceptance alone, so a case does not pin which of the reasons was given.
    EXPECT_EQ(!transcript_refusal(c.path, home.path()).has_value(), c.accepted);
  }
  // Even the file accepted above is refused when there is no home folder to measure it against.
  EXPECT_TRUE(transcript_refusal(good, fs::path()).has_value());
  // The file system would see only the text before the NUL: the good file.
  for (const std::string& tail : {std::string("\0/../x", 6), std::string("\n"), std::string("\x1f")})
    EXPECT_EQ(transcript_refusal(fs::path(good.native() + tail), home.path()),
              std::optional<std::string_view>("path contains a control character"))
        << tail.size();
}

// The project's own folder of transcripts: its files are read, nothing
// below it or linked from it, and only when the caller names the folder.
TEST(TranscriptCheck, TheProjectsOwnFolderAdmitsItsFilesOnly) {
  TempDir home;
  TempDir project;
  TempDir elsewhere;
  // Only a path so far; the write below creates the folder, which the symbolic link made later
  // also needs.
  const fs::path own = project.path() / ".orv/run";
  const fs::path posted = project.write(".orv/run/api-flush-1.jsonl", "{}\n");
  const fs::path deeper = project.write(".orv/run/sub/s.jsonl", "{}\n");
  const fs::path foreign = elsewhere.write("secret.txt", "x");
  fs::create_symlink(foreign, own / "link.jsonl");
  EXPECT_EQ(transcript_refusal(posted, home.path(), own), std::nullopt);
  // The same file without the third argument: the default empty `own_folder` adds no folder, so
  // the project's file counts as outside.
  EXPECT_TRUE(transcript_refusal(posted, home.path()).has_value());
  // Refused because its parent is `.orv/run/sub`, while the own folder admits direct children
  // only.
  EXPECT_TRUE(transcript_refusal(deeper, home.path(), own).has_value());
  // The link's parent is the right folder, but the link test comes before any folder is compared.
  EXPECT_TRUE(transcript_refusal(own / "link.jsonl", home.path(), own).has_value());
  EXPECT_TRUE(transcript_refusal(foreign, home.path(), own).has_value());
}

TEST(TranscriptCheck, VettingDropsARefusedPathWithOneLineAndKeepsTheRest) {
  TempDir home;
  const fs::path good = home.write(".claude/projects/p/s.jsonl", "{}\n");

  json kept = {{"transcript_path", good.string()}, {"session_id", "s1"}};
  ::testing::internal::CaptureStderr();
  // False means nothing was erased, so an accepted path leaves both the event and standard error
  // untouched.
  EXPECT_FALSE(vet_hook_transcript(kept, home.path()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(kept["transcript_path"], good.string());

  json refused = {{"transcript_path", "/etc/passwd"}, {"session_id", "s1"}};
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(vet_hook_transcript(refused, home.path()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[qo daemon] dropped transcript_path \"/etc/passwd\": outside the assistants' "
            "transcript folders\n");
  EXPECT_EQ(refused, (json{{"session_id", "s1"}}));

  json not_text = {{"transcript_path", 7}};
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(vet_hook_transcript(not_text, home.path()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[qo daemon] dropped transcript_path \"7\": not a string\n");
  // Erasing the last key leaves an empty object, not null, so the event is still an object to its
  // readers.
  EXPECT_EQ(not_text, json::object());

  json none = {{"session_id", "s1"}};
  EXPECT_FALSE(vet_hook_transcript(none, home.path()));
  json list = json::array({"transcript_path"});
  // An array holding the key's name as an element is not an event with that key; vetting returns
  // before it calls `find`.
  EXPECT_FALSE(vet_hook_transcript(list, home.path()));
}

}  // namespace
}  // namespace orv::memory_flush
