// SHA-256 as 64 lower-case hexadecimal digits: of a whole text at once, or
// of bytes fed in pieces (a download checked while it streams). Also the
// process-wide set-up of OpenSSL, which this file owns.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace orv::util {

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// A SHA-256 fed in pieces; the digest of the concatenation of every piece
// given to update(). Not copyable; one thread at a time.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::string_view bytes);
  void update(const void* data, std::size_t size);
  // The digest of what was fed so far, as sha256_hex gives it. Ends the
  // hash: call it once.
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Sets OpenSSL up without its own clean-up at process exit. A process whose
// threads may still hash, draw random bytes or encrypt while it exits (the
// daemon, the worker, the MCP server) calls this before it starts any
// thread: that clean-up frees the library's state under a running thread.
// The first set-up of a process decides, so this must come before any other
// use of OpenSSL; later calls do nothing.
void init_crypto_without_exit_cleanup();

}  // namespace orv::util
