// HealthMonitor::check_server_health: one server's connection from the pool
// and its catalogue, each step bounded by the monitor's check_timeout.
//
// A step that runs past its limit is left to finish on a thread of its own,
// which then gives the connection back to the pool, so a slow server never
// holds up the check and a health check never ends the pooled child.
#include "health_monitor/monitor.h"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "connection_pool/pool.h"
#include "mcp_client/universal_client.h"
#include "oauth_handler/callback.h"
#include "records/mcp_catalogue.h"

namespace orv::health_monitor {
namespace {

using Client = mcp_client::UniversalMCPClient;
using ClientPtr = std::shared_ptr<Client>;
using PoolPtr = HealthMonitor::PoolPtr;

void give_back(const PoolPtr& pool, const std::string& name, Client& client) {
  pool->return_connection(name, std::move(client));
}

// The pool's connection, or nothing when `deadline` passed first.
std::optional<Result<Client>> connect_until(const PoolPtr& pool, const std::string& name,
                                            Clock::time_point deadline) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<Client>> value;  // guarded by mu
    bool abandoned = false;               // guarded by mu
  };
  auto shared = std::make_shared<Shared>();
  std::thread worker([shared, pool, name] {
    Result<Client> got = pool->get_connection(name);
    std::unique_lock lock(shared->mu);
    if (shared->abandoned) {
      lock.unlock();
      if (got) give_back(pool, name, *got);
      return;
    }
    shared->value.emplace(std::move(got));
    shared->cv.notify_all();
  });
  // The time an interactive sign-in of the connect waits on the person is
  // not the server's.
  const oauth_handler::PersonAwareDeadline until(deadline);
  std::unique_lock lock(shared->mu);
  while (!shared->cv.wait_until(lock, until.at(), [&] { return shared->value.has_value(); })) {
    if (Clock::now() < until.at()) continue;
    shared->abandoned = true;
    lock.unlock();
    worker.detach();
    return std::nullopt;
  }
  lock.unlock();
  worker.join();
  return std::move(shared->value);
}

// What the listings answered by the deadline: a length per listing that
// answered, the error of one that failed, nothing for one still running.
struct Listings {
  std::optional<Result<std::size_t>> tools, prompts, resources;
};

Listings list_until(const PoolPtr& pool, const std::string& name, Client client, bool tools_only,
                    Clock::time_point deadline) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    Listings got;            // guarded by mu
    bool done = false;       // guarded by mu
    bool abandoned = false;  // guarded by mu
  };
  auto shared = std::make_shared<Shared>();
  auto owned = std::make_shared<Client>(std::move(client));
  std::thread worker([shared, pool, name, owned, tools_only] {
    auto note = [&](std::optional<Result<std::size_t>> Listings::*slot, auto listed) {
      Result<std::size_t> n = fail("unanswered");
      if (listed)
        n = listed->size();
      else
        n = fail(listed.error());
      std::lock_guard lock(shared->mu);
      shared->got.*slot = std::move(n);
      shared->cv.notify_all();
    };
    note(&Listings::tools, owned->list_tools());
    if (!tools_only) {
      note(&Listings::prompts, owned->list_prompts());
      note(&Listings::resources, owned->list_resources());
    }
    std::unique_lock lock(shared->mu);
    shared->done = true;
    shared->cv.notify_all();
    if (shared->abandoned) {
      lock.unlock();
      give_back(pool, name, *owned);
    }
  });
  std::unique_lock lock(shared->mu);
  if (!shared->cv.wait_until(lock, deadline, [&] { return shared->done; })) {
    shared->abandoned = true;
    Listings partial = shared->got;
    lock.unlock();
    worker.detach();
    return partial;
  }
  Listings all = shared->got;
  lock.unlock();
  worker.join();
  give_back(pool, name, *owned);
  return all;
}

std::uint64_t length_or_zero(const std::optional<Result<std::size_t>>& listed) {
  return listed && *listed ? static_cast<std::uint64_t>(**listed) : 0;
}

}  // namespace

HealthCheckResult HealthMonitor::check_server_health(std::string_view server_name) const {
  const auto start = Clock::now();
  const std::string name(server_name);
  const bool docker = name.starts_with("docker-");
  HealthCheckResult result{name, std::nullopt, {}, std::nullopt, false};
  auto finish = [&](std::optional<std::string> error) {
    result.response_time = Clock::now() - start;
    result.error = std::move(error);
    if (result.error) {
      result.capabilities.reset();
      result.is_healthy = false;
    }
    return result;
  };
  const auto limit = config_.check_timeout;

  auto connection = connect_until(pool_, name, start + limit);
  if (!connection)
    return finish(docker ? "Docker server health check timed out" : "Health check timed out");
  if (!*connection)
    return finish(fmt::format("{}: {}", docker ? "Docker Gateway connection failed" : "Connection failed",
                              connection->error().chain()));

  // The listings get a limit of their own, as long as the connection's: a
  // server that never answers them is unhealthy rather than a hung check.
  const Listings listed = list_until(pool_, name, std::move(**connection), docker, Clock::now() + limit);
  if (docker) {
    if (!listed.tools)
      return finish(fmt::format("Docker server tool discovery failed: no answer within {}s",
                                std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    if (!*listed.tools)
      return finish(fmt::format("Docker server tool discovery failed: {}", listed.tools->error().chain()));
    const std::uint64_t n = **listed.tools;
    result.capabilities = ServerCapabilities{n, 0, 0, n > 0, false, false};
    result.is_healthy = n > 0;
    return finish(std::nullopt);
  }
  ServerCapabilities caps;
  caps.tools = length_or_zero(listed.tools);
  caps.prompts = length_or_zero(listed.prompts);
  caps.resources = length_or_zero(listed.resources);
  caps.tools_available = caps.tools > 0;
  caps.prompts_available = caps.prompts > 0;
  caps.resources_available = caps.resources > 0;
  result.capabilities = caps;
  result.is_healthy = caps.tools_available || caps.prompts_available || caps.resources_available;
  return finish(std::nullopt);
}

}  // namespace orv::health_monitor
