// SHA-256 through OpenSSL's digest interface.
#include "util/sha256.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>

namespace orv::util {
namespace {

// Writes two digits for each byte, high half first: 0x3F becomes "3f".
std::string hex_of(const unsigned char* digest, unsigned int size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (unsigned int k = 0; k < size; ++k) {
    out[2 * k] = kHex[digest[k] >> 4];
    out[2 * k + 1] = kHex[digest[k] & 0x0F];
  }
  return out;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  // The buffer has room for the largest digest OpenSSL knows; size then receives the length in
  // use, 32 for SHA-256, which gives 64 digits.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return hex_of(digest.data(), size);
}

void init_crypto_without_exit_cleanup() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

// Defined here so that the header needs no OpenSSL types; the deleter frees the context with its
// owner.
struct Sha256::State {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Sha256::Sha256() : state_(std::make_unique<State>()) { EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr); }
// Destructor and moves are defaulted after State is complete, because unique_ptr needs the full
// type to delete it.
Sha256::~Sha256() = default;
// The source is left without a state, so it may only be destroyed or assigned to; update() and
// hex() would dereference null.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

void Sha256::update(const void* data, std::size_t size) { EVP_DigestUpdate(state_->ctx.get(), data, size); }

std::string Sha256::hex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  // Finalizes the context, which then accepts no more data without a new init.
  EVP_DigestFinal_ex(state_->ctx.get(), digest.data(), &size);
  return hex_of(digest.data(), size);
}

}  // namespace orv::util
