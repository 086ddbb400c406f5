// A batch that goes on until the process is killed, for the end-to-end test
// of continuing a batch in another process: batch_child PORT KEYWORDS, where
// PORT is the engine imitation's and KEYWORDS are comma-separated. In the
// real window it runs the keywords over Bing with no pauses; every link that
// enters the list is printed at once as "LINK " and the link.

#include "harvest/linkresolution.h"
#include "shell/application.h"
#include "workbench/batchsession.h"
#include "shell/mainwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QTimer>

#include <cstdio>
#include <string>

using namespace gleaner;

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: batch_child PORT KEYWORDS\n");
        return 2;
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", QByteArray("--disable-gpu --proxy-server=http://127.0.0.1:") + argv[1]);
    redirectSettings().connectTo = {"www.baidu.com:80:127.0.0.1:" + std::string(argv[1])};

    QApplication app(argc, argv);
    initProgramState();
    {
        MainWindow window(captionCipher());
        window.show();
        window.findChild<QCheckBox*>(QStringLiteral("选择框_域名处理"))->setChecked(false);
        window.findChild<QCheckBox*>(QStringLiteral("选择框_新版页面"))->setChecked(false);
        BatchSettings settings;
        for (const QString& k : QString::fromUtf8(argv[2]).split(QLatin1Char(',')))
            settings.keywords.push_back(k.toStdString());
        settings.engines = {1};
        settings.pauseMinSeconds = settings.pauseMaxSeconds = 0;
        // Whole addresses, by the documented rules alone: the batch keeps them.
        settings.options = HarvestOptions{false, false, false};
        QTimer::singleShot(500, &window, [&] { window.batch().start(settings, RunOrigin::Window); });

        std::int32_t printed = 0;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &window, [&] {
            for (; printed < window.linkCount(); ++printed)
                std::printf("LINK %s\n", window.linkText(printed).c_str());
            std::fflush(stdout);
        });
        poll.start(20);
        QTimer::singleShot(120000, &app, &QApplication::quit); // never outlive the test by much
        QApplication::exec();
    }
    releaseProgramState();
    return 0;
}
