/*
 * Runs the parent side of a lane. LaneProcess starts the program with one end of a socket pair at
 * descriptor 3 and sends setup. It then routes incoming frames: "ready" and "cookies" update
 * lane-wide state, and every other kind goes to the page named by its first word.
 * RemoteSessionPage acts as a SessionPage over the pipe: navigate sends "go", and readHtml sends
 * "html" with a per-page id and a timeout, with replies resolving the pending callbacks. lose
 * marks the lane lost once, and unless it is closing, it fails each page's pending reads and loads
 * and emits laneLost.
 */
#include "lane/laneprocess.h"

#include "session/qtext.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QTimer>

#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

namespace gleaner {

namespace {

// The descriptor a lane finds its pipe at.
constexpr int kLaneDescriptor = 3;

} // namespace

LaneProcess::LaneProcess(const QString& program, const std::string& proxy, const std::string& profileFolder,
                         QObject* parent)
    : QObject(parent), m_proxy(proxy), m_process(new QProcess(this)), m_socket(new QLocalSocket(this))
{
    int ends[2] = {-1, -1};
    // CLOEXEC keeps both ends out of every program this process executes; the lane's copy is made
    // inheritable only in the lane's own child.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        // Reported after the constructor returns, so a laneLost connection made afterwards still
        // hears it. The socket stays unconnected, so send writes nothing.
        QTimer::singleShot(0, this, [this] { lose(QStringLiteral("no pipe to a browser process")); });
        return;
    }
    // The lane's end becomes its descriptor 3, open across its exec; every
    // other process (the browser engine's among them) gets neither end.
    const int laneEnd = ends[1];
    // Runs in the child between fork and exec. dup2 makes a copy without CLOEXEC; when the end
    // already is 3, dup2 would change nothing, so the flag is cleared instead.
    m_process->setChildProcessModifier([laneEnd] {
        if (laneEnd == kLaneDescriptor)
            ::fcntl(laneEnd, F_SETFD, 0);
        else
            ::dup2(laneEnd, kLaneDescriptor);
    });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GLEANER_LANE_FD"), QString::number(kLaneDescriptor));
    // The lane compares this with its getppid and refuses to run when they differ.
    environment.insert(QStringLiteral("GLEANER_LANE_PARENT"), QString::number(QCoreApplication::applicationPid()));
    m_process->setProcessEnvironment(environment);
    // The lane says what it has to say over the pipe; the browser engine's
    // own notes go nowhere.
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->setStandardErrorFile(QProcess::nullDevice());
    m_process->setStandardInputFile(QProcess::nullDevice());
    connect(m_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        lose(status == QProcess::CrashExit ? QStringLiteral("its browser process ended by a signal")
                                           : QStringLiteral("its browser process ended (status %1)").arg(code));
    });
    // Only a failed start is reported here; a process that did start reports its end through
    // finished.
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            lose(QStringLiteral("its browser process did not start: %1").arg(m_process->errorString()));
    });
    // After the fork the parent's copy of the lane end is closed, so that the lane's exit closes
    // the pipe and the socket sees the disconnect.
    m_process->start(program, {});
    ::close(laneEnd);
    m_socket->setSocketDescriptor(ends[0]);
    connect(m_socket, &QLocalSocket::readyRead, this, &LaneProcess::onReadable);
    connect(m_socket, &QLocalSocket::disconnected, this,
            [this] { lose(QStringLiteral("the pipe to its browser process broke")); });
    // First of all the lane learns its proxy, login included, and where its
    // profile is.
    send(LaneFrame{"setup", {}, "proxy=" + proxy + "\nprofile=" + profileFolder + "\n"});
}

// Closing the pipe first lets the lane quit by itself. It gets up to 3 s, then is killed and
// waited on for up to 3 s more.
LaneProcess::~LaneProcess()
{
    closePipe();
    endWithin(3000);
}

void LaneProcess::closePipe()
{
    // Set first so that a finished or disconnected signal caused by this shutdown marks the lane
    // lost without telling pages or listeners.
    m_closing = true;
    if (m_socket->state() != QLocalSocket::UnconnectedState) {
        m_socket->flush();
        m_socket->disconnectFromServer();
    }
}

void LaneProcess::endWithin(int ms)
{
    m_closing = true;
    if (m_process->state() == QProcess::NotRunning)
        return;
    if (!m_process->waitForFinished(ms)) {
        m_process->kill();
        m_process->waitForFinished(3000);
    }
}

// Numbers start at 1, which the lane requires. When the lane is already lost, the page hears so
// from the event loop, through a QPointer in case the caller has already dropped it.
std::unique_ptr<SessionPage> LaneProcess::newPage()
{
    const int number = m_nextPage++;
    auto page = std::make_unique<RemoteSessionPage>(*this, number);
    m_pages[number] = page.get();
    if (m_lost)
        QTimer::singleShot(0, page.get(), [page = QPointer<RemoteSessionPage>(page.get())] {
            if (page)
                page->onLaneLost(QStringLiteral("its browser process is gone"));
        });
    return page;
}

void LaneProcess::send(const LaneFrame& frame)
{
    // Frames are dropped once the lane is lost or the socket is not connected.
    if (m_lost || m_socket->state() != QLocalSocket::ConnectedState)
        return;
    const std::string bytes = encodeFrame(frame);
    m_socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
}

// The lane destroys its page on "close".
void LaneProcess::forget(int page)
{
    m_pages.erase(page);
    send(LaneFrame{"close", {std::to_string(page)}, {}});
}

void LaneProcess::onReadable()
{
    const QByteArray bytes = m_socket->readAll();
    m_reader.feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    while (std::optional<LaneFrame> frame = m_reader.next())
        onFrame(*frame);
    if (m_reader.broken())
        lose(QStringLiteral("its browser process said what no lane says"));
}

void LaneProcess::onFrame(const LaneFrame& frame)
{
    if (frame.kind == "ready") {
        // "display=0|1\nua=..."
        for (const QByteArray& line : QByteArray::fromStdString(frame.payload).split('\n')) {
            if (line.startsWith("display="))
                m_display = line.mid(8) == "1";
            else if (line.startsWith("ua="))
                m_userAgent = line.mid(3).toStdString();
        }
        return;
    }
    // Each frame replaces the whole list; empty lines, such as after the trailing newline, are
    // skipped.
    if (frame.kind == "cookies") {
        m_cookies.clear();
        for (const QByteArray& line : QByteArray::fromStdString(frame.payload).split('\n'))
            if (!line.isEmpty())
                m_cookies.push_back(line.toStdString());
        return;
    }
    // A missing or unknown page number, or a page already deleted (a null QPointer), drops the
    // frame.
    const auto page = m_pages.find(static_cast<int>(frame.number(0)));
    if (page != m_pages.end() && page->second)
        page->second->onFrame(frame);
}

void LaneProcess::lose(const QString& reason)
{
    if (m_lost)
        return;
    m_lost = true;
    // While closing, the lane is only marked lost.
    if (m_closing)
        return;
    // Copies: a page told may go away meanwhile.
    std::vector<QPointer<RemoteSessionPage>> pages;
    for (const auto& [number, page] : m_pages)
        pages.push_back(page);
    for (const QPointer<RemoteSessionPage>& page : pages)
        if (page)
            page->onLaneLost(reason);
    emit laneLost(reason);
}

// ---------------------------------------------------------- RemoteSessionPage

RemoteSessionPage::RemoteSessionPage(LaneProcess& lane, int number)
    : m_lane(&lane), m_number(number), m_proxy(lane.proxy())
{
}

// Tells the lane to close its page, as long as the LaneProcess still exists.
RemoteSessionPage::~RemoteSessionPage()
{
    if (m_lane)
        m_lane->forget(m_number);
}

void RemoteSessionPage::navigate(std::string_view address)
{
    m_address = toQString(address);
    // Set even when the lane is lost, so that onLaneLost reports the load as failed.
    m_loading = true;
    if (!m_lane || m_lane->lost()) {
        // Deferred so that the failure arrives after navigate has returned.
        QTimer::singleShot(0, this, [this] { onLaneLost(QStringLiteral("its browser process is gone")); });
        return;
    }
    m_lane->send(LaneFrame{"go", {std::to_string(m_number)}, m_address.toStdString()});
}

Text RemoteSessionPage::currentAddress() const { return fromQString(m_address); }

void RemoteSessionPage::readHtml(std::function<void(Text html)> then)
{
    // Ids count up per page from 1; a reply whose id was clamped to 0 matches no waiter.
    const std::uint64_t id = m_nextRead++;
    m_reads[id] = std::move(then);
    if (!m_lane || m_lane->lost()) {
        QTimer::singleShot(0, this, [this, id] { answer(id, Text()); });
        return;
    }
    m_lane->send(LaneFrame{"html", {std::to_string(m_number), std::to_string(id)}, {}});
    // Whichever comes first, the reply or this timeout, resolves the read; the later one finds no
    // entry and does nothing.
    QTimer::singleShot(kHtmlTimeoutMs, this, [this, id] { answer(id, Text()); });
}

void RemoteSessionPage::answer(std::uint64_t id, Text html)
{
    const auto it = m_reads.find(id);
    if (it == m_reads.end())
        return;
    // The entry is taken out before the call, so a callback that starts another read does not
    // disturb it.
    const std::function<void(Text)> then = std::move(it->second);
    m_reads.erase(it);
    then(std::move(html));
}

RequestIdentity RemoteSessionPage::requestIdentity() const
{
    RequestIdentity identity;
    // User agent and cookies are the values the lane last reported, shared by all its pages; the
    // proxy was copied at construction, so it remains once the lane is gone.
    if (m_lane) {
        identity.userAgent = m_lane->userAgent();
        identity.cookies = m_lane->cookies();
    }
    identity.proxy = m_proxy;
    return identity;
}

bool RemoteSessionPage::showApart(const QString& title)
{
    // canShowWindows comes from the "ready" frame's display line, so it is false until that frame
    // arrives.
    if (!m_lane || m_lane->lost() || !m_lane->canShowWindows())
        return false;
    m_lane->send(LaneFrame{"show", {std::to_string(m_number)}, title.toStdString()});
    return true;
}

void RemoteSessionPage::hideApart()
{
    if (m_lane)
        m_lane->send(LaneFrame{"hide", {std::to_string(m_number)}, {}});
}

void RemoteSessionPage::onFrame(const LaneFrame& frame)
{
    if (frame.kind == "url") {
        m_address = QString::fromStdString(frame.payload);
    } else if (frame.kind == "shown") {
        m_shownApart = frame.payload == "1";
    } else if (frame.kind == "loaded") {
        m_loading = false;
        m_address = QString::fromStdString(frame.payload);
        emit documentComplete(m_address);
    } else if (frame.kind == "failed") {
        // "address\nreason"
        m_loading = false;
        const std::size_t split = frame.payload.find('\n');
        const QString address = QString::fromStdString(frame.payload.substr(0, split));
        const QString reason =
            split == std::string::npos ? QString() : QString::fromStdString(frame.payload.substr(split + 1));
        // A missing or negative status becomes 0.
        emit loadFailed(address, reason, static_cast<int>(std::max<long long>(0, frame.number(1))));
    } else if (frame.kind == "html") {
        answer(static_cast<std::uint64_t>(std::max<long long>(0, frame.number(1))), Text(frame.payload));
    }
}

void RemoteSessionPage::onLaneLost(const QString& reason)
{
    // What waits on the lane hears now that nothing comes.
    std::vector<std::uint64_t> ids;
    for (const auto& [id, then] : m_reads)
        ids.push_back(id);
    for (const std::uint64_t id : ids)
        answer(id, Text());
    if (m_loading) {
        m_loading = false;
        emit loadFailed(m_address, reason, 0);
    }
}

} // namespace gleaner
