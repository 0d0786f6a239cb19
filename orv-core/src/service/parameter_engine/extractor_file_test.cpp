// Tests of building an engine from extractors.toml: the folder search, the
// built-in patterns when there is no file, a refused file and its one
// warning line, and merging.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "parameter_engine/engine.h"
#include "support/fork_children.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::parameter_engine {
namespace {

namespace fs = std::filesystem;

// Collecting into an ordered set lets a test compare the exact names with one equality, since the
// extractors map has no fixed order.
std::set<std::string> names_of(const ParameterEngine& e) {
  std::set<std::string> out;
  for (const auto& [name, _] : e.config.extractors) out.insert(name);
  return out;
}

// The working folder sits six levels below the test's folder, so that no
// marker outside the test is within reach of the search.
class ExtractorFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old folder is saved before the change below; the working folder belongs to the whole
    // process, so TearDown must be able to put it back for later tests.
    old_cwd_ = fs::current_path();
    // Symbolic links are resolved here because the search test compares the folder it finds with
    // paths built on root_, and a working folder read back from the system has its links resolved.
    root_ = fs::canonical(tmp_.path());
    cwd_ = root_ / "a" / "b" / "c" / "d" / "e" / "w";
    fs::create_directories(cwd_);
    fs::current_path(cwd_);
    env_.set("DEBUG", nullptr);
  }
  // Runs before the fixture's members are destroyed, so the process has already left the temporary
  // folder when tmp_ goes.
  void TearDown() override { fs::current_path(old_cwd_); }

  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // whole text is on disk before a test loads it. An earlier file of the same name is
    // overwritten.
    std::ofstream(path, std::ios::binary) << text;
  }

  testing::TempDir tmp_;
  testing::EnvGuard env_;
  fs::path root_;
  fs::path cwd_;
  fs::path old_cwd_;
};

TEST_F(ExtractorFileTest, NoFileGivesTheThirteenBuiltinPatternsAndTheFigmaRule) {
  const std::string url =
      R"(conditional:if_contains:http|then:regex:https?://[^\s]+|else:regex:\b([a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?(?:\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*\.[a-zA-Z]{2,})\b)";
  const std::string limit = R"(conditional:if_matches:\d+|then:regex:\b\d+\b|else:default:10)";
  const std::string words = "remove:search,find,show,list,get,look,seek,for,with,the,a,an";
  // The two lengths guard the long literals above against a slip in this test, before they are
  // used as the expected rules.
  ASSERT_EQ(url.size(), 184u);
  ASSERT_EQ(limit.size(), 61u);
  // The same rule text serves several names, for example `limit` and `Extract limit from query`.
  // With the size check below, finding all thirteen names also proves that no other name is
  // present.
  const std::map<std::string, std::string> want = {
      {"title", "template:{{query}}"},
      {"path", "default:./"},
      {"limit", limit},
      {"id", "default:qc_default"},
      {"url", url},
      {"Extract URL from query", url},
      {"Use entire query", words},
      {"Extract file path from query", "keyword:after_file"},
      {"Extract main text content", "remove:extract,get,show,find,search"},
      {"Extract search terms from query", words},
      {"Extract message from query", "keyword:after_message"},
      {"message", "keyword:after_message"},
      {"Extract limit from query", limit},
  };
  const ParameterEngine engine = load_extractors();
  ASSERT_EQ(engine.config.extractors.size(), 13u);
  for (const auto& [name, rule] : want) {
    auto it = engine.config.extractors.find(name);
    // Fatal, because the lines below dereference the iterator.
    ASSERT_NE(it, engine.config.extractors.end()) << name;
    ASSERT_TRUE(it->second.is_simple()) << name;
    EXPECT_EQ(it->second.simple(), rule) << name;
  }
  EXPECT_TRUE(engine.config.templates.empty());
  ASSERT_EQ(engine.rules.size(), 1u);
  // The rule is built in and does not come from extractors.toml; the next test finds one rule
  // after loading a file as well.
  const ParameterRule& figma = engine.rules.at("Figma-Context-MCP::get_figma_data");
  EXPECT_EQ(figma.required_fields, std::vector<std::string>{"fileKey"});
  EXPECT_EQ(figma.field_generators.at("fileKey"),
            (FieldGenerator{FieldGenerator::Kind::FromQuery, "[A-Za-z0-9]{22}"}));
  EXPECT_EQ(figma.patterns, std::vector<std::string>{"figma.*([A-Za-z0-9]{22})"});
  EXPECT_EQ(figma.success_count, 0u);
  EXPECT_EQ(figma.last_used, "");
}

// Each case overwrites the same file and loads again, so the test also needs load_extractors to
// read the file anew on every call.
TEST_F(ExtractorFileTest, ValidFilesReplaceTheBuiltinPatterns) {
  struct Case {
    const char* text;
    std::set<std::string> extractors;
    std::size_t templates;
  };
  // Backslashes pass through two levels of escaping: `\\\\d+` in this source is `\\d+` in the file
  // and `\d+` in the rule text.
  const Case cases[] = {
      // Only templates: the file loaded, so no built-in pattern is added.
      {"[templates.t]\ncontent = \"Hi {{query}}\"\n", {}, 1},
      {"[extractors]\nurl = \"regex:https?://\\\\S+\"\n", {"url"}, 0},
      // A structured entry without options; a key outside the table is not
      // an extractor.
      {"\"files::search.query\" = \"default:x\"\n[extractors]\n"
       "\"a::b.c\" = { type = \"regex\", value = \"\\\\d+\" }\n",
       {"a::b.c"},
       0},
  };
  for (const auto& c : cases) {
    write(cwd_ / "extractors.toml", c.text);
    const ParameterEngine engine = load_extractors();
    EXPECT_EQ(names_of(engine), c.extractors) << c.text;
    EXPECT_EQ(engine.config.templates.size(), c.templates) << c.text;
    EXPECT_EQ(engine.rules.size(), 1u);
  }
  // Loads what the last case left on disk, so the case with `a::b.c` has to stay last.
  const ParameterEngine engine = load_extractors();
  const auto& structured = engine.config.extractors.at("a::b.c");
  // Fatal, because structured() throws when the pattern holds the plain string form.
  ASSERT_FALSE(structured.is_simple());
  EXPECT_TRUE(structured.structured().options.empty());
}

TEST_F(ExtractorFileTest, RefusedFilesLeaveTheBuiltinPatterns) {
  // In order: a number as a pattern, a pattern `files` that is a table without `type` and `value`,
  // a template without `content`, and broken syntax. One bad entry is enough to refuse the whole
  // file.
  const char* refused[] = {
      "[extractors]\nlimit = 5\n",
      "[extractors.files.search]\nquery = \"default:x\"\n",
      "[templates.t]\nother = \"no content\"\n",
      "[extractors\nbroken",
  };
  for (const char* text : refused) {
    write(cwd_ / "extractors.toml", text);
    const ParameterEngine engine = load_extractors();
    EXPECT_EQ(engine.config.extractors.size(), 13u) << text;
    EXPECT_TRUE(engine.config.extractors.contains("Use entire query")) << text;
  }
}

TEST_F(ExtractorFileTest, LoadingAFileNamesTheRefusedEntryAndChangesNothing) {
  ParameterEngine engine;
  engine.config.extractors.emplace("keep", ExtractionPattern{std::string("default:1")});
  // The valid `ok` stands before the bad entry on purpose: its absence afterwards shows that a
  // refused file is not merged in part.
  write(cwd_ / "bad.toml", "[extractors]\nok = \"default:2\"\nlimit = 5\n");
  auto loaded = engine.load_extractor_file(cwd_ / "bad.toml");
  ASSERT_FALSE(loaded);
  // The value 5 is on the third line, after the eight characters of `limit = `, hence column 9.
  EXPECT_EQ(loaded.error().message(),
            "line 3, column 9: extractor `limit`: data did not match any variant of untagged enum "
            "ExtractionPattern");
  EXPECT_EQ(names_of(engine), (std::set<std::string>{"keep"}));

  write(cwd_ / "good.toml", "[extractors]\nkeep = \"default:3\"\nnew = \"default:4\"\n");
  auto merged = engine.load_extractor_file(cwd_ / "good.toml");
  ASSERT_TRUE(merged) << merged.error().message();
  // The count covers replaced entries as well as new ones: `keep` is overwritten and `new` is
  // added, which makes 2.
  EXPECT_EQ(*merged, 2u);
  EXPECT_EQ(engine.config.extractors.at("keep").simple(), "default:3");
  EXPECT_EQ(names_of(engine), (std::set<std::string>{"keep", "new"}));
}

// Building engines twice in a fresh process writes the warning once: a line
// naming the file, the place and the reader's message.
TEST_F(ExtractorFileTest, ARefusedFileIsReportedByOneLinePerProcess) {
  write(cwd_ / "extractors.toml", "[extractors]\nlimit = 5\n");
  const fs::path err = root_ / "stderr.txt";
  // A child process keeps the redirected error stream and the warning's once-only state away from
  // the other tests. It inherits the working folder, so it finds the file written above.
  const pid_t child = testing::fork_child([&] {
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    // The child inherits the parent's memory, where an earlier test may have used up the single
    // warning; without this call the output could be empty.
    rearm_refusal_warning();
    (void)load_extractors();
    (void)load_extractors();
  });
  // The child must have ended before its output is read; a failure inside the helper stops the
  // test here.
  ASSERT_NO_FATAL_FAILURE(testing::wait_all({child}));
  const std::string text = testing::read_file(err);
  // Comparing the whole text is what proves the single line: a second warning would follow the
  // first and break the equality.
  EXPECT_EQ(text, "⚠️  extractors.toml refused, the built-in extractors apply: " +
                      (cwd_ / "extractors.toml").string() +
                      ": line 2, column 9: extractor `limit`: data did not match any variant of "
                      "untagged enum ExtractionPattern\n");
}

TEST_F(ExtractorFileTest, ProjectFolderSearch) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // relative to root_, contents
    std::optional<std::string> project;                      // relative to root_
    // Empty means that the thirteen built-in patterns are expected, whether no folder was found or
    // the folder found has no extractors.toml.
    std::optional<std::string> used;                         // the extractor loaded, if any
  };
  // The same folder as cwd_, written relative to root_.
  const std::string w = "a/b/c/d/e/w";
  // Counting up from `w`, `e` is one level, `d` two, `c` three, `b` four and `a` five. In the case
  // of four levels `a/b` holds only extractors.toml, so that file marks a project folder by
  // itself.
  const Case cases[] = {
      {"the working folder's own file wins over the parent's",
       {{w + "/extractors.toml", "[extractors]\nmine = \"default:1\"\n"},
        {"a/b/c/d/e/Cargo.toml", ""},
        {"a/b/c/d/e/extractors.toml", "[extractors]\nparent = \"default:1\"\n"}},
       w,
       "mine"},
      {"a marker in the working folder stops the search",
       {{w + "/Cargo.toml", ""}, {"a/b/c/d/e/extractors.toml", "[extractors]\nparent = \"x\"\n"}},
       w,
       std::nullopt},
      {"three levels up",
       {{"a/b/c/orv-core.db", ""}, {"a/b/c/extractors.toml", "[extractors]\nup = \"x\"\n"}},
       "a/b/c",
       "up"},
      {"a folder named orv-core is a marker",
       {{"a/b/c/d/orv-core/x", ""}},
       "a/b/c/d",
       std::nullopt},
      {"four levels up is the last folder searched",
       {{"a/b/extractors.toml", "[extractors]\nfar = \"x\"\n"}},
       "a/b",
       "far"},
      {"five levels up is too far",
       {{"a/orv-core.db", ""}, {"a/extractors.toml", "[extractors]\nx = \"x\"\n"}},
       std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    // The process steps out of the tree before it is deleted; otherwise its working folder would
    // vanish under it. Starting from an empty tree keeps one case's markers from steering the
    // search of the next.
    fs::current_path(root_);
    fs::remove_all(root_ / "a");
    fs::create_directories(cwd_);
    fs::current_path(cwd_);
    for (const auto& [rel, content] : c.files) write(root_ / rel, content);
    const auto found = find_project_root();
    if (c.project) {
      ASSERT_TRUE(found) << c.name;
      // ASSERT_TRUE above has to come first, because this line dereferences the result.
      EXPECT_EQ(*found, root_ / *c.project) << c.name;
    } else {
      EXPECT_FALSE(found) << c.name;
    }
    // The folder and the patterns are checked apart, since a marker can settle the folder while no
    // file is there to load.
    const ParameterEngine engine = load_extractors();
    if (c.used) {
      // Equality with a single name also shows that no built-in pattern was mixed in.
      EXPECT_EQ(names_of(engine), std::set<std::string>{*c.used}) << c.name;
    } else {
      EXPECT_EQ(engine.config.extractors.size(), 13u) << c.name;
    }
  }
}

}  // namespace
}  // namespace orv::parameter_engine
