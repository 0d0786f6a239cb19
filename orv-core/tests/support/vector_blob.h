// A float vector as the SQL blob literal of its stored bytes, and vectors at
// a chosen cosine to another, for tests that write embedding rows by hand.
#pragma once

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace orv::testing {

// x'…': each float's four bytes in memory order (the test hosts are
// little-endian, as the stored vectors are), two lower-case hex digits each.
inline std::string hex_blob(const std::vector<float>& v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "x'";
  for (float f : v) {
    unsigned char bytes[4];
    std::memcpy(bytes, &f, 4);
    for (unsigned char b : bytes) {
      out += kDigits[b >> 4];
      out += kDigits[b & 15];
    }
  }
  return out + "'";
}

// A unit vector whose cosine with `q` (not the zero vector, nor along the
// first axis) is `cos`: `cos` along q and the rest along a direction
// orthogonal to it (the first axis less its share of q).
inline std::vector<float> at_cosine(const std::vector<float>& q, double cos) {
  double norm = 0;
  for (float x : q) norm += double(x) * x;
  norm = std::sqrt(norm);
  std::vector<double> u(q.size(), 0.0);
  u[0] = 1.0;
  const double along = q[0] / norm;
  double un = 0;
  for (std::size_t i = 0; i < q.size(); ++i) {
    u[i] -= along * q[i] / norm;
    un += u[i] * u[i];
  }
  un = std::sqrt(un);
  const double sin = std::sqrt(1 - cos * cos);
  std::vector<float> out(q.size());
  for (std::size_t i = 0; i < q.size(); ++i) out[i] = float(cos * q[i] / norm + sin * u[i] / un);
  return out;
}

}  // namespace orv::testing
