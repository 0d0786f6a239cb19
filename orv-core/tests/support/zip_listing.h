// A ZIP archive as Python's zipfile (the system's /usr/bin/python3) reads
// it: for every entry in the directory's order its name, compression
// method, general-purpose flags, DOS date and time and bytes. Tests of code
// that writes archives check them against this independent reader.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "process/spawn.h"

namespace orv::testing {

struct ListedEntry {
  std::string name;
  int method = -1;  // 0 stored, 8 deflated
  unsigned flags = 0;
  std::array<int, 6> date_time{};  // year, month, day, hour, minute, second
  std::string data;
};

// The entries of the archive at `path`; a failure to read it fails the test.
inline std::vector<ListedEntry> list_zip(const std::filesystem::path& path) {
  static constexpr const char* kScript = R"(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    print(json.dumps([[i.filename, i.compress_type, i.flag_bits, list(i.date_time),
                       z.read(i).hex()] for i in z.infolist()]))
)";
  process::SpawnOptions options;
  options.argv = {"/usr/bin/python3", "-c", kScript, path.string()};
  options.out = process::Stdio::pipe;
  options.err = process::Stdio::pipe;
  auto ran = process::run(options, "");
  EXPECT_TRUE(ran.has_value()) << ran.error().chain();
  if (!ran) return {};
  EXPECT_TRUE(ran->status.success()) << ran->err;
  if (!ran->status.success()) return {};
  std::vector<ListedEntry> out;
  for (const auto& row : nlohmann::json::parse(ran->out)) {
    ListedEntry entry;
    entry.name = row[0].get<std::string>();
    entry.method = row[1].get<int>();
    entry.flags = row[2].get<unsigned>();
    for (std::size_t i = 0; i < 6; ++i) entry.date_time[i] = row[3][i].get<int>();
    const std::string hex = row[4].get<std::string>();
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      entry.data += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    out.push_back(std::move(entry));
  }
  return out;
}

// The names of `entries`, in order.
inline std::vector<std::string> entry_names(const std::vector<ListedEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

}  // namespace orv::testing
