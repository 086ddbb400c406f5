#include "shell/application.h"

#include "cli/commandline.h"
#include "shell/mainwindow.h"
#include "workbench/usersettings.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstdio>
#include <iostream>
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
    // The command line is read before any window exists, so that --help and
    // a batch need no display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine line = readCommandLine(arguments);
    switch (line.mode) {
    case CommandLine::Mode::Help:
    case CommandLine::Mode::Version:
        std::fputs(line.text.c_str(), stdout);
        return 0;
    case CommandLine::Mode::Error:
        std::fprintf(stderr, "%s\nTry gleaner --help.\n", line.text.c_str());
        return kExitBadArguments;
    case CommandLine::Mode::Batch:
        for (const std::string& warning : line.options.warnings)
            std::fprintf(stderr, "%s\n", warning.c_str());
        return runBatchCommand(argc, argv, line.options);
    case CommandLine::Mode::Shared:
        return runSharedCommand(line.shared, std::cerr);
    case CommandLine::Mode::Window:
        break;
    }
    if (!haveDisplay() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "gleaner: there is no display to show the window on (DISPLAY and WAYLAND_DISPLAY are "
                             "not set).\nFor a batch with no window, see gleaner --help.\n");
        return kExitBadArguments;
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
