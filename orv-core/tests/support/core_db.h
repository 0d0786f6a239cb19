// The fixture of tests of code that reads and writes the core database: a
// fresh orv-core.db, opened as the program opens it (schema and migrations
// applied), in a temporary folder of the test's own.
//
// A fixture that adds its own set-up calls the base's first:
//   ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
#pragma once

#include <gtest/gtest.h>

#include "db/database.h"
#include "support/temp_dir.h"

namespace orv::testing {

// `db_`: `dir_`/orv-core.db through a Database handle.
class CoreDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(opened) << opened.error().chain();
    db_ = *opened;
  }
  TempDir dir_;
  db::DatabasePtr db_;
};

}  // namespace orv::testing
