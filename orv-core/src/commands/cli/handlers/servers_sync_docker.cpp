// The `sync-docker` verb.
#include "cli/commands/serving.h"
#include "cli/dispatch.h"
#include "cli/servers/sync_docker.h"
#include "connection_pool/pool.h"

namespace orv::cli::cmd {

orv::Status handle(const SyncDocker&, DispatchContext& context) {
  auto pool = context.pool ? context.pool : connection_pool::ConnectionPool::global(context.core_db);
  return servers::sync_docker(*context.core_db, *pool, context.root);
}

}  // namespace orv::cli::cmd
