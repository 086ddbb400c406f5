#include "shell/application.h"

#include "lane/lanechild.h"
#include "shell/lanewindows.h"

#include "batch/runend.h"
#include "cli/commandline.h"
#include "cli/runcommand.h"
#include "shell/mainwindow.h"
#include "workbench/usersettings.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstdio>
#include <memory>

namespace gleaner {

namespace {
std::unique_ptr<StreamCipher>& cipherSlot()
{
    static std::unique_ptr<StreamCipher> cipher;
    return cipher;
}
} // namespace

StreamCipher& captionCipher() { return *cipherSlot(); }

int installQtTranslations(QCoreApplication& app)
{
    // The window's own words are Chinese whatever the locale, so the
    // toolkit's dialogs and buttons speak Chinese with them, not English.
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    int loaded = 0;
    for (const char* name : {"qtbase_zh_CN", "qt_zh_CN"}) {
        auto* translator = new QTranslator(&app);
        if (translator->load(QString::fromLatin1(name), folder) && QCoreApplication::installTranslator(translator))
            ++loaded;
        else
            delete translator;
    }
    return loaded;
}

void initProgramState() { cipherSlot() = std::make_unique<StreamCipher>(); }

void releaseProgramState() { cipherSlot().reset(); }

int runProgram(int argc, char** argv)
{
    // A lane of a proxy pool where there is a display shows the pages its
    // program asks it to (a verification page to answer).
    if (startedAsLane() && (haveDisplay() || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")))
        return runLaneWithWindows(argc, argv);
    // The command line is read before any window exists, so that --help and
    // a batch need no display.
    if (const std::optional<int> status = runCommandLine(argc, argv))
        return *status;
    if (!haveDisplay() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "gleaner: there is no display to show the window on (DISPLAY and WAYLAND_DISPLAY are "
                             "not set).\nFor a batch with no window, see gleaner --help.\n");
        return exitStatus(RunEnd::BadArguments);
    }

    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(GLEANER_VERSION));
    applyProxy(UserSettings::proxy());
    installQtTranslations(app);
    initProgramState();
    int exitCode = 0;
    {
        MainWindow window(captionCipher());
        window.show();
        exitCode = QApplication::exec();
    }
    // After the window is gone, once.
    releaseProgramState();
    return exitCode;
}

} // namespace gleaner
