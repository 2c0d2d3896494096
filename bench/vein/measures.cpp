#include "measures.h"

#include <algorithm>
#include <cmath>

namespace venule::phantom {

double Auc(const std::vector<double>& low, const std::vector<double>& high) {
  double nLow = 0;
  double nHigh = 0;
  for (const double c : low) nLow += c;
  for (const double c : high) nHigh += c;
  if (nLow == 0 || nHigh == 0) return 0.5;
  // Walk the values upwards, counting the `high` draws at or below each value.
  double below = 0;
  double wins = 0;
  for (std::size_t v = 0; v < low.size(); ++v) {
    const double here = v < high.size() ? high[v] : 0;
    // Every `low` draw at v beats the `high` draws above v and ties those at v.
    wins += low[v] * ((nHigh - below - here) + 0.5 * here);
    below += here;
  }
  return wins / (nLow * nHigh);
}

Scores Score(const std::vector<std::uint16_t>& values, const Phantom& ph) {
  constexpr std::size_t kBins = 511;
  std::vector<double> vein(kBins, 0);
  std::vector<double> skin(kBins, 0);
  std::vector<double> near(kBins, 0);
  std::vector<double> edge(kBins, 0);
  std::vector<double> blotch(kBins, 0);
  double sumVein = 0;
  double sumSkin = 0;
  double sumSkin2 = 0;
  for (std::size_t k = 0; k < values.size(); ++k) {
    const std::uint16_t v = values[k];
    if (ph.limbEdge[k] != 0) edge[v] += 1;
    if (ph.blotch[k] != 0) blotch[v] += 1;
    if (ph.label[k] == kVeinCore) {
      vein[v] += 1;
      sumVein += v;
    } else if (ph.label[k] == kSkin) {
      skin[v] += 1;
      sumSkin += v;
      sumSkin2 += static_cast<double>(v) * v;
      if (ph.nearVein[k] != 0) near[v] += 1;
    }
  }
  Scores s;
  s.aucWhole = Auc(vein, skin);
  s.aucNear = Auc(vein, near);
  const auto any = [](const std::vector<double>& h) {
    for (const double c : h) {
      if (c > 0) return true;
    }
    return false;
  };
  s.aucEdge = any(edge) && any(vein) ? Auc(vein, edge) : std::nan("");
  s.aucBlotch = any(blotch) && any(vein) ? Auc(vein, blotch) : std::nan("");
  double nVein = 0;
  double nSkin = 0;
  for (const double c : vein) nVein += c;
  for (const double c : skin) nSkin += c;
  if (nVein > 0 && nSkin > 1) {
    const double meanSkin = sumSkin / nSkin;
    const double sd = std::sqrt(std::max(0.0, sumSkin2 / nSkin - meanSkin * meanSkin));
    s.cnr = sd > 0 ? (meanSkin - sumVein / nVein) / sd : 0;
  }
  return s;
}

}  // namespace venule::phantom
