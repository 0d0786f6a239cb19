// The fixture of tests of the stored-server commands: a fresh core file (see
// core_db.h) with none of the servers it comes with registered, so each test
// registers only the servers it reads.
//
// A fixture that adds its own set-up calls the base's first:
//   ASSERT_NO_FATAL_FAILURE(ServersDbTest::SetUp());
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "db/servers.h"
#include "support/core_db.h"

namespace orv::testing {

class ServersDbTest : public CoreDbTest {
 protected:
  // A fresh core file comes with the bundled servers registered; these tests start from none.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    auto servers = db_->list_servers();
    ASSERT_TRUE(servers);
    for (const auto& s : *servers) ASSERT_TRUE(db_->remove_server(s.name)) << s.name;
  }
  // Registers the stdio server `command args` as `name`; its row id, or 0
  // (with a failed expectation) when the write fails.
  std::int64_t add(const std::string& name, const std::string& command, std::vector<std::string> args,
                   std::optional<std::string_view> description = std::nullopt) {
    auto id = db_->upsert_server(name, db::MCPConnectionType::STDIO{command, std::move(args)}, description);
    EXPECT_TRUE(id) << id.error().chain();
    return id.value_or(0);
  }
};

}  // namespace orv::testing
