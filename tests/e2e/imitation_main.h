#pragma once

// The main of a Qt Test suite that runs against the local imitation of the
// engines: the browser sends everything, numeric addresses included, to the
// imitation as its proxy; the resolver connects there for Baidu's,
// Sougou's and 360's hosts.

#include "e2e/engine_web.h"
#include "harvest/redirects.h"
#include "lane/lanechild.h"

#include <QApplication>
#include <QTest>

namespace gleaner::testing {

template <typename TestObject>
int runOverImitation(int argc, char** argv, EngineWeb*& web)
{
    // A suite's program started as a lane of a pool (the program a batch's
    // lanes are copies of by default) is a lane, never the suite again.
    if (startedAsLane())
        return runAsLane(argc, argv);
    EngineWeb engineWeb;
    const int port = engineWeb.start();
    web = &engineWeb;
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            "--disable-gpu --proxy-server=http://127.0.0.1:" + QByteArray::number(port));
    redirectSettings().connectTo = {"www.baidu.com:80:127.0.0.1:" + std::to_string(port),
                                    "www.sogou.com:80:127.0.0.1:" + std::to_string(port),
                                    "www.so.com:80:127.0.0.1:" + std::to_string(port)};
    QApplication app(argc, argv);
    TestObject test;
    const int rc = QTest::qExec(&test, argc, argv);
    engineWeb.server().stop();
    web = nullptr;
    return rc;
}

} // namespace gleaner::testing
