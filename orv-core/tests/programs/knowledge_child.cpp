// A process that runs one write pass of the memory knowledge layer over a
// memory.db and exits: the child that the knowledge kill test stops with
// SIGKILL at random points. The reconcile pass reaches its LLM through the
// provider settings of the environment (the test's stand-in).
//
//   orv_knowledge_child <memory.db> reconcile <path>
//   orv_knowledge_child <memory.db> scan
//   orv_knowledge_child <memory.db> absorb <path>
//   orv_knowledge_child <memory.db> resolve <queue id>
//
// It prints "start" right before the pass, then one line of what the pass
// reported.
#include <cstdio>
#include <string>

#include "config/memory_config.h"
#include "db/database.h"
#include "memory/contradiction_resolve.h"
#include "memory/fact_absorb.h"
#include "memory/fact_scan.h"
#include "memory/reconcile.h"

namespace {

int failed(const char* what, const orv::Error& e) {
  std::fprintf(stderr, "%s: %s\n", what, e.chain().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc >= 3 ? argv[2] : "";
  const bool with_arg = mode == "reconcile" || mode == "absorb" || mode == "resolve";
  if (!(with_arg ? argc == 4 : (mode == "scan" && argc == 3))) {
    std::fputs("usage: orv_knowledge_child <memory.db> reconcile|absorb|resolve <arg> | scan\n",
               stderr);
    return 2;
  }
  auto db = orv::db::Database::new_memory(argv[1]);
  if (!db) return failed("open", db.error());
  orv::db::Database& memory = **db;

  // A row a resolve already settled refuses a second resolve: that run has
  // nothing left to do.
  const std::int64_t queue_id = mode == "resolve" ? std::stoll(argv[3]) : 0;
  bool still_open = true;
  if (mode == "resolve") {
    auto status = memory.with([&](orv::db::Connection& c) {
      return c.query_optional_text("SELECT status FROM memory_contradictions WHERE id = ?1",
                                   queue_id);
    });
    if (!status) return failed("status", status.error());
    still_open = *status == std::optional<std::string>("open");
  }

  // The kill test draws its delays from this line on.
  std::puts("start");
  std::fflush(stdout);

  if (mode == "reconcile") {
    const orv::config::memory_config::MemoryConfig config;
    auto report = orv::memory::reconcile::reconcile_new_facts(memory, config, argv[3]);
    if (!report) return failed("reconcile", report.error());
    std::printf("%llu %llu\n", static_cast<unsigned long long>(report->superseded),
                static_cast<unsigned long long>(report->scored));
  } else if (mode == "scan") {
    auto report = orv::memory::fact_groups::scan(memory, 0.88, 0.4);
    if (!report) return failed("scan", report.error());
    std::puts("scanned");
  } else if (mode == "absorb") {
    auto absorbed = orv::memory::fact_groups::absorb_exact_duplicates(memory, argv[3]);
    if (!absorbed) return failed("absorb", absorbed.error());
    std::printf("%llu\n", static_cast<unsigned long long>(*absorbed));
  } else if (still_open) {
    auto status = orv::memory::contradictions::resolve(memory, queue_id, "import");
    if (!status) return failed("resolve", status.error());
    std::puts(status->c_str());
  } else {
    std::puts("settled");
  }
  return 0;
}
