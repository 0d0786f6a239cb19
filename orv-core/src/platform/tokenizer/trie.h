// A byte trie over a vocabulary, for the longest-match and every-prefix
// walks of the models and the added-token search. Built once, then
// read-only (safe to share between threads). Nodes and edges sit in flat
// arrays, each node's edges sorted by byte, so a vocabulary of a quarter of
// a million pieces costs a few arrays rather than a node per allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::tokenizer {

class Trie {
 public:
  using Node = std::uint32_t;
  static constexpr Node kRoot = 0;
  static constexpr Node kNone = UINT32_MAX;

  Trie() : Trie(std::vector<std::pair<std::string_view, std::int32_t>>{}) {}
  // `entries` pairs each key with its value (≥ 0); of a key given twice the
  // first value stands.
  explicit Trie(std::vector<std::pair<std::string_view, std::int32_t>> entries);

  // The node reached from `node` by `byte`, or kNone.
  Node child(Node node, unsigned char byte) const;
  // The node reached from `node` by every byte of `bytes`, or kNone.
  Node walk(Node node, std::string_view bytes) const;
  // The value of the key that ends at `node`, or -1.
  std::int32_t value(Node node) const { return nodes_[node].value; }

 private:
  struct NodeData {
    std::uint32_t first_edge = 0;
    std::uint32_t edge_count = 0;
    std::int32_t value = -1;
  };
  std::vector<NodeData> nodes_;
  std::vector<unsigned char> labels_;
  std::vector<Node> targets_;
};

}  // namespace orv::tokenizer
