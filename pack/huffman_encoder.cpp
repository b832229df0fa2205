/*
 * Builds Huffman code lengths from symbol frequencies, then canonical codes from those lengths.
 * buildCodeLengths keeps halving the weights until the plain Huffman tree from huffmanLengths fits
 * maxLength. buildCanonicalCodes then numbers the codes by length and, within a length, by symbol
 * order.
 */
#include "pack/huffman_encoder.h"

#include <algorithm>
#include <vector>

namespace bix {

namespace {

// Plain Huffman lengths (no limit) by repeatedly merging the two lightest
// nodes; returns the longest length.
int huffmanLengths(const std::vector<std::pair<uint64_t, int>>& leaves, std::vector<int>& depth) {
  // The leaves must be sorted by ascending weight and number at least two. Each merged node then
  // weighs no less than the one before it, so the merged nodes form a second sorted queue.
  size_t n = leaves.size();
  // Two-queue method over sorted leaves: O(n) after sorting.
  std::vector<uint64_t> weight(2 * n);
  std::vector<int> parent(2 * n, -1);
  for (size_t i = 0; i < n; ++i) weight[i] = leaves[i].first;
  size_t leaf = 0, node = n, next = n;
  auto takeLightest = [&]() -> size_t {
    // On equal weights the leaf is taken first.
    if (leaf < n && (node >= next || weight[leaf] <= weight[node])) return leaf++;
    return node++;
  };
  for (size_t k = 0; k + 1 < n; ++k) {
    size_t a = takeLightest();
    size_t b = takeLightest();
    weight[next] = weight[a] + weight[b];
    parent[a] = parent[b] = int(next);
    ++next;
  }
  depth.assign(n, 0);
  int longest = 0;
  std::vector<int> nodeDepth(2 * n, 0);
  // A parent always has a higher index than its children. Walking down from the root (next - 1,
  // depth 0) therefore gives each parent its depth before its children need it.
  for (size_t i = next - 1; i-- > 0;) {
    nodeDepth[i] = nodeDepth[size_t(parent[i])] + 1;
  }
  for (size_t i = 0; i < n; ++i) {
    depth[i] = nodeDepth[i];
    longest = std::max(longest, depth[i]);
  }
  return longest;
}

}  // namespace

void buildCodeLengths(const uint32_t* freq, int count, int maxLength, uint8_t* lengths) {
  std::vector<std::pair<uint64_t, int>> leaves;
  for (int i = 0; i < count; ++i) {
    lengths[i] = 0;
    if (freq[i] != 0) leaves.push_back({freq[i], i});
  }
  if (leaves.empty()) return;
  if (leaves.size() == 1) {
    lengths[leaves[0].second] = 1;
    return;
  }
  std::vector<int> depth;
  // Flatten the distribution until the tree fits the length limit.
  for (int shift = 0;; ++shift) {
    std::vector<std::pair<uint64_t, int>> scaled = leaves;
    // Each round halves the weights; "| 1" keeps every used symbol at a nonzero weight. For
    // example, weights 1 and 6 at shift 1 become 1 and 3.
    for (auto& leaf : scaled) leaf.first = (leaf.first >> shift) | 1;
    std::stable_sort(scaled.begin(), scaled.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    if (huffmanLengths(scaled, depth) <= maxLength) {
      for (size_t i = 0; i < scaled.size(); ++i) lengths[scaled[i].second] = uint8_t(depth[i]);
      return;
    }
  }
}

void buildCanonicalCodes(const uint8_t* lengths, int count, uint16_t* codes) {
  uint32_t lenCount[16] = {};
  for (int i = 0; i < count; ++i) lenCount[lengths[i] & 15] += 1;
  // Length 0 means no code, so those symbols must not push the first codes up.
  lenCount[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int len = 1; len <= 15; ++len) {
    // The first code of each length is (first code of the length before + its count) << 1. For
    // lengths {1,2,2}: next[1]=0 and next[2]=2, giving the codes 0, 10 and 11.
    code = (code + lenCount[len - 1]) << 1;
    next[len] = code;
  }
  for (int i = 0; i < count; ++i) {
    int len = lengths[i] & 15;
    codes[i] = len ? uint16_t(next[len]++) : 0;
  }
}

}  // namespace bix
