#pragma once

#include "harvest/redirects.h"
#include "support/text.h"

#include <QObject>

#include <functional>

class QWebEnginePage;
class QWebEngineProfile;

namespace gleaner {

// The browser page a harvest session works on: navigate, the address, the
// document's HTML (asked for and answered later) and the identity the
// resolver borrows, and the two load events. Texts cross as code page 936.
class SessionPage : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts loading `address` as given; returns at once.
    virtual void navigate(std::string_view address) = 0;
    virtual Text currentAddress() const = 0;
    // The document element's outer HTML as the live page has it, through
    // `then`, from the event loop; empty when there is no document or the
    // page does not answer in time.
    virtual void readHtml(std::function<void(Text html)> then) = 0;
    // The browser's User-Agent and the cookies it holds, so that requests
    // made beside it are answered as it is.
    virtual RequestIdentity requestIdentity() const = 0;
    // The web page itself, for a view to show; none for a stand-in, and
    // for a page whose browser runs in a process of its own.
    virtual QWebEnginePage* webPage() { return nullptr; }
    // A page whose browser runs in a process of its own shows itself there,
    // in a window titled `title`, to be answered where it stands; false
    // when it cannot (no display there, or no such process).
    virtual bool showApart(const QString& title)
    {
        (void)title;
        return false;
    }
    virtual void hideApart() {}
    // Whether it is shown there now, as far as this process knows.
    virtual bool shownApart() const { return false; }

signals:
    // A top-level page finished loading; loadFailed instead when it failed,
    // with the browser's words for why (refused, proxy, name not resolved)
    // and, when the server answered with an error status (403, 429...),
    // that status; 0 otherwise.
    void documentComplete(const QString& address);
    void loadFailed(const QString& address, const QString& reason, int httpStatus);
};

// A SessionPage over a real web page.
class WebSessionPage final : public SessionPage {
    Q_OBJECT
public:
    // On `profile` (not owned; it outlives the page), or the default one.
    explicit WebSessionPage(QWebEngineProfile* profile = nullptr, QObject* parent = nullptr);
    ~WebSessionPage() override;

    void navigate(std::string_view address) override;
    Text currentAddress() const override;
    void readHtml(std::function<void(Text html)> then) override;
    RequestIdentity requestIdentity() const override;
    QWebEnginePage* webPage() override;

    // How long the page may take to give its HTML.
    static constexpr int kHtmlTimeoutMs = 5000;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace gleaner
