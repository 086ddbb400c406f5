#include "shell/embeddedbrowser.h"

#include "session/browserpage.h"
#include "session/qtext.h"
#include "session/sessionpage.h"


#include <memory>

namespace gleaner {

EmbeddedBrowser::EmbeddedBrowser(QWidget* parent) : QWebEngineView(parent) {}

EmbeddedBrowser::~EmbeddedBrowser() { showPage(nullptr); }

void EmbeddedBrowser::showPage(SessionPage* page)
{
    for (const QMetaObject::Connection& c : m_connections)
        disconnect(c);
    m_connections.clear();
    m_page = page;
    QWebEnginePage* web = page ? page->webPage() : nullptr;
    setPage(web);
    if (!page)
        return;
    m_connections << connect(page, &SessionPage::documentComplete, this, &EmbeddedBrowser::documentComplete)
                  << connect(page, &SessionPage::loadFailed, this, &EmbeddedBrowser::loadFailed);
    if (!web)
        return;
    m_connections << connect(web, &QWebEnginePage::linkHovered, this, &EmbeddedBrowser::statusTextChange)
                  << connect(web, &QWebEnginePage::loadProgress, this,
                             [this](int progress) { emit progressChange(progress, 100); });
    if (auto* browserPage = qobject_cast<BrowserPage*>(web))
        m_connections << connect(browserPage, &BrowserPage::newWindowAddress, this,
                                 [this](const QUrl& address) { emit newWindow(address.toString()); });
}

void EmbeddedBrowser::navigate(std::string_view address)
{
    if (m_page)
        m_page->navigate(address);
}

Text EmbeddedBrowser::currentAddress() const { return m_page ? m_page->currentAddress() : Text(); }

} // namespace gleaner
