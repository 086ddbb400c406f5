#pragma once

#include "harvest/redirects.h"
#include "support/text.h"

#include <QList>
#include <QNetworkCookie>
#include <QWebEngineView>

namespace gleaner {

class BrowserPage;

// The browser inside the window: navigate, back, forward, refresh, stop, the
// current address and the page's HTML, and five events. Texts cross as code
// page 936 texts.
class EmbeddedBrowser final : public QWebEngineView {
    Q_OBJECT
public:
    explicit EmbeddedBrowser(QWidget* parent = nullptr);
    ~EmbeddedBrowser() override;

    // Starts loading `address` as given; returns at once.
    void navigate(std::string_view address);
    Text currentAddress() const;

    // The document element's outer HTML as the live page has it, in code
    // page 936. The empty text when there is no document or the page does not
    // answer within `timeoutMs`; events are processed while waiting.
    Text pageHtml(int timeoutMs = 5000);

    // The browser's User-Agent and the cookies it holds, so that requests
    // made beside it are answered as it is.
    RequestIdentity requestIdentity() const;

signals:
    void statusTextChange(const QString& text);
    void progressChange(int progress, int maximum);
    void newWindow(const QString& address);
    // A top-level page finished loading; loadFailed instead when it failed.
    void documentComplete(const QString& address);
    void loadFailed(const QString& address);

private:
    BrowserPage* m_page;
    // A copy of the profile's cookie store, which only reports changes.
    QList<QNetworkCookie> m_cookies;
};

} // namespace gleaner
