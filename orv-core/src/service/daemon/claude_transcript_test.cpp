// The Claude Code transcript lookup over real folders, files, links and
// pipes under a temporary home folder.
#include "daemon/claude_transcript.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "daemon/flush_body.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using orv::testing::EnvGuard;
using orv::testing::TempDir;

TEST(ClaudeProjectFolderName, SeparatorsColonsUnderscoresAndDotsBecomeHyphens) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/me/proj.x", "-home-me-proj-x"},
      {"/home/me/my_app", "-home-me-my-app"},
      {"C:\\Users\\me\\my_app.v2", "C--Users-me-my-app-v2"},
      {"/work/my app+1 (copy)", "-work-my app+1 (copy)"},
      {"/work/caf\xc3\xa9", "-work-caf\xc3\xa9"},
      {"/work/bad\xff", "-work-bad\xef\xbf\xbd"},
  };
  for (const auto& [root, name] : cases) EXPECT_EQ(claude_project_folder_name(root), name) << root;
}

// A home folder with the Claude Code folder of the project "/work/my_app.v2".
struct Home {
  TempDir dir;
  EnvGuard env;
  fs::path project = dir.path() / ".claude/projects/-work-my-app-v2";
  Home() {
    env.set("HOME", dir.path().c_str());
    env.set("DEBUG", nullptr);
    fs::create_directories(project);
  }
};

enum class Kind { file, folder, link_inside, link_outside, pipe, foreign };

struct Entry {
  std::string name;  // relative to the project folder
  Kind kind;
  minutes age;  // how long ago it was last changed
};

void make(const Home& home, const Entry& e) {
  const fs::path path = home.project / e.name;
  fs::create_directories(path.parent_path());
  const auto when = fs::file_time_type::clock::now() - e.age;
  switch (e.kind) {
    case Kind::file:
    case Kind::foreign:
      home.dir.write(path.lexically_relative(home.dir.path()), "{}\n");
      if (e.kind == Kind::foreign) {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
      }
      break;
    case Kind::folder:
      fs::create_directories(path);
      break;
    case Kind::pipe:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      break;
    case Kind::link_inside:
    case Kind::link_outside: {
      // The target is the newest file of all, so a link that passed would win.
      const fs::path target = e.kind == Kind::link_inside
                                  ? home.project / ("target-of-" + e.name + ".txt")
                                  : home.dir.path() / "elsewhere" / "session.jsonl";
      home.dir.write(target.lexically_relative(home.dir.path()), "{}\n");
      fs::last_write_time(target, when);
      fs::create_symlink(target, path);
      return;
    }
  }
  fs::last_write_time(path, when);
}

TEST(FindClaudeTranscript, OnlyThisUsersRegularJsonlFilesCountAndTheNewestWins) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"the newest of three",
       {{"a.jsonl", Kind::file, 180min},
        {"b.jsonl", Kind::file, 60min},
        {"c.jsonl", Kind::file, 120min}},
       "b.jsonl"},
      {"the extension is exact and case matters",
       {{"notes.JSONL", Kind::file, 1min},
        {"session.jsonl.bak", Kind::file, 1min},
        {"jsonl", Kind::file, 1min},
        {".jsonl", Kind::file, 1min},
        {"x.json", Kind::file, 1min},
        {"kept.jsonl", Kind::file, 120min}},
       "kept.jsonl"},
      {"a subfolder is not searched",
       {{"sub/old.jsonl", Kind::file, 1min}, {"top.jsonl", Kind::file, 120min}},
       "top.jsonl"},
      {"a folder named like a transcript",
       {{"dir.jsonl", Kind::folder, 1min}, {"top.jsonl", Kind::file, 120min}},
       "top.jsonl"},
      {"a link to a file beside it",
       {{"link.jsonl", Kind::link_inside, 1min}, {"real.jsonl", Kind::file, 120min}},
       "real.jsonl"},
      {"a link out of the transcript folders",
       {{"link.jsonl", Kind::link_outside, 1min}, {"real.jsonl", Kind::file, 120min}},
       "real.jsonl"},
      {"a pipe", {{"p.jsonl", Kind::pipe, 1min}, {"real.jsonl", Kind::file, 120min}}, "real.jsonl"},
      {"nothing that passes",
       {{"notes.txt", Kind::file, 1min}, {"l.jsonl", Kind::link_inside, 1min}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    for (const auto& e : c.entries) ASSERT_NO_FATAL_FAILURE(make(home, e));
    const auto found = find_claude_transcript("/work/my_app.v2");
    EXPECT_EQ(found, c.found ? std::optional(home.project / *c.found) : std::nullopt);
  }

  // Another user's file: only a superuser can make one.
  if (::geteuid() == 0) {
    Home home;
    make(home, {"foreign.jsonl", Kind::foreign, 1min});
    make(home, {"mine.jsonl", Kind::file, 120min});
    EXPECT_EQ(find_claude_transcript("/work/my_app.v2"), home.project / "mine.jsonl");
  }
}

TEST(FindClaudeTranscript, EqualTimesGoToTheFirstListed) {
  Home home;
  const auto when = fs::file_time_type::clock::now() - 10min;
  for (const char* name : {"a.jsonl", "b.jsonl", "c.jsonl", "d.jsonl"}) {
    make(home, {name, Kind::file, 0min});
    fs::last_write_time(home.project / name, when);
  }
  const fs::path first = fs::directory_iterator(home.project)->path();
  EXPECT_EQ(find_claude_transcript("/work/my_app.v2"), first);
}

TEST(FindClaudeTranscript, ALinkedProjectFolderLeadsNowhere) {
  Home home;
  fs::remove(home.project);
  home.dir.write("elsewhere/s.jsonl", "{}\n");
  fs::create_directory_symlink(home.dir.path() / "elsewhere", home.project);
  EXPECT_EQ(find_claude_transcript("/work/my_app.v2"), std::nullopt);
}

TEST(FindClaudeTranscript, NoHomeOrNoFolderGivesNothingAndOnlyAMissingFolderIsToldUnderDebug) {
  Home home;
  home.env.set("DEBUG", "");
  const fs::path missing = home.dir.path() / ".claude/projects/-work-other";

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(find_claude_transcript("/work/other"), std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[qo daemon] no Claude Code project dir: " + missing.string() + "\n");

  make(home, {"notes.txt", Kind::file, 1min});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(find_claude_transcript("/work/my_app.v2"), std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  home.env.set("DEBUG", nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(find_claude_transcript("/work/other"), std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  make(home, {"s.jsonl", Kind::file, 1min});
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    home.env.set("HOME", value);
    EXPECT_EQ(find_claude_transcript("/work/my_app.v2"), std::nullopt);
  }
}

TEST(FindClaudeTranscript, IsTheFlushBodysFinder) {
  Home home;
  const fs::path transcript = home.dir.write(".claude/projects/-work-my app/s.jsonl", "{}\n");
  home.dir.write(".claude/projects/-work-my-app/t.jsonl", "{}\n");
  EXPECT_EQ(memory_flush_backend("/work/my app").find_claude_code("/work/my app"), transcript);
}

}  // namespace
}  // namespace orv::daemon
