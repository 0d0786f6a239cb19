/*
 * Compares keys from a table of path and base: the prefix is dropped only at a component boundary,
 * the base itself gives an empty key, and a byte that is not UTF-8 comes out as U+FFFD.
 */
#include "util/relative_path.h"

#include <gtest/gtest.h>

#include <string>

namespace orv::util {
namespace {

TEST(RelativeSlashPath, BelowTheBaseOrWhole) {
  const struct {
    std::string path;
    const char* base;
    const char* out;
  } cases[] = {
      {"/p/root/memory/2025/notes.md", "/p/root", "memory/2025/notes.md"},
      {"/p/root/memory/a.md", "/p/root/", "memory/a.md"},
      {"/p/root/memory/a.md/", "/p/root", "memory/a.md"},
      {"/p/rootx/a.md", "/p/root", "/p/rootx/a.md"},  // not by whole components
      {"/elsewhere/a.md", "/p/root", "/elsewhere/a.md"},
      {"rel/memory/a.md", "rel", "memory/a.md"},
      {"/p/root", "/p/root", ""},
      {"/r/m\xFF.md", "/r", "m\uFFFD.md"},
  };
  // The path is printed because the loop does not stop at a failing row.
  for (const auto& c : cases) EXPECT_EQ(relative_slash_path(c.path, c.base), c.out) << c.path;
}

}  // namespace
}  // namespace orv::util
