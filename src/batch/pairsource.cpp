#include "batch/pairsource.h"

namespace gleaner {

void LocalPairSource::next(std::optional<EngineIndex> engine, std::function<void(std::optional<PairClaim>)> answer)
{
    std::size_t& at = m_next[engine];
    const auto takes = [&](const BatchPair& pair) {
        return !pairSettled(pair.state) && (!engine || *engine == pair.engine);
    };
    while (at < m_pairs.size() && !takes(m_pairs[at]))
        ++at;
    if (at >= m_pairs.size()) {
        answer(std::nullopt);
        return;
    }
    const std::size_t index = at++;
    answer(PairClaim{index, m_pairs[index].pagesDone});
}

} // namespace gleaner
