#include "session/browserpage.h"

#include "harvest/redirects.h"

#include <QAuthenticator>
#include <QWebEngineCertificateError>
#include <QWebEngineNewWindowRequest>

namespace gleaner {

BrowserPage::BrowserPage(QObject* parent) : QWebEnginePage(parent) { setUp(); }

BrowserPage::BrowserPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) { setUp(); }

void BrowserPage::setUp()
{
    // Not opening the request in any page keeps the new window from existing.
    connect(this, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest& request) { emit newWindowAddress(request.requestedUrl()); });
    // Refuse quietly instead of asking the user.
    connect(this, &QWebEnginePage::certificateError, this,
            [](QWebEngineCertificateError error) { error.rejectCertificate(); });
    connect(this, &QWebEnginePage::authenticationRequired, this,
            [](const QUrl&, QAuthenticator* authenticator) { *authenticator = QAuthenticator(); });
    // The proxy's login, when its address has one; asked again on one load,
    // the login was refused: the load fails instead of asking for ever.
    connect(this, &QWebEnginePage::loadStarted, this, [this] { m_proxyLoginsGiven = 0; });
    connect(this, &QWebEnginePage::proxyAuthenticationRequired, this,
            [this](const QUrl&, QAuthenticator* authenticator, const QString&) {
                const std::optional<ProxyAddress> proxy = parseProxyAddress(redirectSettings().proxy);
                if (!proxy || proxy->user.empty() || m_proxyLoginsGiven >= kProxyLoginTries) {
                    *authenticator = QAuthenticator();
                    return;
                }
                ++m_proxyLoginsGiven;
                authenticator->setUser(QString::fromStdString(proxy->user));
                authenticator->setPassword(QString::fromStdString(proxy->password));
            });
}

} // namespace gleaner
