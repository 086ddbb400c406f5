#pragma once

#include "harvest/record.h"
#include "harvest/resultpage.h"

#include <QObject>

namespace gleaner {

class HarvestStore;

// The harvest list: entries only ever appended at the end, each with its
// record, or cleared all at once. Every change goes to the store (when there
// is one) as it happens, and is announced, so that views follow.
class HarvestList final : public QObject {
    Q_OBJECT
public:
    explicit HarvestList(HarvestStore* store = nullptr, QObject* parent = nullptr);

    void append(LinkRecord record);
    // An entry of a batch's pair, tagged so in the store whatever the
    // store's own tag says (sessions side by side append to one list).
    struct BatchTag {
        std::int64_t batch = 0;
        std::int32_t pair = 0;
    };
    void append(LinkRecord record, const BatchTag& tag);
    void clear();
    // A result page a search opened has been gone through (before
    // pageEnded): kept in the store with what it showed.
    void pageResults(const ResultPage& page);
    void pageResults(const ResultPage& page, const BatchTag& tag);
    // A page has been collected: what it appended may be kept now.
    void pageEnded();

    std::int32_t count() const { return static_cast<std::int32_t>(m_records.size()); }
    // The entry's text; empty outside the list.
    Text text(std::int32_t index) const;
    const LinkRecords& records() const { return m_records; }
    HarvestStore* store() const { return m_store; }

signals:
    // One entry more, at the end; `count` entries now.
    void appended(int count);
    void aboutToClear();
    void cleared();

private:
    HarvestStore* m_store;
    LinkRecords m_records;
};

} // namespace gleaner
