// A process that stores a new routing card for each of the library sources
// of a memory.db, one card commit per source, and exits: the child that the
// card kill test stops with SIGKILL at random points.
//
//   orv_card_child <memory.db>
//
// Every source's new card has the text "new card <n>", a vector and twelve
// question keys. It prints "start" right before the first commit and
// "stored <count>" at the end.
#include <cstdio>
#include <string>
#include <vector>

#include "db/database.h"
#include "memory/library_cards.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: orv_card_child <memory.db>\n", stderr);
    return 2;
  }
  auto db = orv::db::Database::new_memory(argv[1]);
  if (!db) {
    std::fprintf(stderr, "open: %s\n", db.error().chain().c_str());
    return 1;
  }
  auto keys = (*db)->with([](orv::db::Connection& c) -> orv::Result<std::vector<std::string>> {
    auto st = c.prepare("SELECT source_key FROM memory_sources ORDER BY id");
    if (!st) return orv::fail(st.error());
    std::vector<std::string> out;
    for (;;) {
      auto row = st->step();
      if (!row) return orv::fail(row.error());
      if (!*row) break;
      out.push_back(st->column_text(0));
    }
    return out;
  });
  if (!keys) {
    std::fprintf(stderr, "sources: %s\n", keys.error().chain().c_str());
    return 1;
  }

  std::puts("start");
  std::fflush(stdout);
  for (std::size_t n = 0; n < keys->size(); ++n) {
    orv::memory::cards::CardWrite card;
    card.source_key = (*keys)[n];
    card.text = "new card " + std::to_string(n);
    card.embedding = std::vector<float>(384, 0.5f);
    std::vector<std::vector<float>> vectors;
    for (int i = 0; i < 12; ++i) {
      card.questions.push_back("new question " + std::to_string(i) + "?");
      vectors.emplace_back(384, static_cast<float>(i));
    }
    card.question_vectors = std::move(vectors);
    if (auto s = orv::memory::cards::commit_card(**db, card); !s) {
      std::fprintf(stderr, "commit: %s\n", s.error().chain().c_str());
      return 1;
    }
  }
  std::printf("stored %zu\n", keys->size());
  return 0;
}
