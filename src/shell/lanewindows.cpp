#include "shell/lanewindows.h"

#include "lane/lanechild.h"
#include "session/sessionpage.h"
#include "shell/verificationwindow.h"

#include <QApplication>

#include <map>
#include <memory>

namespace gleaner {

namespace {

class LaneWindows final : public LaneViewer {
public:
    void show(SessionPage& page, const QString& title) override
    {
        std::unique_ptr<VerificationWindow>& window = m_windows[&page];
        if (!window)
            window = std::make_unique<VerificationWindow>();
        window->showPage(page, -1, title);
    }

    // The window goes; the page is its session's and stays.
    void hide(SessionPage& page) override { m_windows.erase(&page); }

private:
    std::map<SessionPage*, std::unique_ptr<VerificationWindow>> m_windows;
};

} // namespace

int runLaneWithWindows(int argc, char** argv)
{
    QApplication app(argc, argv);
    // A lane ends with its pipe, not with its last window.
    QApplication::setQuitOnLastWindowClosed(false);
    LaneWindows windows;
    return runLane(&windows);
}

} // namespace gleaner
