// The tool-fiction guard over the invocations it must refuse and the facts
// it must let through.
#include "cli/mem/tool_fiction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::cli::mem {
namespace {

TEST(ToolFiction, RefusesBareInvocationsOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"call orv-memory memory_get {}", true},
      {"call orv-memory search", true},
      {"  call orv-x tool {\"\":''} , :  \n", true},
      {"call my-server do_thing", true},
      {"call my-server do_thing {}", true},
      {"call my-server dothing", false},      // tool without "_", server not "orv-"
      {"call myserver do_thing", false},      // server without "-"
      {"call server tool", false},
      {"call orv-memory memory_get {\"q\": 1}", false},  // a letter in the arguments
      {"call orv-memory memory_get {\"\":\"1\"}", false},  // a digit
      {"call orv-memory memory_get {é}", false},           // outside ASCII
      {"call orv-memory", false},                          // no tool
      {"Call orv-memory memory_get", false},
      {"please call orv-memory memory_get", false},
      {"call\torv-memory memory_get", false},  // "call " needs the blank
      {"call orv-memory memory_get and then lunch", false},
      {"", false},
  };
  for (const auto& [text, refused] : cases) EXPECT_EQ(is_tool_fiction(text), refused) << text;
}

}  // namespace
}  // namespace orv::cli::mem
