/*
 * Exercises the workspace file tools and their path guard against a real temporary folder tree.
 * The fixture points ORV_PROJECT_PATH at a project folder with a sibling outside it, so the tools
 * find their root the way they do in a running server. Most cases check the answer or error text
 * and then look at the disk, since a refused call must also leave files and folders as they were.
 * Expected paths are built from the canonical root, because that is the form the tools report.
 */
#include "mcp_server/workspace_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"
#include "util/json_instances.h"

namespace orv::mcp_server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orv::testing::EnvGuard;
using orv::testing::read_file;
using orv::testing::TempDir;
using orv::testing::tree_snapshot;
using namespace std::string_literals;

// A project root named by ORV_PROJECT_PATH, with a few files, and a folder
// beside it that the tools must never reach.
class WorkspaceFiles : public ::testing::Test {
 protected:
  // The folders and the variable are set before each test, since the tools take no root argument
  // and look it up on every call.
  void SetUp() override {
    root_ = dir_.path() / "project";
    outside_ = dir_.path() / "outside";
    fs::create_directories(root_ / "sub");
    fs::create_directories(outside_);
    dir_.write("project/notes.txt", "hello\n");
    dir_.write("outside/x", "secret outside\n");
    env_.set("ORV_PROJECT_PATH", root_.c_str());
    // Needs the folder to exist already. The temporary folder may itself lie behind a link, in
    // which case root_ and canon_root_ differ.
    canon_root_ = fs::canonical(root_);
  }

  // The answer's text, or "error: " and the error's chain.
  static std::string answer(const Result<json>& r) {
    if (!r) return "error: " + r.error().chain();
    return r->at("content").at(0).at("text").get<std::string>();
  }
  // Only the outermost message: for a wrapped error that is the context, such as "read <path>",
  // without the cause that answer() would show.
  static std::string message(const Result<json>& r) { return r ? "<ok>" : r.error().message(); }

  TempDir dir_;
  fs::path root_, outside_, canon_root_;
  EnvGuard env_;
};

// Runs the resolver alone, without the secret rule, over both modes. The same "sub/../notes.txt"
// is accepted for an existing target and refused for a new one, and a leading slash means the
// project root, not the system's.
TEST_F(WorkspaceFiles, TheGuardKeepsPathsInsideTheRoot) {
  struct Case {
    const char* path;
    bool must_exist;
    const char* want;  // a path under the canonical root, or "!" and the error's message
  };
  const Case cases[] = {
      {"notes.txt", true, "notes.txt"},
      {"/notes.txt", true, "notes.txt"},
      {"//notes.txt", true, "notes.txt"},
      {"  notes.txt  ", true, "notes.txt"},
      {"  notes.txt\t", true, "!path contains a control character"},  // tab is one too
      {"sub/../notes.txt", true, "notes.txt"},
      {"../outside/x", true, "!path outside project: ../outside/x"},
      {"missing.txt", true, "!path not found: missing.txt"},
      {"/etc/hostname-not-here", true, "!path not found: etc/hostname-not-here"},
      {"sub/../notes.txt", false, "!path may not contain .."},
      {"a..b", false, "!path may not contain .."},
      {"../x", false, "!path may not contain .."},
      {"/new.txt", false, "new.txt"},
      {"a/b/c.txt", false, "a/b/c.txt"},
  };
  for (const auto& c : cases) {
    auto r = resolve_workspace_path(root_, c.path, c.must_exist);
    const std::string want = c.want;
    // The mark is cut off with substr(1) and the rest must equal the message exactly.
    if (want.starts_with("!")) {
      // ASSERT stops the test here, because reading the error of a successful result below would
      // be invalid.
      ASSERT_FALSE(r) << c.path << " gave " << r->string();
      EXPECT_EQ(r.error().message(), want.substr(1)) << c.path;
    } else {
      ASSERT_TRUE(r) << c.path << ": " << r.error().chain();
      EXPECT_EQ(*r, canon_root_ / want) << c.path;
    }
  }
  // The cause of a missing target is the file system's own text.
  auto missing = resolve_workspace_path(root_, "missing.txt", true);
  ASSERT_EQ(missing.error().causes().size(), 1u);
  EXPECT_EQ(missing.error().causes()[0], "No such file or directory");
  // The root itself comes back unchanged.
  for (const char* same : {"", ".", "/", "  "}) EXPECT_EQ(resolve_workspace_path(root_, same, true).value(), root_);
}

// Links to ancestors are caught by the guard when it canonicalises them. A link as the last
// component is caught by the guard on reads, but on writes and appends only by the open that
// follows no link.
TEST_F(WorkspaceFiles, LinksAreFollowedOnlyWhileTheyStayInside) {
  fs::create_directory_symlink(outside_, root_ / "out");
  fs::create_symlink(outside_ / "x", root_ / "x-link");
  fs::create_directory_symlink(root_ / "sub", root_ / "sub-link");

  EXPECT_EQ(message(tool_workspace_read_file({{"path", "out/x"}})), "path outside project: out/x");
  EXPECT_EQ(message(tool_workspace_read_file({{"path", "x-link"}})), "path outside project: x-link");
  EXPECT_EQ(message(tool_workspace_write_file({{"path", "out/new.txt"}, {"content", "x"}})),
            "path outside project: out/new.txt");
  // Neither "deeper" nor the file exists, so the guard climbs to "out", resolves it to the outside
  // folder and refuses before any folder is created.
  EXPECT_EQ(message(tool_workspace_write_file({{"path", "out/deeper/new.txt"}})),
            "path outside project: out/deeper/new.txt");
  EXPECT_EQ(message(tool_workspace_append_file({{"path", "out/x"}, {"line", "x"}})),
            "path outside project: out/x");
  // The last component is opened without following a link.
  EXPECT_FALSE(tool_workspace_write_file({{"path", "x-link"}, {"content", "overwritten"}}));
  // Only failure is checked here, not a text, as the message comes from the system's open.
  EXPECT_FALSE(tool_workspace_append_file({{"path", "x-link"}, {"line", "more"}}));
  // The content shows that neither call truncated the file or added to it through the link.
  EXPECT_EQ(read_file(outside_ / "x"), "secret outside\n");
  EXPECT_FALSE(fs::exists(outside_ / "new.txt"));
  EXPECT_FALSE(fs::exists(outside_ / "deeper"));

  // A link that stays inside works, and names the real place.
  EXPECT_EQ(answer(tool_workspace_write_file({{"path", "sub-link/in.txt"}, {"content", "in"}})),
            "wrote " + (canon_root_ / "sub/in.txt").string());
  EXPECT_EQ(read_file(root_ / "sub/in.txt"), "in");
}

// Each secret is a real file with known content, so a refusal cannot be mistaken for a missing
// file, and a write that slipped through would show in the content.
TEST_F(WorkspaceFiles, SecretsAreRefusedToEveryTool) {
  std::vector<std::string> secrets = {".env", "sub/.env", ".env.local", ".orv/console.token",
                                      ".orv/credential.key", ".orv"};
  // Builds the 16 database names, 4 files with 4 suffixes each, independently of the tables in the
  // code under test.
  for (const char* db : {"orv-core.db", "memory.db", "board.db", "gateway.db"})
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) secrets.push_back(std::string(db) + suffix);
  for (const auto& s : secrets) {
    // The one folder in the list: it is created as such and later tried only with the listing
    // tool.
    if (s == ".orv") {
      fs::create_directories(root_ / ".orv");
      continue;
    }
    dir_.write("project/" + s, "TOKEN=1\n");
  }
  // The link has a harmless name, but reading canonicalises it to ".env" before the secret rule
  // runs. The message still names "innocent.txt", as the client sent it.
  fs::create_symlink(root_ / ".env", root_ / "innocent.txt");

  for (const auto& s : secrets) {
    const std::string want = "path not available to MCP clients: " + s;
    if (s != ".orv") {
      EXPECT_EQ(message(tool_workspace_read_file({{"path", s}})), want);
      EXPECT_EQ(message(tool_workspace_write_file({{"path", s}, {"content", "x"}})), want);
      EXPECT_EQ(message(tool_workspace_append_file({{"path", s}, {"line", "x"}})), want);
      EXPECT_EQ(read_file(root_ / s), "TOKEN=1\n") << s;
    }
    if (s == ".orv") {
      EXPECT_EQ(message(tool_workspace_list_dir({{"path", s}})), want);
    }
  }
  EXPECT_EQ(message(tool_workspace_read_file({{"path", "innocent.txt"}})),
            "path not available to MCP clients: innocent.txt");
  EXPECT_EQ(message(tool_workspace_write_file({{"path", ".orv/new.txt"}})),
            "path not available to MCP clients: .orv/new.txt");
  // The refusal has to come before the file is opened with O_CREAT.
  EXPECT_FALSE(fs::exists(root_ / ".orv/new.txt"));

  // .orv/workspace/ is the one part of .orv the tools may use.
  EXPECT_TRUE(tool_workspace_write_file({{"path", ".orv/workspace/plan.md"}, {"content", "p"}}));
  EXPECT_EQ(answer(tool_workspace_read_file({{"path", ".orv/workspace/plan.md"}})), "p");
  EXPECT_EQ(answer(tool_workspace_list_dir({{"path", ".orv/workspace"}})), "plan.md");
}

// Covers NUL, tab, line ends and other control characters, at the start, in the middle and at the
// end. The strings carry the s suffix because a plain literal would be cut at its first NUL when
// made into a std::string.
TEST_F(WorkspaceFiles, APathWithAControlCharacterIsRefusedBeforeAnyCheck) {
  dir_.write("project/.env", "ORV_TOKEN=1\n");
  dir_.write("project/orv-core.db", "SQLite format 3");
  using Tool = Result<json> (*)(const json&);
  const Tool tools[] = {&tool_workspace_read_file, &tool_workspace_write_file,
                        &tool_workspace_append_file, &tool_workspace_list_dir};
  // open(2) would stop at the NUL; the trim would drop a trailing line end.
  const std::string paths[] = {".env\0"s,        "orv-core.db\0x"s, "notes.txt\0"s, "notes.txt\n"s,
                               "\nnotes.txt"s,    "notes.txt\r"s,    "sub\x1f"s,      "new\x1f.txt"s,
                               "\0"s,             "a\tb.txt"s};
  // Compared again after all calls, so a file created under a shortened name or an emptied one
  // would be noticed.
  const auto before = tree_snapshot(root_);
  for (Tool tool : tools)
    for (const std::string& path : paths) {
      // Carries the arguments of all four tools at once, so one object serves each of them; keys a
      // tool does not use are ignored.
      const json arguments = {{"path", path}, {"content", "X"}, {"line", "X"}};
      EXPECT_EQ(message(tool(arguments)), "path contains a control character") << arguments.dump();
    }
  EXPECT_EQ(tree_snapshot(root_), before);
  // Asks the resolver directly as well, to show that the refusal comes from there and not from the
  // tools.
  auto guard = resolve_workspace_path(root_, "notes.txt\n", true);
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error().message(), "path contains a control character");
}

TEST_F(WorkspaceFiles, ReadsAreTextUpToFourMebibytes) {
  // 4 x 1024 x 1024 = 4194304 bytes is the largest size accepted; the next file is one byte over.
  dir_.write("project/at-limit.txt", std::string(4194304, 'a'));
  dir_.write("project/over.txt", std::string(4194305, 'a'));
  // The byte 0xE9 opens a multi-byte sequence in UTF-8, but a line feed follows, so the content is
  // invalid.
  dir_.write("project/latin1.txt", "caf\xe9\n");
  EXPECT_EQ(answer(tool_workspace_read_file({{"path", "at-limit.txt"}})).size(), 4194304u);
  EXPECT_EQ(message(tool_workspace_read_file({{"path", "over.txt"}})),
            "file too large: over.txt (4194305 bytes; the limit is 4 MiB)");
  auto bad = tool_workspace_read_file({{"path", "latin1.txt"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "read " + (canon_root_ / "latin1.txt").string());
  // A folder gives the same "read <path>" message as the bad text; only the cause differs.
  EXPECT_EQ(message(tool_workspace_read_file({{"path", "sub"}})), "read " + (canon_root_ / "sub").string());
  EXPECT_EQ(answer(tool_workspace_read_file({{"path", "/notes.txt"}})), "hello\n");
}

TEST_F(WorkspaceFiles, WriteAppendAndList) {
  EXPECT_EQ(answer(tool_workspace_write_file({{"path", "a/b/c.txt"}, {"content", "one"}})),
            "wrote " + (canon_root_ / "a/b/c.txt").string());
  EXPECT_EQ(read_file(root_ / "a/b/c.txt"), "one");
  // A number is not a string, so the content counts as empty and the earlier "one" is replaced by
  // nothing.
  EXPECT_TRUE(tool_workspace_write_file({{"path", "a/b/c.txt"}, {"content", 5}}));
  EXPECT_TRUE(fs::exists(root_ / "a/b/c.txt"));
  EXPECT_EQ(fs::file_size(root_ / "a/b/c.txt"), 0u);

  EXPECT_EQ(answer(tool_workspace_append_file({{"path", "log.txt"}, {"line", "first"}})),
            "appended to " + (canon_root_ / "log.txt").string());
  EXPECT_TRUE(tool_workspace_append_file({{"path", "log.txt"}}));
  // The second line feed is from the call without a line.
  EXPECT_EQ(read_file(root_ / "log.txt"), "first\n\n");
  // Appending creates no folders: the system's own error, nothing added.
  EXPECT_EQ(answer(tool_workspace_append_file({{"path", "x/y.txt"}, {"line", "z"}})),
            "error: No such file or directory");

  dir_.write("project/B", "");
  dir_.write("project/_", "");
  // In byte order "B" (66) comes before "_" (95) and "a" (97). "x" is absent because the failed
  // append above created no folder.
  const std::string listing = "B\n_\na\nlog.txt\nnotes.txt\nsub";
  for (const json& args : {json{{"path", "."}}, json{{"path", ""}}, json{{"path", "/"}}, json::object(),
                           json{{"path", 3}}})
    EXPECT_EQ(answer(tool_workspace_list_dir(args)), listing) << args.dump();
  // Climbing back with ".." is allowed for listing as long as the result stays inside, and here it
  // is the root itself.
  EXPECT_EQ(answer(tool_workspace_list_dir({{"path", "a/b/../.."}})), listing);
  fs::create_directory(root_ / "empty");
  // An empty folder is a success with empty text, not an error.
  EXPECT_EQ(answer(tool_workspace_list_dir({{"path", "empty"}})), "");
  EXPECT_EQ(message(tool_workspace_list_dir({{"path", "notes.txt"}})),
            "list_dir " + (canon_root_ / "notes.txt").string());
}

// Covers an absent path, one of the wrong type and arguments that are no object. The listing tool
// is left out, as it falls back to the root.
TEST_F(WorkspaceFiles, PathIsRequired) {
  for (const json& args : {json::object(), json::array({"notes.txt"}), json("notes.txt"), json{{"path", 1}}}) {
    EXPECT_EQ(message(tool_workspace_read_file(args)), "path required") << args.dump();
    EXPECT_EQ(message(tool_workspace_write_file(args)), "path required") << args.dump();
    EXPECT_EQ(message(tool_workspace_append_file(args)), "path required") << args.dump();
  }
}

TEST_F(WorkspaceFiles, TheRootIsTheNamedFolderWhileItExists) {
  // "sub" exists, so this names the project folder by a roundabout way that any normalising would
  // shorten.
  const std::string written = root_.string() + "/sub/..";
  env_.set("ORV_PROJECT_PATH", written.c_str());
  EXPECT_EQ(workspace_root(), fs::path(written));  // exactly as written
  const std::string gone = (dir_.path() / "gone").string();
  env_.set("ORV_PROJECT_PATH", gone.c_str());
  // Checks only that a folder which does not exist is not used, not which one takes its place.
  EXPECT_NE(workspace_root(), fs::path(gone));
}

}  // namespace
}  // namespace orv::mcp_server
