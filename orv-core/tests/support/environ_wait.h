// Waiting until a forked child has run exec: until then /proc shows the
// parent's environment, so a test that asks who the child is must wait for
// the entry it gave the new program.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace orv::testing {

// True once /proc/<pid>/environ holds `entry` ("NAME=value"); false after
// about five seconds without it.
inline bool wait_for_environ_entry(pid_t pid, const std::string& entry) {
  const std::string file = "/proc/" + std::to_string(pid) + "/environ";
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find(entry) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace orv::testing
