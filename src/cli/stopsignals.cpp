#include "cli/stopsignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace gleaner {

namespace {

int signalPipe[2] = {-1, -1};
std::atomic<bool> signalled{false};

void onSignal(int signal)
{
    const int saved = errno;
    signalled = true;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

void handle(void (*handler)(int), int flags)
{
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

} // namespace

StopSignals::StopSignals()
{
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    handle(onSignal, SA_RESTART);
    m_installed = true;
}

StopSignals::~StopSignals()
{
    if (m_installed)
        handle(SIG_DFL, 0);
}

bool StopSignals::received() { return signalled; }

void StopSignals::listen(QObject* context, std::function<void()> stop)
{
    if (!m_installed)
        return;
    handle(onSignal, SA_RESTART);
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [notifier, stop = std::move(stop)] {
        char bytes[16];
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        notifier->setEnabled(false);
        stop();
    });
}

} // namespace gleaner
