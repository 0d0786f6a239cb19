// Fixtures for the tests of code that reads memory.db: a fresh file with the
// memory schema in a temporary folder of the test's own, reached either
// through a Database handle or through one plain connection.
//
// A fixture that adds its own set-up calls the base's first:
//   ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "db/database.h"
#include "sqlite/sqlite.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::testing {

// Three word-only chunks about tea: two of Ada's, and one of Bob's that says
// "tea" most often.
inline constexpr const char* kTeaChunksSql =
    "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, "
    "principal_id) VALUES "
    "('a:1', 'MEMORY.md', 1, 1, 'Ada drinks genmaicha tea every morning', 'h1', 'm', "
    "'principal:person:ada'), "
    "('a:2', 'MEMORY.md', 2, 2, 'Ada keeps oolong tea at the office', 'h2', 'm', "
    "'principal:person:ada'), "
    "('b:1', 'MEMORY.md', 3, 3, 'Bob tea tea tea: only builders tea', 'h3', 'm', "
    "'principal:person:bob')";

// `db_`: memory.db opened as the program opens it.
class MemoryDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Database::new_memory((dir_.path() / "memory.db").string());
    ASSERT_TRUE(opened) << opened.error().message();
    db_ = *opened;
  }
  TempDir dir_;
  db::DatabasePtr db_;
};

// memory.db holding the tea chunks, searched with no runtime (no ONNX
// Runtime, no worker socket, the default result count): the searches answer
// from the keyword leg.
class TeaMemoryDbTest : public MemoryDbTest {
 protected:
  void SetUp() override {
    env_.set("ORT_DYLIB_PATH", nullptr);
    env_.set("ORV_WORKER_SOCKET_SEARCH", nullptr);
    env_.set("ORV_MEMORY_TOP_K", nullptr);
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    exec(*db_, kTeaChunksSql);
  }
  EnvGuard env_;
};

// `conn_`: one read-write connection to memory.db with the memory schema
// applied, not waiting for the disk at every commit.
class MemoryConnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = sqlite::Connection::open((dir_.path() / "memory.db").string(), sqlite::kReadWrite | sqlite::kCreate);
    ASSERT_TRUE(c) << c.error().chain();
    conn_ = std::move(*c);
    ASSERT_TRUE(db::apply_memory_schema(conn_));
    ASSERT_TRUE(conn_.execute_batch("PRAGMA synchronous = OFF"));
  }
  TempDir dir_;
  sqlite::Connection conn_;
};

}  // namespace orv::testing
