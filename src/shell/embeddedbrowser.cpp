#include "shell/embeddedbrowser.h"

#include "shell/browserpage.h"
#include "shell/qtext.h"

#include <QDateTime>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

#include <memory>

namespace gleaner {

EmbeddedBrowser::EmbeddedBrowser(QWidget* parent) : QWebEngineView(parent), m_page(new BrowserPage(this))
{
    setPage(m_page);
    connect(m_page, &QWebEnginePage::linkHovered, this, &EmbeddedBrowser::statusTextChange);
    connect(m_page, &QWebEnginePage::loadProgress, this, [this](int progress) { emit progressChange(progress, 100); });
    connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (ok)
            emit documentComplete(m_page->url().toString());
        else
            emit loadFailed(m_page->url().toString());
    });
    connect(m_page, &BrowserPage::newWindowAddress, this,
            [this](const QUrl& address) { emit newWindow(address.toString()); });

    QWebEngineCookieStore* store = m_page->profile()->cookieStore();
    connect(store, &QWebEngineCookieStore::cookieAdded, this, [this](const QNetworkCookie& cookie) {
        m_cookies.removeIf([&](const QNetworkCookie& c) { return c.hasSameIdentifier(cookie); });
        m_cookies.append(cookie);
    });
    connect(store, &QWebEngineCookieStore::cookieRemoved, this, [this](const QNetworkCookie& cookie) {
        m_cookies.removeIf([&](const QNetworkCookie& c) { return c.hasSameIdentifier(cookie); });
    });
    store->loadAllCookies();
}

EmbeddedBrowser::~EmbeddedBrowser()
{
    // The page must go before the view that shows it.
    setPage(nullptr);
    delete m_page;
}

void EmbeddedBrowser::navigate(std::string_view address) { m_page->load(QUrl(toQString(address))); }

RequestIdentity EmbeddedBrowser::requestIdentity() const
{
    RequestIdentity identity;
    identity.userAgent = m_page->profile()->httpUserAgent().toStdString();
    for (const QNetworkCookie& c : m_cookies) {
        const QByteArray domain = c.domain().toUtf8();
        if (domain.isEmpty() || c.name().contains('\t') || c.value().contains('\t') || c.value().contains('\n'))
            continue;
        const QByteArray expiry =
            c.isSessionCookie() ? QByteArray("0") : QByteArray::number(c.expirationDate().toSecsSinceEpoch());
        const QByteArray line = (c.isHttpOnly() ? "#HttpOnly_" : "") + domain + '\t' +
                                (domain.startsWith('.') ? "TRUE" : "FALSE") + '\t' +
                                (c.path().isEmpty() ? QByteArray("/") : c.path().toUtf8()) + '\t' +
                                (c.isSecure() ? "TRUE" : "FALSE") + '\t' + expiry + '\t' + c.name() + '\t' +
                                c.value();
        identity.cookies.push_back(line.toStdString());
    }
    return identity;
}

Text EmbeddedBrowser::currentAddress() const { return fromQString(m_page->url().toString()); }

Text EmbeddedBrowser::pageHtml(int timeoutMs)
{
    // The answer may come after the wait has given up; it then lands in this
    // shared record, not on a stack that is gone.
    struct Answer {
        QString html;
        bool done = false;
    };
    auto answer = std::make_shared<Answer>();
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    QPointer<QEventLoop> loopRef(&loop);
    m_page->runJavaScript(QStringLiteral("document.documentElement ? document.documentElement.outerHTML : ''"),
                          [answer, loopRef](const QVariant& result) {
                              answer->html = result.toString();
                              answer->done = true;
                              if (loopRef)
                                  loopRef->quit();
                          });
    if (!answer->done) {
        guard.start(timeoutMs);
        loop.exec();
    }
    return answer->done ? fromQString(answer->html) : Text();
}

} // namespace gleaner
