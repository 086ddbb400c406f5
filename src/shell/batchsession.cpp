#include "shell/batchsession.h"

#include "search/engines.h"
#include "shell/desktopnotifier.h"
#include "shell/embeddedbrowser.h"
#include "shell/mainwindow.h"
#include "shell/qtext.h"

#include <QApplication>

namespace gleaner {

BatchSession::BatchSession(MainWindow& window)
    : QObject(&window), m_window(window),
      m_runner(std::make_unique<BatchRunner>(window.state(), window, *this, &window.store()))
{
    m_tick.setInterval(100);
    connect(&m_tick, &QTimer::timeout, this, [this] { m_runner->tick(); });
    connect(window.browser(), &EmbeddedBrowser::documentComplete, this, [this] { m_runner->pageLoaded(); });
}

BatchSession::~BatchSession() = default;

bool BatchSession::start(const BatchSettings& settings, const std::string& source)
{
    if (!m_runner->start(settings, source))
        return false;
    began();
    return true;
}

bool BatchSession::resume(const StoredBatch& batch)
{
    if (!m_runner->resume(batch))
        return false;
    began();
    return true;
}

void BatchSession::began()
{
    m_window.setBatchRunning(true);
    m_tick.start();
    emit changed();
}

void BatchSession::verificationNeeded(const BatchPair& pair)
{
    emit verification(static_cast<int>(m_runner->current()));
    if (m_quiet)
        return;
    m_window.raise();
    m_window.activateWindow();
    QApplication::alert(&m_window);
    notifyDesktop(QStringLiteral("需要验证"),
                  QStringLiteral("%1 在“%2”的结果页要求验证,请在程序的浏览器中完成,批量采集随后继续.")
                      .arg(QString::fromUtf8(engines::nameOf(pair.engine).data(),
                                             static_cast<qsizetype>(engines::nameOf(pair.engine).size())),
                           toQString(pair.keyword)));
}

void BatchSession::batchChanged() { emit changed(); }

void BatchSession::pageDone(std::size_t pair, std::int32_t page, std::int32_t links)
{
    emit pageCollected(static_cast<int>(pair), page, links);
}

void BatchSession::batchEnded()
{
    m_tick.stop();
    m_window.setBatchRunning(false);
    emit ended();
}

} // namespace gleaner
