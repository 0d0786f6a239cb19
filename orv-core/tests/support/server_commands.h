// The fixture of the end-to-end tests of the server verbs that reach live
// servers: a project folder holding a fresh orv-core.db without the servers
// it comes with (servers_db.h), launch scripts of the interop fixture server
// in it, the built orv-core run inside it, and the tiny embedding model on
// demand. Header-only; end-to-end tests only.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/orv_binary.h"
#include "support/servers_db.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "support/text_lines.h"
#include "support/tiny_models.h"

namespace orv::testing {

using Strings = std::vector<std::string>;
using EnvList = std::vector<std::pair<std::string, std::optional<std::string>>>;

inline const std::string kInteropDir = ORV_INTEROP_DIR;
inline const std::string kFixtureServer = kInteropDir + "/fixture_server.mjs";

inline std::string shell_quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class ServerCommandsTest : public ServersDbTest {
 protected:
  // An executable script `name` in the project folder.
  void write_script(const std::string& name, const std::string& body) {
    const std::filesystem::path path = dir_.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  // A launch script that starts the fixture server with `options`.
  void fixture_script(const std::string& name, const Strings& options = {}) {
    std::string body = "exec node " + shell_quoted(kFixtureServer);
    for (const auto& o : options) body += " " + shell_quoted(o);
    write_script(name, body + " \"$@\"\n");
  }
  RunResult run(const Strings& args, const EnvList& env = {}) {
    auto options = in_project(dir_.path());
    options.env.insert(options.env.end(), env.begin(), env.end());
    return run_orv(args, options);
  }
  // The tiny embedding model where the default model is looked for.
  EnvList model_env() {
    if (!std::filesystem::exists(models_.path() / "placed")) {
      copy_as_catalog_model(models_.path(), embed_runner::CatalogModel::MiniLmL6Quantized, "bert");
      std::ofstream(models_.path() / "placed") << "";
    }
    return {{"ORT_DYLIB_PATH", ort_library().string()},
            {"ORV_MODEL_CACHE_DIR", models_.path().string()},
            {"ORV_MEMORY_EMBED_MODEL", "minilm"}};
  }
  // No runtime library, so every embedding fails.
  EnvList no_model_env() {
    return {{"ORT_DYLIB_PATH", std::nullopt}, {"ORV_MODEL_CACHE_DIR", models_.path().string()}};
  }
  Strings rows(const std::string& sql) { return texts(*db_, sql); }
  std::string row(const std::string& sql) { return one(*db_, sql); }

  TempDir models_;
};

}  // namespace orv::testing
