#pragma once

#include "harvest/redirects.h"
#include "support/text.h"

#include <QPointer>
#include <QWebEngineView>

namespace gleaner {

class SessionPage;

// The browser inside the window: a view of a harvest session's page, with
// navigate, back, forward, refresh, stop, the current address and the
// page's HTML, and five events. Texts cross as code page 936 texts.
class EmbeddedBrowser final : public QWebEngineView {
    Q_OBJECT
public:
    explicit EmbeddedBrowser(QWidget* parent = nullptr);
    ~EmbeddedBrowser() override;

    // Shows `page` (not owned); null shows none. A page must be shown before
    // the browser is used, and taken off before it goes.
    void showPage(SessionPage* page);

    // Starts loading `address` as given; returns at once.
    void navigate(std::string_view address);
    Text currentAddress() const;

signals:
    void statusTextChange(const QString& text);
    void progressChange(int progress, int maximum);
    void newWindow(const QString& address);
    // A top-level page finished loading; loadFailed instead when it failed.
    void documentComplete(const QString& address);
    void loadFailed(const QString& address);

private:
    QPointer<SessionPage> m_page;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace gleaner
