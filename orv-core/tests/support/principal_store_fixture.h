// What the principal store and batch tests share: the member and brand
// principals they write, and a real memory.db with a workspace folder of the
// test's own whose chunks are stored without vectors.
#pragma once

#include <filesystem>
#include <string>

#include "memory/import/import_file.h"
#include "memory/sync.h"
#include "support/memory_db.h"
#include "support/no_vector_embedder.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::memory::import::principal::testing {

inline const std::string kMember = "m_0123456789abcdef01234567";
inline const std::string kMemberId = "principal:member:acme:" + kMember;
inline const std::string kMemberFolder = "memory/imports/hub/acme/member/" + kMember;
inline const std::string kBrandId = "principal:hub:acme:brand";
inline const std::string kBrandFolder = "memory/imports/hub/acme/brand";

// memory.db and a workspace folder of the test's own, with readers of what
// the store left on disk and in the database.
class PrincipalStoreTest : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    root_ = dir_.path() / "ws";
    std::filesystem::create_directories(root_);
  }
  std::string file(const std::string& rel) const { return orv::testing::read_file(root_ / rel); }
  bool exists(const std::string& rel) const { return std::filesystem::exists(root_ / rel); }
  std::string count(const std::string& where) {
    return orv::testing::one(*db_, "SELECT COUNT(*) FROM memory_chunks WHERE " + where);
  }

  std::filesystem::path root_;
  sync::Embedder embedder_ = orv::testing::no_vector_embedder();
  ImportWriteSeams seams_{&embedder_};
};

}  // namespace orv::memory::import::principal::testing
