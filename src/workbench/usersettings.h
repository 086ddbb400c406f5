#pragma once

// What the program remembers from one start to the next (QSettings, in the
// user's configuration folder): the batch window's settings, the proxy and
// the shared store's address.

#include "session/browserproxy.h"

#include <QString>
#include <QStringList>

namespace gleaner {

class UserSettings {
public:
    struct Batch {
        QString keywords;       // as the editor holds them
        QStringList engines;    // names
        int pages = 0;
        int pauseMin = 3;
        int pauseMax = 8;
        bool oneAtATime = false; // the engines one after another, not side by side
        int backoff = 60;        // seconds before a parked engine asks for its page again
        QString proxies;         // the proxy pool, one a line as given (logins included)
        QString watch;           // the watched domains as the editor holds them
    };
    static Batch batch();
    static void setBatch(const Batch& batch);

    // The filters of page 2: domain lists as typed, new-only, and the time
    // range by its name ("any", "day", ...).
    struct Filters {
        QString exclude;
        QString only;
        bool newOnly = false;
        QString timeRange = QStringLiteral("any");
    };
    static Filters filters();
    static void setFilters(const Filters& filters);

    // The proxy for the browser and the link resolver; empty for none.
    static QString proxy();
    static void setProxy(const QString& proxy);

    // The shared store's address (a libpq URI or key=value settings), never
    // with a password: the caller takes it out first. Empty for none.
    static QString sharedStore();
    static void setSharedStore(const QString& address);
};


} // namespace gleaner
