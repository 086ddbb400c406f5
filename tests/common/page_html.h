#pragma once

// A page's HTML, waited for: the document element's outer HTML as the live
// page has it, in code page 936, or the empty text when there is no document
// or the page does not answer within `timeoutMs`. Events are processed while
// it waits. The program itself never waits so; it reads a page through its
// session and goes on when the answer comes.

#include "session/sessionpage.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace gleaner::testing {

inline Text pageHtml(SessionPage& page, int timeoutMs = 5000)
{
    // The answer may come after the wait has given up; it then lands in this
    // shared record, not on a stack that is gone.
    struct Answer {
        Text html;
        bool done = false;
    };
    auto answer = std::make_shared<Answer>();
    QEventLoop loop;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    QPointer<QEventLoop> loopRef(&loop);
    page.readHtml([answer, loopRef](Text html) {
        answer->html = std::move(html);
        answer->done = true;
        if (loopRef)
            loopRef->quit();
    });
    if (!answer->done)
        loop.exec();
    return answer->html;
}

} // namespace gleaner::testing
