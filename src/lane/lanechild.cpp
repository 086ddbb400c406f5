/*
 * Runs the lane side of the pipe. runLane checks its parent and descriptor from the environment
 * and reads the setup frame with blocking reads before any browser exists. It then applies the
 * proxy and hands the descriptor and the reader, with any bytes already buffered past setup, to
 * LaneChild before entering the event loop. LaneChild owns one on-disk web profile and a map of
 * pages keyed by the numbers the parent chooses; it dispatches each incoming frame by kind and
 * reports page events back as frames. Cookie changes are coalesced by a 50 ms single-shot timer
 * into one "cookies" frame, and the process quits when the socket disconnects or the stream
 * breaks.
 */
#include "lane/lanechild.h"

#include "lane/laneframes.h"
#include "session/browserproxy.h"
#include "session/sessionpage.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <sys/prctl.h>
#include <cerrno>
#include <csignal>
#include <map>
#include <memory>
#include <unistd.h>

namespace gleaner {

namespace {

// Serves one lane: its pages all share m_profile, and each of its answers to the parent carries
// the page's number as its first word.
class LaneChild final : public QObject {
public:
    // `reader` may already hold frames that came in the same read as setup; they are taken only
    // once the event loop runs.
    LaneChild(int descriptor, LaneFrameReader reader, const QString& profileFolder, LaneViewer* viewer)
        : m_reader(std::move(reader)), m_viewer(viewer)
    {
        // The folder must exist before the profile's storage and cache paths point into it.
        QDir().mkpath(profileFolder);
        // A named profile keeps its cookies and cache on disk, in a folder
        // of this address's own.
        m_profile = new QWebEngineProfile(QDir(profileFolder).dirName(), this);
        m_profile->setPersistentStoragePath(profileFolder);
        m_profile->setCachePath(profileFolder + QStringLiteral("/cache"));
        m_profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
        // Each cookie change restarts the timer, so a burst of changes yields one frame 50 ms
        // after the last of them.
        m_cookiesChanged.setSingleShot(true);
        m_cookiesChanged.setInterval(50);
        connect(&m_cookiesChanged, &QTimer::timeout, this, &LaneChild::sendCookies);
        connect(m_profile->cookieStore(), &QWebEngineCookieStore::cookieAdded, this, [this] { m_cookiesChanged.start(); });
        connect(m_profile->cookieStore(), &QWebEngineCookieStore::cookieRemoved, this,
                [this] { m_cookiesChanged.start(); });

        // The socket takes over the descriptor inherited from the parent.
        m_socket.setSocketDescriptor(descriptor);
        connect(&m_socket, &QLocalSocket::readyRead, this, &LaneChild::onReadable);
        // Queued, so the quit is posted to the event loop rather than run inside the disconnect
        // signal.
        connect(&m_socket, &QLocalSocket::disconnected, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        // For example "display=0\nua=<agent>\n"; the parent reads these two lines to learn whether
        // pages can be shown and which user agent to report.
        send(LaneFrame{"ready", {}, std::string("display=") + (viewer ? "1" : "0") + "\nua=" +
                                        m_profile->httpUserAgent().toStdString() + "\n"});
        // What came with the setup is taken once the loop runs.
        QTimer::singleShot(0, this, &LaneChild::takeFrames);
    }

    // Each page is taken off the viewer before it is destroyed.
    ~LaneChild() override
    {
        for (auto& [number, page] : m_pages)
            if (m_viewer)
                m_viewer->hide(*page);
        // The pages go before their profile.
        m_pages.clear();
    }

private:
    // encodeFrame gives an empty string for a kind or word that is not plain, so such a frame
    // writes nothing.
    void send(const LaneFrame& frame)
    {
        const std::string bytes = encodeFrame(frame);
        m_socket.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }

    void onReadable()
    {
        const QByteArray bytes = m_socket.readAll();
        m_reader.feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        takeFrames();
    }

    // Drains every whole frame now buffered; a broken stream ends the process with status 1.
    void takeFrames()
    {
        while (std::optional<LaneFrame> frame = m_reader.next())
            onFrame(*frame);
        if (m_reader.broken())
            QCoreApplication::exit(1);
    }

    // Finds a page by number, creating it only when `make` is set; frame.number gives -1 for a
    // missing or non-numeric word, so such frames never create pages.
    WebSessionPage* page(int number, bool make)
    {
        const auto it = m_pages.find(number);
        if (it != m_pages.end())
            return it->second.get();
        if (!make || number <= 0)
            return nullptr;
        auto page = std::make_unique<WebSessionPage>(m_profile);
        WebSessionPage* p = page.get();
        const std::string n = std::to_string(number);
        // Each callback captures the number as text, so "loaded", "failed" and "url" frames reach
        // the matching RemoteSessionPage in the parent.
        connect(p, &SessionPage::documentComplete, this,
                [this, n](const QString& address) { send(LaneFrame{"loaded", {n}, address.toStdString()}); });
        connect(p, &SessionPage::loadFailed, this, [this, n](const QString& address, const QString& reason, int status) {
            // Words are the page number and the status; the payload is "address\nreason", which
            // the parent splits at the first newline.
            send(LaneFrame{"failed", {n, std::to_string(status)}, address.toStdString() + "\n" + reason.toStdString()});
        });
        connect(p->webPage(), &QWebEnginePage::urlChanged, this,
                [this, n](const QUrl& url) { send(LaneFrame{"url", {n}, url.toString().toStdString()}); });
        m_pages[number] = std::move(page);
        return p;
    }

    // Kinds other than go, html, show, hide and close are ignored.
    void onFrame(const LaneFrame& frame)
    {
        const int number = static_cast<int>(frame.number(0));
        if (frame.kind == "go") {
            if (WebSessionPage* p = page(number, true))
                p->navigate(frame.payload);
        } else if (frame.kind == "html") {
            const std::string n = std::to_string(number);
            // A missing or negative read id goes back as "0".
            const std::string id = std::to_string(std::max<long long>(0, frame.number(1)));
            WebSessionPage* p = page(number, false);
            // A read for an unknown page is still answered, with an empty payload, so the parent's
            // waiter is resolved at once instead of by its timeout.
            if (!p) {
                send(LaneFrame{"html", {n, id}, {}});
                return;
            }
            p->readHtml([this, n, id](Text html) { send(LaneFrame{"html", {n, id}, std::move(html)}); });
        } else if (frame.kind == "show" || frame.kind == "hide") {
            WebSessionPage* p = page(number, false);
            // With no viewer or no such page nothing is sent, so the parent keeps its last shown
            // state.
            if (!p || !m_viewer)
                return;
            const bool show = frame.kind == "show";
            if (show)
                m_viewer->show(*p, QString::fromStdString(frame.payload));
            else
                m_viewer->hide(*p);
            send(LaneFrame{"shown", {std::to_string(number)}, show ? "1" : "0"});
        } else if (frame.kind == "close") {
            if (WebSessionPage* p = page(number, false)) {
                if (m_viewer)
                    m_viewer->hide(*p);
                // Erasing destroys the page, after it has been hidden.
                m_pages.erase(number);
            }
        }
    }

    // Cookies are taken from the lowest-numbered page's requestIdentity. With no pages nothing is
    // sent, so a change made then is reported only with a later change.
    void sendCookies()
    {
        if (m_pages.empty())
            return;
        std::string lines;
        for (const std::string& line : m_pages.begin()->second->requestIdentity().cookies)
            lines += line + "\n";
        send(LaneFrame{"cookies", {}, lines});
    }

    QLocalSocket m_socket;
    LaneFrameReader m_reader;
    LaneViewer* m_viewer;
    // A QObject child of this object, so it is deleted in ~QObject, after the members.
    QWebEngineProfile* m_profile = nullptr;
    std::map<int, std::unique_ptr<WebSessionPage>> m_pages;
    QTimer m_cookiesChanged;
};

} // namespace

// Both variables must be set; runAsLane or the caller decides what to do with the answer.
bool startedAsLane() { return qEnvironmentVariableIsSet("GLEANER_LANE_FD") && qEnvironmentVariableIsSet("GLEANER_LANE_PARENT"); }

int runLane(LaneViewer* viewer)
{
    // Ends with the program that started it, whatever ends that: SIGKILL
    // included. One that ended before this line is noticed below.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    bool ok = false;
    // The recorded parent must still be the actual parent; if it ended before prctl, getppid no
    // longer matches and the lane exits with 1.
    const qint64 parent = qEnvironmentVariable("GLEANER_LANE_PARENT").toLongLong(&ok);
    if (!ok || parent <= 0 || ::getppid() != parent)
        return 1;
    const int descriptor = qEnvironmentVariableIntValue("GLEANER_LANE_FD", &ok);
    if (!ok || descriptor < 0)
        return 1;
    // The browser engine's processes are no lanes.
    qunsetenv("GLEANER_LANE_FD");
    qunsetenv("GLEANER_LANE_PARENT");

    // The proxy is fixed before the first browser exists: read it first.
    LaneFrameReader reader;
    std::optional<LaneFrame> setup;
    char chunk[16384];
    // Blocks until one whole frame is buffered: EINTR is retried, end of file or a read error ends
    // the lane with 1.
    while (!setup) {
        const ssize_t n = ::read(descriptor, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 1;
        reader.feed(std::string_view(chunk, static_cast<std::size_t>(n)));
        setup = reader.next();
        if (reader.broken())
            return 1;
    }
    // The first frame must be setup; anything else ends the lane.
    if (setup->kind != "setup")
        return 1;
    QString proxy;
    QString profile;
    // Unknown lines are ignored, and a repeated key keeps its last value.
    for (const QByteArray& line : QByteArray::fromStdString(setup->payload).split('\n')) {
        if (line.startsWith("proxy="))
            proxy = QString::fromUtf8(line.mid(6));
        else if (line.startsWith("profile="))
            profile = QString::fromUtf8(line.mid(8));
    }
    // A profile folder is required; an empty proxy is passed on as it is.
    if (profile.isEmpty())
        return 1;
    applyProxy(proxy);
    LaneChild lane(descriptor, std::move(reader), profile, viewer);
    return QCoreApplication::exec();
}

// Without DISPLAY, WAYLAND_DISPLAY or a chosen platform, Qt runs offscreen. The null viewer makes
// the lane report display=0 and ignore show and hide.
int runAsLane(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return runLane(nullptr);
}

} // namespace gleaner
