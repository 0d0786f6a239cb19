// The set-once slot of the core database.
#include "db/global_database.h"

#include <mutex>

namespace orv::db {

namespace {
// Holds one shared pointer behind a mutex: the first non-null install stays, later installs get
// that pointer back, and each reader receives its own shared reference.
struct GlobalSlot {
  std::mutex mu;
  std::shared_ptr<Database> database;
};
// Built on the first call, so it is ready however early it is used.
GlobalSlot& slot() {
  static GlobalSlot s;
  return s;
}
}  // namespace

std::shared_ptr<Database> install_global_database(std::shared_ptr<Database> database) {
  auto& s = slot();
  std::lock_guard lock(s.mu);
  if (!s.database) s.database = std::move(database);
  return s.database;
}

std::shared_ptr<Database> global_database() {
  auto& s = slot();
  std::lock_guard lock(s.mu);
  return s.database;
}

}  // namespace orv::db
