// The comment items of a worker context, built from real task_comments rows:
// who is named as the author, where a long body is cut (2048 bytes, never
// inside a character) and how the creation time is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_context/worker_context.h"
#include "support/board_store.h"

namespace orv::board::context {
namespace {

TEST(ContextCommentItems, AuthorBodyCutAndTime) {
  testing::BoardStore board;
  board.exec("INSERT INTO tasks (id, title, status) VALUES ('t_c', 'title', 'running');");

  const std::string a2046(2046, 'a'), a2047(2047, 'a'), a2048(2048, 'a');
  struct Row {
    std::string principal, label, body;  // "NULL" for a NULL column
    ContextComment item;
  };
  const std::string marker = "… (truncated)";
  const std::vector<Row> rows = {
      {"NULL", "NULL", "hi", {"unknown", "hi", "2025-01-01T00:00:01+00:00"}},
      {"'principal:person:ada'", "NULL", "x", {"principal:person:ada", "x", "2025-01-01T00:00:02+00:00"}},
      {"'principal:person:ada'", "'cli'", "x", {"cli", "x", "2025-01-01T00:00:03+00:00"}},
      // Only NULL counts as absent: an empty label is used as it is.
      {"'principal:person:ada'", "''", "x", {"", "x", "2025-01-01T00:00:04+00:00"}},
      {"NULL", "'w'", a2048, {"w", a2048, "2025-01-01T00:00:05+00:00"}},
      {"NULL", "'w'", a2048 + "b", {"w", a2048 + marker, "2025-01-01T00:00:06+00:00"}},
      // Byte 2048 is the second byte of é: cut before the é.
      {"NULL", "'w'", a2047 + "\xC3\xA9z", {"w", a2047 + marker, "2025-01-01T00:00:07+00:00"}},
      // Byte 2048 is the last byte of €.
      {"NULL", "'w'", a2046 + "\xE2\x82\xACz", {"w", a2046 + marker, "2025-01-01T00:00:08+00:00"}},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    board.exec("INSERT INTO task_comments (task_id, body, author_principal_id, author_label, created_at) VALUES "
               "('t_c', '" + rows[i].body + "', " + rows[i].principal + ", " + rows[i].label +
               ", '2025-01-01 00:00:0" + std::to_string(i + 1) + "');");
  }

  auto task = board.db().get_task("t_c");
  ASSERT_TRUE(task && *task);
  auto ctx = build_worker_context(board.db(), **task, "/w", "m", "g", nullptr);
  ASSERT_TRUE(ctx) << ctx.error().chain();
  ASSERT_EQ(ctx->comments.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(ctx->comments[i], rows[i].item) << "row " << i << ": " << ctx->comments[i].body.size() << " bytes";
}

}  // namespace
}  // namespace orv::board::context
