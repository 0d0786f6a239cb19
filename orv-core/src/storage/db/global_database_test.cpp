// The set-once core database slot.
#include "db/global_database.h"

#include <gtest/gtest.h>

#include <thread>

namespace orv::db {
namespace {

TEST(GlobalDatabase, FirstInstallWins) {
  // No Database type is needed to show the slot's rule: the pointer value is the identity.
  auto first = std::shared_ptr<db::Database>(reinterpret_cast<db::Database*>(0x1), [](db::Database*) {});
  auto second = std::shared_ptr<db::Database>(reinterpret_cast<db::Database*>(0x2), [](db::Database*) {});
  std::shared_ptr<db::Database> a, b;
  std::thread t1([&] { a = install_global_database(first); });
  std::thread t2([&] { b = install_global_database(second); });
  t1.join();
  t2.join();
  EXPECT_EQ(a, b);
  EXPECT_EQ(global_database(), a);
  EXPECT_EQ(install_global_database(nullptr), a);
}

}  // namespace
}  // namespace orv::db
