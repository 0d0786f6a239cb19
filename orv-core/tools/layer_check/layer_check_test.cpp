// The layer check over small trees built in a temporary folder: each case
// lays out orv-core/src (and tests/support) and names the exact lines.
#include "layer_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace orv::layer_check {
namespace {
namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;  // path under orv-core/ -> text

// Lowest layer first, in the comma-separated form that --layers takes: args_for passes it whole,
// while TempTree::options splits it. Each name needs a folder in base_tree, or every case would
// gain a "has no folder" line.
constexpr const char* kLayers = "base,platform,storage,domain,commands";

// A clean tree every case starts from: one module or more per layer and a
// plain file of the top layer.
const Files& base_tree() {
  // Built once and shared by reference, so cases add to it through TempTree::write and never
  // change it. Its includes only point downward: net and db to util, memory to db, cli to memory.
  // The domain modules memory, principal and daemon do not include each other, so a circle case
  // must bring every edge of its circle. An upward include added here would break the expected
  // lines of all the cases.
  static const Files files = {
      {"src/base/util/error.h", "#pragma once\n#include <string>\n"},
      {"src/platform/net/http.h", "#pragma once\n#include \"util/error.h\"\n"},
      {"src/storage/db/db.h", "#pragma once\n#include \"util/error.h\"\n"},
      {"src/domain/memory/refs.h", "#pragma once\n#include \"db/db.h\"\n"},
      {"src/domain/principal/principal.h", "#pragma once\n"},
      {"src/domain/daemon/lock.h", "#pragma once\n"},
      {"src/commands/cli/run.h", "#pragma once\n#include \"memory/refs.h\"\n"},
      {"src/commands/main.cpp", "#include \"cli/run.h\"\n"},
  };
  return files;
}

// Owns one folder on disk for the length of a test: the constructor creates it and the destructor
// deletes it with everything written below it.
class TempTree {
 public:
  TempTree() {
    // mkdtemp overwrites the six X's in place with a unique suffix, so it needs a writable buffer
    // and not a temporary or a literal.
    std::string pattern = (fs::temp_directory_path() / "layer_check.XXXXXX").string();
    root_ = mkdtemp(pattern.data());
  }
  ~TempTree() {
    // With the error_code overload a failed removal is dropped instead of thrown as a
    // filesystem_error, which would end the program when it left a destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // A copy would hold the same path, and the first of the two to be destroyed would delete the
  // folder under the other.
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // May be called repeatedly on one tree: opening the stream truncates, so a later call replaces a
  // file of the same path and leaves the others alone.
  void write(const Files& files) const {
    for (const auto& [path, text] : files) {
      // An ofstream creates the file but not its folders. Folders that already exist are accepted,
      // so several files can share one.
      fs::create_directories((root_ / path).parent_path());
      std::ofstream(root_ / path) << text;
    }
  }
  const fs::path& root() const { return root_; }

  // The support path is set even when no case file creates that folder, so find_problems has to
  // accept a support folder that does not exist. The stamp stays unset, as only the tests of run()
  // need it.
  Options options(const std::string& layers = kLayers) const {
    Options options;
    options.src = root_ / "src";
    options.support = root_ / "tests/support";
    auto start = layers.begin();
    // The end of the text counts as a closing comma, which is why the loop condition is empty:
    // "a,b" gives a at the comma and b at the end. The end test must come before *it is read, and
    // the break must come before ++it would step past the end.
    for (auto it = layers.begin();; ++it) {
      if (it == layers.end() || *it == ',') {
        options.layers.emplace_back(start, it);
        if (it == layers.end()) break;
        start = it + 1;
      }
    }
    return options;
  }

 private:
  fs::path root_;
};

// An aggregate, so cases are written as brace lists. `layers` stands last with a default, and only
// a case that needs another order spells it out.
struct Case {
  const char* name;
  Files files;  // laid over the base tree
  std::vector<std::string> expected;
  std::string layers = kLayers;
};

// The base tree goes down first so that a case's file wins over a base file of the same path. Each
// call builds its own tree, so nothing leaks from one case to the next.
std::vector<std::string> problems_of(const Case& c) {
  TempTree tree;
  tree.write(base_tree());
  tree.write(c.files);
  return find_problems(tree.options(c.layers));
}

// Whole vectors are compared, so a missing line, an extra line or a different order fails the
// case. EXPECT lets the remaining cases run, and the name tells which one failed.
void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(problems_of(c), c.expected) << c.name;
  }
}

TEST(LayerCheckIncludes, UpwardAndDownwardInBothForms) {
  expect_cases({
      {"downward and same-layer, quoted and angled, plus includes with no folder",
       {{"src/storage/db/store.cpp",
         "#include \"db/db.h\"\n#include \"util/error.h\"\n#include <util/error.h>\n"
         "#include \"store.h\"\n#include <vector>\n"}},
       {}},
      {"upward, quoted",
       {{"src/storage/db/x.cpp", "#include \"daemon/lock.h\"\n"}},
       {"layering: src/storage/db/x.cpp includes \"daemon/lock.h\", and daemon (layer domain) is "
        "above db (layer storage)"}},
      {"upward, angled, the file being the module's",
       {{"src/storage/db/x.cpp", "#include <daemon/lock.h>\n"}},
       {"layering: src/storage/db/x.cpp includes <daemon/lock.h>, and daemon (layer domain) is "
        "above db (layer storage)"}},
      {"upward from a header, spaced directive and trailing comment",
       {{"src/base/util/x.h", "  #  include   \"cli/run.h\" // the runner\n"}},
       {"layering: src/base/util/x.h includes \"cli/run.h\", and cli (layer commands) is above "
        "util (layer base)"}},
      {"upward from a nested folder of a module",
       {{"src/storage/db/schema/v1.cpp", "#include \"memory/refs.h\"\n"}},
       {"layering: src/storage/db/schema/v1.cpp includes \"memory/refs.h\", and memory (layer "
        "domain) is above db (layer storage)"}},
      {"a system header sharing a module's name is the system's",
       {{"src/base/util/sock.cpp", "#include <net/if.h>\n#include <net/http.h>\n"}},
       {"layering: src/base/util/sock.cpp includes <net/http.h>, and net (layer platform) is "
        "above util (layer base)"}},
      {"includes in comments are not includes",
       {{"src/storage/db/y.cpp",
         "// #include \"daemon/lock.h\"\n/* a note\n#include \"daemon/lock.h\"\n*/ #include "
         "\"db/db.h\"\nconst char* s = \"/*\";\n#include \"cli/run.h\"\n"}},
       {"layering: src/storage/db/y.cpp includes \"cli/run.h\", and cli (layer commands) is "
        "above db (layer storage)"}},
  });
}

// The quoted and the angled nlohmann include differ only in form, and only the quoted one is a
// problem, since an angled one may belong to an outside library. The support header is not laid
// out on disk, so the _test file is accepted without it being there.
TEST(LayerCheckIncludes, QuotedIncludesNamingNoModule) {
  expect_cases({
      {"a quoted folder that is no module",
       {{"src/domain/memory/a.cpp",
         "#include \"nlohmann/json.hpp\"\n#include <nlohmann/json.hpp>\n"}},
       {"layering: src/domain/memory/a.cpp includes \"nlohmann/json.hpp\", and nlohmann names no "
        "module of any layer"}},
      {"support/ is allowed in a test only",
       {{"src/domain/memory/a.cpp", "#include \"support/temp_dir.h\"\n"},
        {"src/domain/memory/a_test.cpp", "#include \"support/temp_dir.h\"\n"}},
       {"layering: src/domain/memory/a.cpp includes \"support/temp_dir.h\", and support names no "
        "module of any layer"}},
  });
}

TEST(LayerCheckIncludes, SupportHeadersAreHeldToTheTestsLayer) {
  expect_cases({
      {"an upper header two support headers down, in a loop of support headers",
       {{"src/storage/db/db_test.cpp",
         "#include \"support/db_fixture.h\"\n#include \"support/missing.h\"\n"},
        {"tests/support/db_fixture.h",
         "#include \"support/temp_dir.h\"\n#include \"util/error.h\"\n"},
        {"tests/support/temp_dir.h",
         "#include \"support/db_fixture.h\"\n#include \"daemon/lock.h\"\n"}},
       {"layering: src/storage/db/db_test.cpp (through tests/support/temp_dir.h) includes "
        "\"daemon/lock.h\", and daemon (layer domain) is above db (layer storage)"}},
      {"each support header read once per test, for every test",
       {{"src/storage/db/a_test.cpp", "#include \"support/up.h\"\n#include \"support/up.h\"\n"},
        {"src/storage/db/b_test.cpp", "#include \"support/up.h\"\n"},
        {"tests/support/up.h", "#include \"cli/run.h\"\n"}},
       {"layering: src/storage/db/a_test.cpp (through tests/support/up.h) includes \"cli/run.h\", "
        "and cli (layer commands) is above db (layer storage)",
        "layering: src/storage/db/b_test.cpp (through tests/support/up.h) includes \"cli/run.h\", "
        "and cli (layer commands) is above db (layer storage)"}},
      {"a header that is no test does not follow support headers",
       {{"src/domain/memory/m.cpp", "#include \"support/up.h\"\n"},
        {"src/domain/memory/m_test.cpp", "#include \"support/up.h\"\n"},
        {"tests/support/up.h", "#include \"memory/refs.h\"\n"}},
       {"layering: src/domain/memory/m.cpp includes \"support/up.h\", and support names no module "
        "of any layer"}},
  });
}

// A circle is printed from its first module by name, so daemon leads the three-module one. Where
// several files make the same edge, the first by path is quoted: chunker.cpp, not store.cpp.
// Daemon with memory and daemon with principal form one connected group, so just the circle
// through memory is printed.
TEST(LayerCheckCircles, EachCircleOnceWithAFilePerEdge) {
  expect_cases({
      {"two modules",
       {{"src/domain/memory/chunker.cpp", "#include \"principal/principal.h\"\n"},
        {"src/domain/memory/store.cpp", "#include \"principal/principal.h\"\n"},
        {"src/domain/principal/principal.cpp", "#include \"memory/refs.h\"\n"}},
       {"layering: a circle between folders of the layer domain: memory -> principal -> memory "
        "(src/domain/memory/chunker.cpp includes \"principal/principal.h\"; "
        "src/domain/principal/principal.cpp includes \"memory/refs.h\")"}},
      {"three modules, angled includes too",
       {{"src/domain/memory/a.cpp", "#include <daemon/lock.h>\n"},
        {"src/domain/daemon/b.cpp", "#include \"principal/principal.h\"\n"},
        {"src/domain/principal/c.h", "#include \"memory/refs.h\"\n"}},
       {"layering: a circle between folders of the layer domain: daemon -> principal -> memory -> "
        "daemon (src/domain/daemon/b.cpp includes \"principal/principal.h\"; "
        "src/domain/principal/c.h includes \"memory/refs.h\"; src/domain/memory/a.cpp includes "
        "<daemon/lock.h>)"}},
      {"one component holding two circles is one problem",
       {{"src/domain/daemon/a.cpp",
         "#include \"memory/refs.h\"\n#include \"principal/principal.h\"\n"},
        {"src/domain/memory/b.cpp", "#include \"daemon/lock.h\"\n"},
        {"src/domain/principal/c.cpp", "#include \"daemon/lock.h\"\n"}},
       {"layering: a circle between folders of the layer domain: daemon -> memory -> daemon "
        "(src/domain/daemon/a.cpp includes \"memory/refs.h\"; src/domain/memory/b.cpp includes "
        "\"daemon/lock.h\")"}},
      {"only through a test",
       {{"src/domain/principal/principal.cpp", "#include \"memory/refs.h\"\n"},
        {"src/domain/memory/refs_test.cpp", "#include \"principal/principal.h\"\n"}},
       {"layering: a circle between folders of the layer domain: memory -> principal -> memory "
        "(src/domain/memory/refs_test.cpp includes \"principal/principal.h\"; "
        "src/domain/principal/principal.cpp includes \"memory/refs.h\")"}},
      {"only through a support header",
       {{"src/domain/principal/principal.cpp", "#include \"memory/refs.h\"\n"},
        {"src/domain/memory/refs_test.cpp", "#include \"support/who.h\"\n"},
        {"tests/support/who.h", "#include \"principal/principal.h\"\n"}},
       {"layering: a circle between folders of the layer domain: memory -> principal -> memory "
        "(src/domain/memory/refs_test.cpp (through tests/support/who.h) includes "
        "\"principal/principal.h\"; src/domain/principal/principal.cpp includes "
        "\"memory/refs.h\")"}},
      {"across two layers it is an upward include, no circle",
       {{"src/storage/db/x.cpp", "#include \"memory/refs.h\"\n"}},
       {"layering: src/storage/db/x.cpp includes \"memory/refs.h\", and memory (layer domain) is "
        "above db (layer storage)"}},
      {"a system header of a module's name makes no edge",
       {{"src/domain/memory/a.cpp", "#include <daemon/signal.h>\n"},
        {"src/domain/daemon/b.cpp", "#include \"memory/refs.h\"\n"}},
       {}},
  });
}

TEST(LayerCheckStructure, FoldersAndLayersMatchTheOrder) {
  expect_cases({
      {"a folder of no layer, a layer with no folder, a module in two layers, a file in no layer",
       {{"src/extra/x.cpp", "#include \"daemon/lock.h\"\n"},
        {"src/stray.cpp", ""},
        {"src/storage/util/dup.h", ""}},
       {"layering: src/extra is a folder of no layer", "layering: src/stray.cpp is in no layer",
        "layering: the layer settings has no folder src/settings",
        "layering: the module util is in 2 layers: src/base/util and src/storage/util"},
       "base,platform,settings,storage,domain,commands"},
  });
}

// Matches TempTree::options with the default layers, plus a stamp. The list starts with a flag
// because run() takes the arguments without the program name.
std::vector<std::string> args_for(const TempTree& tree, const fs::path& stamp) {
  return {"--src",     (tree.root() / "src").string(),           "--layers", kLayers,
          "--support", (tree.root() / "tests/support").string(), "--stamp",  stamp.string()};
}

TEST(LayerCheckRun, CleanTreeTouchesTheStampAndSaysNothing) {
  TempTree tree;
  tree.write(base_tree());
  fs::path stamp = tree.root() / "stamp";
  Outcome first = run(args_for(tree, stamp));
  EXPECT_EQ(first.status, 0);
  EXPECT_TRUE(first.lines.empty());
  // Fatal, because last_write_time below throws when the file is missing.
  ASSERT_TRUE(fs::exists(stamp));

  // The stamp is set back an hour so that the second run must visibly move its time. Two runs in
  // quick succession could otherwise leave equal times on a coarse file clock.
  auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(stamp, old);
  EXPECT_EQ(run(args_for(tree, stamp)).status, 0);
  EXPECT_GT(fs::last_write_time(stamp), old);
}

TEST(LayerCheckRun, ProblemsEndWithTheCountAndLeaveTheStamp) {
  TempTree tree;
  tree.write(base_tree());
  tree.write({{"src/storage/db/x.cpp", "#include \"daemon/lock.h\"\n#include \"cli/run.h\"\n"}});
  fs::path stamp = tree.root() / "stamp";
  Outcome outcome = run(args_for(tree, stamp));
  EXPECT_EQ(outcome.status, 1);
  // Two upward includes from db give two problem lines, and the closing count makes three. The
  // assertion is fatal so that back() is never called on an empty vector.
  ASSERT_EQ(outcome.lines.size(), 3u);
  EXPECT_EQ(
      outcome.lines.back(),
      "layering: 2 problem(s); the layers and their order are in orv-core/cmake/layers.cmake");
  EXPECT_FALSE(fs::exists(stamp));
}

TEST(LayerCheckRun, BadArgumentsGiveTheUsageAndStatusTwo) {
  TempTree tree;
  tree.write(base_tree());
  std::string src = (tree.root() / "src").string();
  // In order: no arguments, no --layers, no --src, a flag without its value, an empty layer name,
  // a repeated layer, an unknown flag, and a source folder that does not exist. Apart from the
  // last, every --src given names a real folder, so the refusal has to come from the other
  // arguments.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--src", src},
      {"--layers", kLayers},
      {"--src", src, "--layers"},
      {"--src", src, "--layers", "base,,domain"},
      {"--src", src, "--layers", "base,base"},
      {"--src", src, "--layers", kLayers, "--verbose"},
      {"--src", (tree.root() / "nothing").string(), "--layers", kLayers},
  };
  for (const auto& args : bad) {
    Outcome outcome = run(args);
    // These cases carry no name, so the argument list itself is printed to identify the one that
    // failed.
    EXPECT_EQ(outcome.status, 2) << ::testing::PrintToString(args);
    ASSERT_FALSE(outcome.lines.empty());
    // Only the last line is fixed, which leaves room for a reason before the usage.
    EXPECT_EQ(outcome.lines.back(),
              "usage: orv_layer_check --src <orv-core/src> --layers <l1,l2,...> [--support "
              "<tests/support>] [--stamp <file>]");
  }
}

}  // namespace
}  // namespace orv::layer_check
