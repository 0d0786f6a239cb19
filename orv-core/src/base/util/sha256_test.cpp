// SHA-256 as hex against published digests, whole and fed in pieces.
#include "util/sha256.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

namespace orv::util {
namespace {

TEST(Sha256, KnownDigestsWholeAndInPieces) {
  using namespace std::string_literals;
  const std::pair<std::string, const char*> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // A zero byte is hashed like any other, not taken as the end.
      {"a\0b"s, "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const auto& [bytes, want] : cases) {
    EXPECT_EQ(sha256_hex(bytes), want) << bytes.size();
    Sha256 pieces;
    for (std::size_t at = 0; at < bytes.size(); at += 7) pieces.update(std::string_view(bytes).substr(at, 7));
    EXPECT_EQ(pieces.hex(), want) << bytes.size();
  }
}

// A thread that first meets OpenSSL, and keeps hashing, while the process
// exits: the daemon's tasks do so when a stop comes early. The exit must not
// clean the library up under that thread (a hang, a crash, or under the
// leak checker a report and exit code 1). Death tests run in a fresh
// process, in which OpenSSL has not been set up yet.
void exit_while_hashing() {
  ::alarm(20);  // an exit that hangs fails as well
  init_crypto_without_exit_cleanup();
  for (int i = 0; i < 4; ++i)
    std::thread([] {
      for (;;) {
        Sha256 pieces;
        pieces.update("x");
        (void)pieces.hex();
        (void)sha256_hex("y");
      }
    }).detach();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::exit(0);
}

TEST(Sha256DeathTest, AnExitWhileThreadsHashEndsCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int round = 0; round < 5; ++round) EXPECT_EXIT(exit_while_hashing(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orv::util
