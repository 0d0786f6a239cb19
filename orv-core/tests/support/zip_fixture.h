// ZIP fixtures for the document tests, written by Python's zipfile (the
// system's /usr/bin/python3), so that the readers meet archives made by an
// independent writer rather than by the code under test.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "process/spawn.h"

namespace orv::testing {

struct ZipEntry {
  std::string name;
  std::string data;  // any bytes
};

// Writes `entries`, deflated, in the given order to `out`. With
// `bomb_mib` > 0 the entry named `bomb_name` is appended holding that many
// MiB of spaces (a container that inflates far beyond its size).
inline void write_zip(const std::filesystem::path& out, const std::vector<ZipEntry>& entries,
                      const std::string& bomb_name = {}, int bomb_mib = 0) {
  nlohmann::json spec = {{"out", out.string()}, {"bomb_name", bomb_name}, {"bomb_mib", bomb_mib}};
  spec["entries"] = nlohmann::json::array();
  for (const auto& e : entries) {
    std::string hex;
    for (unsigned char c : e.data) {
      static constexpr char kDigits[] = "0123456789abcdef";
      hex += kDigits[c >> 4];
      hex += kDigits[c & 15];
    }
    spec["entries"].push_back({e.name, hex});
  }
  static constexpr const char* kScript = R"(
import json, sys, zipfile
spec = json.load(sys.stdin)
with zipfile.ZipFile(spec["out"], "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    for name, data in spec["entries"]:
        z.writestr(name, bytes.fromhex(data))
    if spec["bomb_mib"] > 0:
        with z.open(spec["bomb_name"], "w") as f:
            chunk = b" " * (1 << 20)
            for _ in range(spec["bomb_mib"]):
                f.write(chunk)
)";
  process::SpawnOptions options;
  options.argv = {"/usr/bin/python3", "-c", kScript};
  options.in = process::Stdio::pipe;
  options.out = process::Stdio::pipe;
  options.err = process::Stdio::pipe;
  auto ran = process::run(options, spec.dump());
  ASSERT_TRUE(ran.has_value()) << ran.error().chain();
  ASSERT_TRUE(ran->status.success()) << ran->err;
}

}  // namespace orv::testing
