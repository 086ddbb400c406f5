#include "session/sessionpage.h"

#include "session/browserpage.h"
#include "session/qtext.h"

#include <QDateTime>
#include <QList>
#include <QNetworkCookie>
#include <QPointer>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>

#include <memory>

namespace gleaner {

struct WebSessionPage::Private {
    BrowserPage* page = nullptr;
    // A copy of the profile's cookie store, which only reports changes.
    QList<QNetworkCookie> cookies;
};

WebSessionPage::WebSessionPage(QWebEngineProfile* profile, QObject* parent)
    : SessionPage(parent), d(std::make_unique<Private>())
{
    d->page = profile ? new BrowserPage(profile, this) : new BrowserPage(this);
    connect(d->page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (ok)
            emit documentComplete(d->page->url().toString());
    });
    // A failure is told by the loading info, which carries the reason. A load
    // given up for another one (stopped, not failed) is no failure.
    connect(d->page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus)
            return;
        QString reason = info.errorString();
        if (reason.isEmpty())
            reason = QStringLiteral("error %1").arg(info.errorCode());
        const int status = info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain ? info.errorCode() : 0;
        emit loadFailed(info.url().toString(), reason, status);
    });
    QWebEngineCookieStore* store = d->page->profile()->cookieStore();
    connect(store, &QWebEngineCookieStore::cookieAdded, this, [this](const QNetworkCookie& cookie) {
        d->cookies.removeIf([&](const QNetworkCookie& c) { return c.hasSameIdentifier(cookie); });
        d->cookies.append(cookie);
    });
    connect(store, &QWebEngineCookieStore::cookieRemoved, this, [this](const QNetworkCookie& cookie) {
        d->cookies.removeIf([&](const QNetworkCookie& c) { return c.hasSameIdentifier(cookie); });
    });
    store->loadAllCookies();
}

WebSessionPage::~WebSessionPage()
{
    // The page goes before the profile it was made with.
    delete d->page;
}

QWebEnginePage* WebSessionPage::webPage() { return d->page; }

void WebSessionPage::navigate(std::string_view address)
{
    d->page->load(QUrl(toQString(address)));
}

Text WebSessionPage::currentAddress() const { return fromQString(d->page->url().toString()); }

void WebSessionPage::readHtml(std::function<void(Text html)> then)
{
    // One answer only: the page's, or the empty text once it is late.
    struct Pending {
        std::function<void(Text)> then;
        QTimer guard;
    };
    auto pending = std::make_shared<Pending>();
    pending->then = std::move(then);
    pending->guard.setSingleShot(true);
    const auto answer = [pending](Text html) {
        if (!pending->then)
            return;
        pending->guard.stop();
        const std::function<void(Text)> then = std::move(pending->then);
        pending->then = nullptr;
        then(std::move(html));
    };
    connect(&pending->guard, &QTimer::timeout, this, [answer] { answer(Text()); });
    pending->guard.start(kHtmlTimeoutMs);
    const QPointer<WebSessionPage> self(this);
    d->page->runJavaScript(QStringLiteral("document.documentElement ? document.documentElement.outerHTML : ''"),
                           [answer, self](const QVariant& result) {
                               if (self)
                                   answer(fromQString(result.toString()));
                           });
}

RequestIdentity WebSessionPage::requestIdentity() const
{
    RequestIdentity identity;
    identity.userAgent = d->page->profile()->httpUserAgent().toStdString();
    for (const QNetworkCookie& c : d->cookies) {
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

} // namespace gleaner
