// Built breadth first from the sorted keys: a node's keys form one run of
// the sorted list, so its children are the runs that share the next byte,
// and all of a node's edges are appended together.
#include "tokenizer/trie.h"

#include <algorithm>
#include <deque>

namespace orv::tokenizer {

Trie::Trie(std::vector<std::pair<std::string_view, std::int32_t>> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  struct Pending {
    Node node;
    std::size_t lo, hi, depth;
  };
  nodes_.emplace_back();
  std::deque<Pending> queue{{kRoot, 0, entries.size(), 0}};
  while (!queue.empty()) {
    auto [node, lo, hi, depth] = queue.front();
    queue.pop_front();
    // Keys ending here sort first in the run; the first of equal keys wins.
    if (lo < hi && entries[lo].first.size() == depth) {
      nodes_[node].value = entries[lo].second;
      while (lo < hi && entries[lo].first.size() == depth) ++lo;
    }
    nodes_[node].first_edge = static_cast<std::uint32_t>(labels_.size());
    while (lo < hi) {
      const unsigned char byte = static_cast<unsigned char>(entries[lo].first[depth]);
      std::size_t end = lo;
      while (end < hi && static_cast<unsigned char>(entries[end].first[depth]) == byte) ++end;
      const Node child_node = static_cast<Node>(nodes_.size());
      nodes_.emplace_back();
      labels_.push_back(byte);
      targets_.push_back(child_node);
      ++nodes_[node].edge_count;
      queue.push_back({child_node, lo, end, depth + 1});
      lo = end;
    }
  }
}

Trie::Node Trie::child(Node node, unsigned char byte) const {
  const NodeData& data = nodes_[node];
  const unsigned char* first = labels_.data() + data.first_edge;
  const unsigned char* last = first + data.edge_count;
  const unsigned char* at = std::lower_bound(first, last, byte);
  if (at == last || *at != byte) return kNone;
  return targets_[static_cast<std::size_t>(at - labels_.data())];
}

Trie::Node Trie::walk(Node node, std::string_view bytes) const {
  for (char b : bytes) {
    node = child(node, static_cast<unsigned char>(b));
    if (node == kNone) return kNone;
  }
  return node;
}

}  // namespace orv::tokenizer
