#include "cli/stopsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace gleaner {

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int signal)
{
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

// A system call the signal lands in, on whichever thread, is restarted: no
// code of the program or its libraries sees it fail for a stop.
void handle(void (*handler)(int))
{
    struct sigaction action{};
    action.sa_handler = handler;
    action.sa_flags = handler == SIG_DFL ? 0 : SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool openPipe() { return signalPipe[0] >= 0 || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0; }

} // namespace

void StopSignals::catchEarly()
{
    if (openPipe())
        handle(onSignal);
}

StopSignals::StopSignals(QObject* parent) : QObject(parent)
{
    if (!openPipe())
        return;
    // Level-triggered: a signal that came before is said once the loop runs.
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        emit stopAsked();
    });
    handle(onSignal);
}

StopSignals::~StopSignals()
{
    if (m_notifier)
        handle(SIG_DFL);
}

} // namespace gleaner
