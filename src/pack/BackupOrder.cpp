#include "pack/BackupOrder.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace pack::build {

std::vector<int> GroupOrder(const std::vector<TOldFile>& olds, const std::vector<TTarget>& targets,
                            double copiedByteCost) {
  const double stageByteCost = StageByteCost(copiedByteCost);
  std::vector<int> nodes;
  std::vector<int> position(olds.size(), -1);
  for (size_t o = 0; o < olds.size(); ++o)
    if (olds[o].Used) position[o] = static_cast<int>(nodes.size()), nodes.push_back(static_cast<int>(o));
  const size_t n = nodes.size();
  std::map<std::pair<int, int>, int64_t> weight;  // (before, after) by position
  // What going against an edge costs: the bytes then staged, weighed as payload.
  std::map<std::pair<int, int>, double> against;
  for (const auto& t : targets) {
    const int own = t.Old != NoSource && olds[t.Old].Used ? position[t.Old] : -1;
    int64_t after = t.New->Size;
    int last = own;
    std::map<int, std::pair<int64_t, int64_t>> taken;  // source -> bytes, and what follows the last of them
    for (const auto& p : t.Pieces) {
      after -= p.Length;
      if (p.Source == NoSource) continue;
      const int v = position[p.Source];
      // A file rebuilt from its own old version can take any piece of an
      // old file opened before its own, staged; one opened after it only
      // for a piece after its last one of its own, unless what follows its
      // pieces is staged.
      if (own >= 0) {
        if (v != own) {
          weight[{v, own}] += p.Length;
          taken[v].first += p.Length;
          taken[v].second = after;
        }
        continue;
      }
      if (last >= 0 && v != last) {
        weight[{last, v}] += p.Length;
        against[{last, v}] += p.Length * stageByteCost;
      }
      last = v;
    }
    for (const auto& [v, bytes] : taken)
      against[{v, own}] += std::min<double>(static_cast<double>(bytes.first), static_cast<double>(bytes.second) * stageByteCost);
  }
  struct TEdge {
    int Node;
    int64_t Weight;
    double Against;
  };
  std::vector<std::vector<TEdge>> out(n), in(n);
  for (const auto& [edge, w] : weight) {
    const double a = against[edge];
    out[edge.first].push_back({edge.second, w, a}), in[edge.second].push_back({edge.first, w, a});
  }
  // Of the edges into and out of a node from and to nodes not yet placed:
  // what placing it first costs, and the weight leaving it.
  std::vector<double> lost(n, 0);
  std::vector<int64_t> ahead(n, 0);
  std::vector<size_t> waiting(n, 0);
  for (size_t v = 0; v < n; ++v) {
    waiting[v] = in[v].size();
    for (const auto& e : in[v]) lost[v] += e.Against;
    for (const auto& e : out[v]) ahead[v] += e.Weight;
  }
  std::set<int> free, open;
  for (size_t v = 0; v < n; ++v) (waiting[v] == 0 ? free : open).insert(static_cast<int>(v));
  std::vector<int> order;
  std::vector<bool> placed(n, false);
  while (order.size() < n) {
    int v;
    if (!free.empty()) {
      v = *free.begin();
      free.erase(free.begin());
    } else {
      // A cycle: the node that the most weight leaves and whose entering
      // edges cost the least to go against goes first, so a file that many
      // others only lean on waits its turn. A node nothing leaves is in no
      // cycle: placing it early breaks none.
      v = *std::min_element(open.begin(), open.end(), [&](int a, int b) {
        if ((ahead[a] > 0) != (ahead[b] > 0)) return ahead[a] > 0;
        const double sa = static_cast<double>(ahead[a]) - lost[a], sb = static_cast<double>(ahead[b]) - lost[b];
        return sa != sb ? sa > sb : a < b;
      });
      open.erase(v);
    }
    placed[v] = true;
    order.push_back(nodes[v]);
    for (const auto& e : in[v])
      if (!placed[e.Node]) ahead[e.Node] -= e.Weight;
    for (const auto& e : out[v]) {
      if (placed[e.Node]) continue;
      lost[e.Node] -= e.Against;
      if (--waiting[e.Node] == 0 && open.erase(e.Node)) free.insert(e.Node);
    }
  }
  return order;
}

void KeepInGroupOrder(std::vector<TPiece>& pieces, const std::vector<int>& groupOf, const std::vector<int>& order,
                      int minGroup, double ratio, double copiedByteCost) {
  for (auto& p : pieces) p.Staged = false, p.Via = NoSource;
  bool sorted = true;
  int last = minGroup;
  std::vector<int> groups;  // the groups a copy kept in order can lead to
  for (const auto& p : pieces) {
    if (p.Source == NoSource) continue;
    const int g = groupOf[p.Source];
    if (g < last) sorted = false;
    else last = g;
    if (g >= minGroup) groups.push_back(g);
  }
  if (sorted) return;
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  // State s < k: the last copy kept in order came from groups[s]; state k is
  // the start, whose backup is the file's own (group minGroup) or none.
  const size_t k = groups.size();
  auto groupOfState = [&](size_t s) { return s == k ? minGroup : groups[s]; };
  enum : uint8_t { Dropped, InOrder, Staged };
  struct TStep {
    uint32_t From;
    uint8_t How;
  };
  constexpr double Unreachable = -1e300;
  std::vector<double> value(k + 1, Unreachable), next(k + 1);
  value[k] = 0;
  std::vector<std::vector<TStep>> steps;
  for (const auto& p : pieces) {
    if (p.Source == NoSource) continue;
    const int g = groupOf[p.Source];
    const double kept = p.Length * ratio, staged = kept - p.Length * StageByteCost(copiedByteCost);
    std::vector<TStep> step(k + 1);
    for (size_t s = 0; s <= k; ++s) {
      next[s] = value[s];
      step[s] = {static_cast<uint32_t>(s), Dropped};
      if (value[s] != Unreachable && groupOfState(s) > g && staged > 0) {
        next[s] = value[s] + staged;
        step[s].How = Staged;
      }
    }
    if (g >= minGroup) {
      const size_t j = static_cast<size_t>(std::lower_bound(groups.begin(), groups.end(), g) - groups.begin());
      for (size_t s = 0; s <= k; ++s)
        if (value[s] != Unreachable && groupOfState(s) <= g && value[s] + kept > next[j]) {
          next[j] = value[s] + kept;
          step[j] = {static_cast<uint32_t>(s), InOrder};
        }
    }
    value = next;
    steps.push_back(std::move(step));
  }
  size_t state = k;
  for (size_t s = 0; s <= k; ++s)
    if (value[s] > value[state]) state = s;
  std::vector<TStep> chosen(steps.size());
  for (size_t c = steps.size(); c-- > 0;) {
    chosen[c] = steps[c][state];
    chosen[c].From = static_cast<uint32_t>(state);  // for a staged piece: the state it falls in
    state = steps[c][state].From;
  }
  size_t c = 0;
  for (auto& p : pieces) {
    if (p.Source == NoSource) continue;
    const TStep& step = chosen[c++];
    if (step.How == Dropped) p.Source = NoSource;
    if (step.How == Staged) p.Staged = true, p.Via = order[groupOfState(step.From)];
  }
}

void DropMisplacedStages(std::vector<TPiece>& pieces, int start) {
  int open = start;
  for (auto& p : pieces) {
    if (p.Source == NoSource) continue;
    if (!p.Staged) {
      open = p.Source;
      continue;
    }
    if (p.Via != open) p.Source = NoSource, p.Staged = false;
  }
}

}  // namespace pack::build
