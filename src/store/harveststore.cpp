#include "store/harveststore.h"

#include <cstdlib>

namespace gleaner {

std::string dataFolder()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/')
        return std::string(data) + "/gleaner";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/share/gleaner";
    return {};
}

HarvestStore::HarvestStore(std::string folder) : HarvestStore(std::move(folder), Settings{}) {}

HarvestStore::HarvestStore(std::string folder, Settings settings)
    : m_path(folder.empty() ? std::string() : folder + "/harvest.sqlite3"),
      m_upkeep(folder, m_path, settings, m_notices),
      m_writer(folder, m_path, settings, m_notices, m_upkeep),
      m_reads(m_path, settings, m_writer)
{
}

HarvestStore::~HarvestStore()
{
    // Whoever listens may be gone by now: what the close finds is said only
    // to a caller of close().
    m_notices.silence();
    close();
}

void HarvestStore::close()
{
    // Reads first, so that no read outlives the store.
    m_reads.close();
    m_writer.close();
}

void HarvestStore::setNoticeHandler(std::function<void(const StoreNotice&)> handler)
{
    m_notices.setHandler(std::move(handler));
}

} // namespace gleaner
