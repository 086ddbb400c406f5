#pragma once

// A lane as its program sees it: a copy of the program started in lane
// mode, a browser of its own for one address of a proxy pool, driven over a
// pipe. Its pages are SessionPages like any other, so that the sessions,
// their runs, their lists and the store stay in this program, and records
// come out as with the program's own browser.
//
// The lane ends when this object goes (its pipe closed first, so that it
// keeps its cookies), and by itself when this program ends in any way: it
// watches its parent (PR_SET_PDEATHSIG) and the pipe.

#include "lane/laneframes.h"
#include "session/sessionpage.h"

#include <QObject>
#include <QPointer>
#include <QProcess>

#include <map>
#include <memory>
#include <string>

class QLocalSocket;

namespace gleaner {

class RemoteSessionPage;

class LaneProcess final : public QObject {
    Q_OBJECT
public:
    // Starts `program` in lane mode for `proxy` (its login is told over the
    // pipe, never on a command line), its browser profile kept in
    // `profileFolder`.
    LaneProcess(const QString& program, const std::string& proxy, const std::string& profileFolder,
                QObject* parent = nullptr);
    // Closes the pipe, gives the lane a moment to put its profile away,
    // then kills it.
    ~LaneProcess() override;
    Q_DISABLE_COPY_MOVE(LaneProcess)

    // A page of the lane's browser.
    std::unique_ptr<SessionPage> newPage();
    const std::string& proxy() const { return m_proxy; }
    // The lane's process id; 0 before it runs and after it ended.
    qint64 processId() const { return m_process->processId(); }
    bool lost() const { return m_lost; }
    // Closes the pipe: the lane ends by itself.
    void closePipe();
    // Waits up to `ms` for the lane to end, then kills it.
    void endWithin(int ms);

    // The parts of the lane's pages and of RemoteSessionPage.
    void send(const LaneFrame& frame);
    void forget(int page);
    const std::string& userAgent() const { return m_userAgent; }
    const std::vector<std::string>& cookies() const { return m_cookies; }
    bool canShowWindows() const { return m_display; }

signals:
    // The lane ended, or its pipe broke, while it was wanted: its pages
    // load nothing more.
    void laneLost(const QString& reason);

private:
    void onReadable();
    void onFrame(const LaneFrame& frame);
    void lose(const QString& reason);

    std::string m_proxy;
    QProcess* m_process = nullptr;
    QLocalSocket* m_socket = nullptr;
    LaneFrameReader m_reader;
    std::map<int, QPointer<RemoteSessionPage>> m_pages;
    int m_nextPage = 1;
    std::string m_userAgent;
    std::vector<std::string> m_cookies;
    bool m_display = false;
    bool m_lost = false;
    bool m_closing = false;
};

// A page of a lane's browser.
class RemoteSessionPage final : public SessionPage {
    Q_OBJECT
public:
    RemoteSessionPage(LaneProcess& lane, int number);
    ~RemoteSessionPage() override;

    void navigate(std::string_view address) override;
    Text currentAddress() const override;
    void readHtml(std::function<void(Text html)> then) override;
    RequestIdentity requestIdentity() const override;
    bool showApart(const QString& title) override;
    void hideApart() override;
    bool shownApart() const override { return m_shownApart; }

    // How long the lane may take to give a page's HTML before the page
    // counts as unreadable: its own limit and some.
    static constexpr int kHtmlTimeoutMs = 15000;

    // What the lane said of this page.
    void onFrame(const LaneFrame& frame);
    void onLaneLost(const QString& reason);

private:
    void answer(std::uint64_t id, Text html);

    QPointer<LaneProcess> m_lane;
    const int m_number;
    const std::string m_proxy;
    QString m_address;
    bool m_loading = false; // a navigation not answered yet
    bool m_shownApart = false; // as its lane last said
    std::uint64_t m_nextRead = 1;
    std::map<std::uint64_t, std::function<void(Text)>> m_reads;
};

} // namespace gleaner
