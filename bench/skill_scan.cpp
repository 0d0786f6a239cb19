// What the skill folder scan costs: 1,000 skill files indexed into an empty
// registry, and the same tree scanned again with nothing changed, against
// `find <tree> -name SKILL.md -exec cat {} +` over the same tree (the bare
// cost of finding and reading the files). The report gives each side's
// median over the passes in milliseconds and the ratio to the baseline.
//
// No embedding model is set up (the model hub points at a closed port), so
// the figures are the walk, the reads, the front matter, the hashes and the
// registry writes.
//
// Not a test; by hand on an optimised build:
//   bench_skill_scan [skills] [passes]
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/database.h"
#include "skills_executor/executor.h"
#include "skills_executor/scan.h"
#include "timing.h"

namespace {

namespace fs = std::filesystem;
using orv::bench::Clock;
using orv::bench::median;
using orv::bench::ms_since;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_skill_scan: %s\n", what.c_str());
  std::exit(1);
}

void make_tree(const fs::path& root, int count) {
  for (int i = 0; i < count; ++i) {
    const fs::path dir = root / fmt::format("group{:02}", i % 20) / fmt::format("skill-{:04}", i);
    fs::create_directories(dir);
    std::ofstream out(dir / "SKILL.md");
    out << fmt::format(
        "---\nname: skill-{0:04}\ndescription: Does task number {0} for the person\n"
        "version: 1.{1}\nrequired_tools: [files]\nallowed-tools: [read, write]\n---\n",
        i, i % 7);
    for (int line = 0; line < 40; ++line)
      out << fmt::format("Step {}: look at the input, then write the {} result.\n", line, i);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int passes = argc > 2 ? std::atoi(argv[2]) : 5;
  char pattern[] = "/tmp/bench_skill_scan.XXXXXX";
  if (!::mkdtemp(pattern)) die("mkdtemp failed");
  const fs::path work(pattern);
  ::setenv("ORV_MODEL_CACHE_DIR", (work / "models").c_str(), 1);
  ::setenv("ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9", 1);
  ::unsetenv("DEBUG");
  const fs::path tree = work / "skills";
  make_tree(tree, count);

  std::vector<double> fresh, unchanged, baseline;
  for (int pass = 0; pass < passes; ++pass) {
    const fs::path db_path = work / fmt::format("core-{}.db", pass);
    auto db = orv::db::Database::new_(db_path.string());
    if (!db) die(db.error().chain());
    {
      orv::skills_executor::SkillsExecutor ex(tree, *db);
      const auto start = Clock::now();
      auto found = orv::skills_executor::scan_skill_dirs(ex);
      fresh.push_back(ms_since(start));
      if (!found || found->size() != std::min<std::size_t>(count, orv::skills_executor::kMaxScannedSkills))
        die("the first scan did not find every skill");
    }
    {
      orv::skills_executor::SkillsExecutor ex(tree, *db);
      const auto start = Clock::now();
      auto found = orv::skills_executor::scan_skill_dirs(ex);
      unchanged.push_back(ms_since(start));
      if (!found) die(found.error().chain());
    }
    const std::string find = fmt::format("find '{}' -name SKILL.md -exec cat {{}} + > /dev/null",
                                         tree.string());
    const auto start = Clock::now();
    if (std::system(find.c_str()) != 0) die("find failed");
    baseline.push_back(ms_since(start));
  }
  const double f = median(fresh), u = median(unchanged), b = median(baseline);
  fmt::print("skills: {}, passes: {}\n", count, passes);
  fmt::print("scan into an empty registry   {:9.2f} ms   {:6.2f} x find+cat\n", f, f / b);
  fmt::print("scan again, nothing changed   {:9.2f} ms   {:6.2f} x find+cat\n", u, u / b);
  fmt::print("find -name SKILL.md -exec cat {:9.2f} ms\n", b);
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
