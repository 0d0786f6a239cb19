// What every connection, verb and background task of the warm worker
// shares for the life of the process: the project root, the core database
// and the worker's own pool of MCP connections. Built once by worker::run
// and handed out by reference count; read-only after that (the database
// and the pool guard themselves).
#pragma once

#include <filesystem>
#include <memory>

namespace orv::db {
class Database;
}
namespace orv::connection_pool {
class ConnectionPool;
}

namespace orv::worker {

struct WorkerContext {
  std::filesystem::path root;
  std::shared_ptr<db::Database> db;
  std::shared_ptr<connection_pool::ConnectionPool> pool;
};
using WorkerContextPtr = std::shared_ptr<const WorkerContext>;

}  // namespace orv::worker
