// What a search sees when another search sharing its SQLite connection is
// being stopped: one of its statements fails with SQLITE_INTERRUPT. Here the
// statement runs on a connection of its own until another thread interrupts
// it, so the calling thread records a statement lost to an interrupt.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "sqlite/sqlite.h"

namespace orv::testing {

inline void lose_a_statement_to_an_interrupt() {
  auto conn = sqlite::Connection::open(":memory:", sqlite::kReadWrite | sqlite::kCreate);
  ASSERT_TRUE(conn) << conn.error().message();
  std::atomic<bool> done{false};
  const sqlite::InterruptHandle handle = conn->interrupt_handle();
  std::thread stopper([&] {
    while (!done) {
      handle.interrupt();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto n = conn->query_int(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c");
  done = true;
  stopper.join();
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().code(), 9);
}

}  // namespace orv::testing
