// The window, its layout and start-up values, and the browser panel driving
// the real Qt WebEngine against a loopback server that answers for the
// engines' host names.

#include "common/dead_port.h"
#include "common/fixture_server.h"
#include "common/page_html.h"
#include "common/scoped_env.h"

#include "search/enginerules.h"
#include "shell/application.h"
#include "shell/embeddedbrowser.h"
#include "shell/mainwindow.h"
#include "shell/messagebox.h"
#include "session/harvestsession.h"
#include "session/qtext.h"
#include "shell/historydialog.h"
#include "shell/sharedbatchdialog.h"
#include "shell/startupvalues.h"
#include "shell/summarydialog.h"
#include "workbench/usersettings.h"
#include "shared/pq.h"
#include "store/harveststore.h"

#include <QApplication>
#include <QAbstractBarSeries>
#include <QBarSet>
#include <QChartView>
#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QWebEnginePage>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsTextItem>
#include <QScreen>
#include <QSet>
#include <QTabWidget>
#include <QValueAxis>

#include <cmath>

#include <functional>
#include <memory>

using namespace gleaner;

namespace {

gleaner::testing::FixtureServer* server = nullptr;

const QString kCaption = QStringLiteral("拾穗 网址采集器 1.0");

template <typename T = QWidget>
T* control(QWidget* window, const char* name)
{
    return window->findChild<T*>(QString::fromUtf8(name));
}

} // namespace

class ShellTest : public QObject {
    Q_OBJECT

private:
    // Collect, followed to its end: the session runs it from the event loop.
    void collect()
    {
        QTest::mouseClick(control<QPushButton>(m_window.get(), "按钮_采集"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(m_window->session().step() == RunStep::Idle, 30000);
    }

    std::unique_ptr<MainWindow> m_window;

    void makeWindow()
    {
        m_window.reset();
        initProgramState();
        m_window = std::make_unique<MainWindow>(captionCipher());
    }

    void showWindow()
    {
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Navigates through the address box and Enter, and waits for the load.
    void openThroughAddressBox(const QString& address)
    {
        auto* box = control<QLineEdit>(m_window.get(), "编辑框_浏览器地址");
        QSignalSpy loaded(m_window->browser(), &EmbeddedBrowser::documentComplete);
        box->setText(address);
        QTest::keyClick(box, Qt::Key_Return);
        QVERIFY(loaded.wait(15000));
    }

private slots:
    void init() { makeWindow(); }
    void cleanup()
    {
        m_window.reset();
        releaseProgramState();
    }

    // The user's rules file adds an engine without a new program: it joins
    // the engine list after the documented five and 360, and searches by its
    // own address; an entry with a fault is named in the status line with
    // its line, and the window starts all the same.
    void anEngineFromTheUsersRulesFile()
    {
        QTemporaryDir config;
        // The next window lists the shipped engines again, once the
        // variable is back.
        const auto shippedAgain = qScopeGuard([] {
            forgetDataEngines();
            loadDataEngines();
        });
        const gleaner::testing::ScopedEnv env("XDG_CONFIG_HOME", QFile::encodeName(config.path()).constData());
        QVERIFY(QDir().mkpath(config.path() + QStringLiteral("/gleaner")));
        QFile file(config.path() + QStringLiteral("/gleaner/engine-rules.conf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[engine broken]\nsearch = nowhere\nresults = //li\naddress = ./a/@href\n"
                   "[engine mine]\ncaption = \xE6\x88\x91\xE7\x9A\x84\n" // 我的
                   "search = http://mine.example/s?q={query}&p={page}\nresults = //li\naddress = ./a/@href\n");
        file.close();
        forgetDataEngines();
        makeWindow();
        auto* engines = control<QComboBox>(m_window.get(), "组合框_引擎");
        QCOMPARE(engines->count(), 7);
        QCOMPARE(engines->itemText(4), QStringLiteral("google"));
        QCOMPARE(engines->itemText(5), QStringLiteral("360搜索"));
        QCOMPARE(engines->itemText(6), QStringLiteral("我的"));
        const QString status = control<QLabel>(m_window.get(), "透明标签1")->text();
        QVERIFY2(status.contains(QStringLiteral("line 2")) && status.contains(QStringLiteral("\"broken\"")),
                 qPrintable(status));

        showWindow();
        engines->setCurrentIndex(6);
        control<QLineEdit>(m_window.get(), "编辑框_关键字")->setText(QStringLiteral("kw"));
        QSignalSpy loaded(m_window->browser(), &EmbeddedBrowser::documentComplete);
        QTest::mouseClick(control<QPushButton>(m_window.get(), "超级按钮_搜索"), Qt::LeftButton);
        QVERIFY(loaded.wait(15000));
        QVERIFY(server->saw("mine.example/s?q=kw&p=1"));
    }

    void startupValues()
    {
        // Before the browser reports a title, the caption is the deciphered one.
        QCOMPARE(m_window->windowTitle(), kCaption);
        QCOMPARE(toQString(m_window->state().captionText), kCaption);
        QCOMPARE(control<QLineEdit>(m_window.get(), "编辑框_浏览器地址")->text(), QStringLiteral("http://www.baidu.com"));
        QCOMPARE(control<QComboBox>(m_window.get(), "组合框_谷歌网址")->currentIndex(), 0);
        QCOMPARE(control<QComboBox>(m_window.get(), "组合框_显示条数")->currentText(), QStringLiteral("10"));
        QCOMPARE(control<QComboBox>(m_window.get(), "组合框_引擎")->currentText(), QStringLiteral("Baidu"));
        QCOMPARE(control<QProgressBar>(m_window.get(), "进度条1")->value(), 0);
        QVERIFY(control<QCheckBox>(m_window.get(), "选择框_域名处理")->isChecked());
        QVERIFY(!control<QCheckBox>(m_window.get(), "选择框_去重复")->isChecked());
        QVERIFY(control<QCheckBox>(m_window.get(), "选择框_新版页面")->isChecked());
        QCOMPARE(control<QLabel>(m_window.get(), "标签7")->text(), QStringLiteral("-"));
        QCOMPARE(control<QLineEdit>(m_window.get(), "编辑框_关键字")->text(), QStringLiteral("Orvel's blog"));
        QCOMPARE(control<QPushButton>(m_window.get(), "按钮_自动采集")->text(), QStringLiteral("一键采集"));

        const HarvestState& s = m_window->state();
        QCOMPARE(s.autoHarvest, 0);
        QCOMPARE(s.captchaPrompts, 0);
        QCOMPARE(s.pageLoads, 0);
        QCOMPARE(s.pageNumber, 0);
        QCOMPARE(s.resultOffset, 0);
        QCOMPARE(s.pageSize, 0);
        QCOMPARE(s.searchEngine, 0);
        QVERIFY(s.seenLinks && s.seenLinks->empty());
        QVERIFY(s.emptyLinkSet && s.emptyLinkSet->empty());
    }

    void everyControlExists_data()
    {
        QTest::addColumn<QString>("name");
        for (const char* n :
             {"高级选择夹1", "浏览器", "分组框2", "编辑框_浏览器地址", "超级按钮_浏览器跳转", "超级按钮_浏览器刷新",
              "超级按钮_浏览器停止", "超级按钮_浏览器后退", "超级按钮_浏览器前进", "标签1", "编辑框_关键字",
              "超级按钮_搜索", "组合框_引擎", "标签2", "组合框_显示条数", "标签3", "按钮_上一页", "按钮_下一页",
              "标签4", "编辑框_转到页", "标签5", "按钮_转到页", "选择框_域名处理", "标签7", "按钮_采集",
              "按钮_自动采集", "列表框_采集网址", "选择框_去重复", "按钮1", "按钮2", "按钮3", "标签6",
              "组合框_谷歌网址", "选择框_新版页面", "按钮_恢复采集", "按钮_采集历史", "透明标签1", "进度条1",
              "编辑框_共享库", "编辑框_共享库密码"})
            QTest::newRow(n) << QString::fromUtf8(n);
    }
    void everyControlExists()
    {
        QFETCH(QString, name);
        QVERIFY2(m_window->findChild<QWidget*>(name) != nullptr, qPrintable(name));
    }

    // A store that cannot be written: one notice, said on the window's thread
    // in the status line and a box that holds nothing up, and the list goes
    // on growing.
    void unwritableStoreIsReportedOnce()
    {
        const QString blocker = QDir::temp().filePath(QStringLiteral("gleaner-shell-store-blocker"));
        QDir(blocker).removeRecursively();
        QFile::remove(blocker);
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(blocker)); // a file where a folder should be
        m_window.reset();
        std::vector<Text> messages;
        const MessageHandler previous = setMessageHandler([&](const Text& text, bool error) {
            QVERIFY(error);
            messages.push_back(text);
        });
        m_window = std::make_unique<MainWindow>(captionCipher());
        qputenv("XDG_DATA_HOME", saved);

        m_window->appendLink(LinkRecord("http://a.example"));
        QVERIFY(!m_window->store().writer().flush());
        QTRY_COMPARE(messages.size(), std::size_t{1});
        QVERIFY(toQString(messages[0]).contains(QStringLiteral("采集记录无法写入")));
        QVERIFY(toQString(messages[0]).contains(blocker));
        QTRY_COMPARE(control<QLabel>(m_window.get(), "透明标签1")->text(), toQString(messages[0]));
        m_window->appendLink(LinkRecord("http://b.example"));
        m_window->clearLinkList();
        m_window->appendLink(LinkRecord("http://c.example"));
        QVERIFY(!m_window->store().writer().flush());
        QTest::qWait(100);
        QCOMPARE(messages.size(), std::size_t{1});
        QCOMPARE(m_window->linkCount(), 1);
        // The store tries again until it can write: it goes before its
        // obstacle does.
        m_window.reset();
        setMessageHandler(previous);
        QFile::remove(blocker);
    }

    void layoutAtDesignedSize_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("tab control") << "高级选择夹1" << QRect(0, 0, 752, 380);
        QTest::newRow("group box") << "分组框2" << QRect(2, 8, 270, 346);
        QTest::newRow("progress bar") << "进度条1" << QRect(1, 398, 756, 20);
        QTest::newRow("status line") << "透明标签1" << QRect(2, 382, 754, 12);
        QTest::newRow("harvest list") << "列表框_采集网址" << QRect(4, 109, 259, 206);
        QTest::newRow("de-duplicate") << "选择框_去重复" << QRect(19, 321, 56, 19);
        QTest::newRow("copy") << "按钮1" << QRect(95, 321, 45, 19);
        QTest::newRow("export") << "按钮2" << QRect(151, 321, 45, 19);
        QTest::newRow("clear") << "按钮3" << QRect(207, 321, 45, 19);
        QTest::newRow("address box") << "编辑框_浏览器地址" << QRect(282, 13, 218, 20);
        QTest::newRow("go") << "超级按钮_浏览器跳转" << QRect(504, 13, 46, 20);
        QTest::newRow("refresh") << "超级按钮_浏览器刷新" << QRect(553, 13, 46, 20);
        QTest::newRow("stop") << "超级按钮_浏览器停止" << QRect(602, 13, 46, 20);
        QTest::newRow("back") << "超级按钮_浏览器后退" << QRect(651, 13, 46, 20);
        QTest::newRow("forward") << "超级按钮_浏览器前进" << QRect(700, 13, 46, 20);
        QTest::newRow("browser") << "浏览器" << QRect(282, 36, 464, 316);
        // Untouched by the layout: as the window definition places them.
        QTest::newRow("keyword box") << "编辑框_关键字" << QRect(50, 15, 150, 20);
        QTest::newRow("collect") << "按钮_采集" << QRect(162, 81, 36, 24);
        QTest::newRow("google list") << "组合框_谷歌网址" << QRect(168, 112, 312, 22);
    }
    void layoutAtDesignedSize()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        showWindow();
        QCOMPARE(m_window->frameGeometry().size(), QSize(758, 450));
        QCOMPARE(m_window->findChild<QWidget*>(name)->geometry(), geometry);
    }

    void layoutFollowsSize_data()
    {
        QTest::addColumn<QSize>("growth");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("change"); // added to left, top, width, height
        const QSize wider(100, 0);
        const QSize taller(0, 100);
        for (const char* n : {"高级选择夹1", "进度条1", "透明标签1", "编辑框_浏览器地址", "浏览器"})
            QTest::newRow(qPrintable(QStringLiteral("wider ") + QString::fromUtf8(n)))
                << wider << QString::fromUtf8(n) << QRect(0, 0, 100, 0);
        for (const char* n : {"超级按钮_浏览器跳转", "超级按钮_浏览器刷新", "超级按钮_浏览器停止",
                              "超级按钮_浏览器后退", "超级按钮_浏览器前进"})
            QTest::newRow(qPrintable(QStringLiteral("wider ") + QString::fromUtf8(n)))
                << wider << QString::fromUtf8(n) << QRect(100, 0, 0, 0);
        for (const char* n : {"分组框2", "列表框_采集网址", "按钮1", "编辑框_关键字"})
            QTest::newRow(qPrintable(QStringLiteral("wider ") + QString::fromUtf8(n)))
                << wider << QString::fromUtf8(n) << QRect(0, 0, 0, 0);
        for (const char* n : {"高级选择夹1", "分组框2", "列表框_采集网址", "浏览器"})
            QTest::newRow(qPrintable(QStringLiteral("taller ") + QString::fromUtf8(n)))
                << taller << QString::fromUtf8(n) << QRect(0, 0, 0, 100);
        for (const char* n : {"进度条1", "透明标签1", "选择框_去重复", "按钮1", "按钮2", "按钮3"})
            QTest::newRow(qPrintable(QStringLiteral("taller ") + QString::fromUtf8(n)))
                << taller << QString::fromUtf8(n) << QRect(0, 100, 0, 0);
        for (const char* n : {"编辑框_浏览器地址", "超级按钮_浏览器跳转", "按钮_采集"})
            QTest::newRow(qPrintable(QStringLiteral("taller ") + QString::fromUtf8(n)))
                << taller << QString::fromUtf8(n) << QRect(0, 0, 0, 0);
    }
    void layoutFollowsSize()
    {
        QFETCH(QSize, growth);
        QFETCH(QString, name);
        QFETCH(QRect, change);
        showWindow();
        QWidget* w = m_window->findChild<QWidget*>(name);
        const QRect before = w->geometry();
        m_window->resize(m_window->size() + growth);
        QTRY_COMPARE(m_window->frameGeometry().size(), QSize(758, 450) + growth);
        const QRect after = w->geometry();
        QCOMPARE(QRect(after.x() - before.x(), after.y() - before.y(), after.width() - before.width(),
                       after.height() - before.height()),
                 change);
    }

    void pageBoxTakesOnlyDigitsAndMinus()
    {
        auto* box = control<QLineEdit>(m_window.get(), "编辑框_转到页");
        QTest::keyClicks(box, "a1-x2B9");
        QCOMPARE(box->text(), QStringLiteral("1-29"));
    }

    void listsTakeTypingOnlyWhereAllowed()
    {
        QVERIFY(control<QComboBox>(m_window.get(), "组合框_显示条数")->isEditable());
        QVERIFY(!control<QComboBox>(m_window.get(), "组合框_引擎")->isEditable());
        QVERIFY(!control<QComboBox>(m_window.get(), "组合框_谷歌网址")->isEditable());
        auto* count = control<QComboBox>(m_window.get(), "组合框_显示条数");
        count->lineEdit()->selectAll();
        QTest::keyClicks(count->lineEdit(), "15abc");
        QCOMPARE(count->currentText(), QStringLiteral("15abc"));
    }

    void escapeClosesTheWindow()
    {
        showWindow();
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!m_window->isVisible());
    }

    // An open drop-down list takes Esc first: the list closes, the window
    // stays; the next Esc closes the window.
    void escapeWithAnOpenDropDownClosesTheListOnly()
    {
        showWindow();
        for (const char* name : {"组合框_引擎", "组合框_显示条数"}) {
            auto* list = control<QComboBox>(m_window.get(), name);
            list->setFocus();
            list->showPopup();
            QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
            QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
            QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
            QTest::qWait(100);
            QVERIFY2(m_window->isVisible(), name);
        }
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!m_window->isVisible());
    }

    // 清空 on a long list asks once, and empties it only when told to; a
    // shorter list is emptied without a question.
    void clearingALongListAsksFirst()
    {
        showWindow();
        std::vector<Text> asked;
        bool answer = false;
        setQuestionHandler([&](const Text& text) {
            asked.push_back(text);
            return answer;
        });
        const auto fill = [this](int links) {
            for (int i = 0; i < links; ++i)
                m_window->appendLink(LinkRecord("http://l" + std::to_string(i) + ".example/"));
        };
        auto* clear = control<QPushButton>(m_window.get(), "按钮3");
        fill(MainWindow::kAskBeforeClearing - 1);
        QTest::mouseClick(clear, Qt::LeftButton);
        QVERIFY(asked.empty());
        QCOMPARE(m_window->linkCount(), 0);

        fill(MainWindow::kAskBeforeClearing);
        QTest::mouseClick(clear, Qt::LeftButton);
        QCOMPARE(asked.size(), std::size_t{1});
        QVERIFY(toQString(asked[0]).contains(QString::number(MainWindow::kAskBeforeClearing)));
        QCOMPARE(m_window->linkCount(), MainWindow::kAskBeforeClearing);
        answer = true;
        QTest::mouseClick(clear, Qt::LeftButton);
        QCOMPARE(asked.size(), std::size_t{2});
        QCOMPARE(m_window->linkCount(), 0);
        QCOMPARE(control<QLabel>(m_window.get(), "标签7")->text(), QStringLiteral("0"));
        setQuestionHandler(nullptr);
    }

    // A domain box's line that names no domain is said under the boxes, with
    // its box and number, once the box is left; mended, the words go.
    void aDomainLineThatNamesNoDomainIsShown()
    {
        showWindow();
        control<TabControl>(m_window.get(), "高级选择夹1")->setCurrentIndex(1);
        auto* exclude = control<QPlainTextEdit>(m_window.get(), "排除域名");
        auto* only = control<QPlainTextEdit>(m_window.get(), "仅限域名");
        auto* said = control<QLabel>(m_window.get(), "标签_域名问题");
        QVERIFY(said);
        exclude->setFocus();
        exclude->setPlainText(QStringLiteral("baidu.com\nnot a domain\n"));
        only->setFocus();
        QTRY_VERIFY(said->text().contains(QStringLiteral("排除域名第 2 行不是域名")));
        QVERIFY(said->text().contains(QStringLiteral("not a domain")));
        only->setPlainText(QStringLiteral("# a comment\nsogou.com\nhttp://a b/\n"));
        exclude->setFocus();
        QTRY_VERIFY(said->text().contains(QStringLiteral("仅限域名第 3 行不是域名")));
        exclude->setPlainText(QStringLiteral("baidu.com\n"));
        only->setPlainText(QString());
        only->setFocus();
        QTRY_COMPARE(said->text(), QString());
        exclude->clear();
    }

    // Closing the window ends its run in the store at once: the links and
    // the clear queued last are in the file, and the run counts as ended, as
    // a second copy reads it while this window object still exists.
    void closingTheWindowCommitsItsRunAtOnce()
    {
        showWindow();
        searchSougou();
        control<QCheckBox>(m_window.get(), "选择框_去重复")->setChecked(false);
        collect();
        QTest::mouseClick(control<QPushButton>(m_window.get(), "按钮3"), Qt::LeftButton); // clear
        collect();
        collect();
        QCOMPARE(m_window->linkCount(), 4);
        std::vector<Text> shown;
        for (std::int32_t i = 0; i < m_window->linkCount(); ++i)
            shown.push_back(m_window->linkText(i));
        QVERIFY(m_window->close());

        HarvestStore second(dataFolder());
        const std::int64_t run = m_window->store().writer().runId();
        QVERIFY(run != 0);
        const std::optional<RunSummary> last = second.reads().lastEndedRun();
        QVERIFY(last.has_value());
        QCOMPARE(last->id, run);
        QCOMPARE(last->links, 4);
        std::vector<Text> stored;
        for (const LinkRecord& r : second.reads().runList(run))
            stored.push_back(r.address);
        QCOMPARE(stored, shown);
    }

    void settingsPageHidesTheBrowser()
    {
        showWindow();
        auto* tabs = control<TabControl>(m_window.get(), "高级选择夹1");
        tabs->setCurrentIndex(1);
        QVERIFY(!m_window->browser()->isVisible());
        QVERIFY(control<QComboBox>(m_window.get(), "组合框_谷歌网址")->isVisible());
        tabs->setCurrentIndex(0);
        QVERIFY(m_window->browser()->isVisible());
        QVERIFY(control<QGroupBox>(m_window.get(), "分组框2")->isVisible());
    }

    void captionEndsAtItsFirstZeroByte()
    {
        StreamCipher maker;
        const ByteBuffer key = textToBytes("Abcdefghijk");
        const ByteBuffer secret = maker.encryptBytes(ByteBuffer("ab\0cd", 5), "Abcdefghijk");
        StreamCipher cipher;
        QCOMPARE(QString::fromStdString(decipherCaption(cipher, key, secret)), QStringLiteral("ab"));
        StreamCipher shipped;
        QCOMPARE(toQString(decipherCaption(shipped, bufferOf(kCaptionKey), bufferOf(kCaptionBytes))), kCaption);
    }

    void addressBoxNavigatesAndCaptionFollowsTitle()
    {
        showWindow();
        openThroughAddressBox(QStringLiteral("http://www.baidu.com/titled"));
        QVERIFY(server->saw("www.baidu.com/titled"));
        QTRY_COMPARE(m_window->windowTitle(), QStringLiteral(" - 中文标题   ") + kCaption);
        QCOMPARE(control<QLineEdit>(m_window.get(), "编辑框_浏览器地址")->text(),
                 QStringLiteral("http://www.baidu.com/titled"));
        // Progress reached the bar: maximum, then minimum 1, then the position.
        auto* bar = control<QProgressBar>(m_window.get(), "进度条1");
        QTRY_COMPARE(bar->value(), 100);
        QCOMPARE(bar->minimum(), 1);
        QCOMPARE(bar->maximum(), 100);
    }

    void goButtonAndDoubleClickClear()
    {
        showWindow();
        auto* box = control<QLineEdit>(m_window.get(), "编辑框_浏览器地址");
        QSignalSpy loaded(m_window->browser(), &EmbeddedBrowser::documentComplete);
        box->setText(QStringLiteral("http://cn.bing.com/plain"));
        QTest::mouseClick(control<QPushButton>(m_window.get(), "超级按钮_浏览器跳转"), Qt::LeftButton);
        QVERIFY(loaded.wait(15000));
        QVERIFY(server->saw("cn.bing.com/plain"));
        QTest::mouseDClick(box, Qt::LeftButton);
        QCOMPARE(box->text(), QString());
    }

    void newWindowsOpenInTheSameBrowser_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("expected");
        QTest::newRow("target=_blank link") << "http://www.baidu.com/opener-link" << "http://www.baidu.com/popup-link";
        QTest::newRow("window.open") << "http://www.baidu.com/opener-script" << "http://www.baidu.com/popup-script";
    }
    void newWindowsOpenInTheSameBrowser()
    {
        QFETCH(QString, page);
        QFETCH(QString, expected);
        showWindow();
        openThroughAddressBox(page);
        const int windowsBefore = QApplication::topLevelWidgets().size();
        // Nothing is hovered: the status line is empty, the request still
        // carries its address.
        QCOMPARE(control<QLabel>(m_window.get(), "透明标签1")->text(), QString());
        m_window->browser()->page()->runJavaScript(QStringLiteral("openIt()"));
        QTRY_COMPARE_WITH_TIMEOUT(m_window->browser()->url().toString(), expected, 15000);
        QCOMPARE(QApplication::topLevelWidgets().size(), windowsBefore);
    }

    void pageHtmlGivesCodePage936Bytes_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("utf-8 page") << "http://www.baidu.com/chinese-utf8";
        QTest::newRow("gbk page") << "http://www.baidu.com/chinese-gbk";
    }
    void pageHtmlGivesCodePage936Bytes()
    {
        QFETCH(QString, address);
        showWindow();
        openThroughAddressBox(address);
        const Text html = gleaner::testing::pageHtml(m_window->session().page());
        QVERIFY2(html.find("<h3 class=\"t\"><a href=\"http://x.example/\">\xD6\xD0\xCE\xC4</a></h3>") !=
                     std::string::npos,
                 html.c_str());
        QVERIFY(html.starts_with("<html"));
    }

    void searchAndPagingInTheRealWindow_data()
    {
        QTest::addColumn<int>("engine");
        QTest::addColumn<QStringList>("expected"); // Search, Go>> 3, next, previous
        QTest::newRow("Baidu") << 0
                               << QStringList{"www.baidu.com/s?wd=kw&pn=0&rn=10", "www.baidu.com/s?wd=kw&pn=20&rn=10",
                                              "www.baidu.com/s?wd=kw&pn=30&rn=10", "www.baidu.com/s?wd=kw&pn=20&rn=10"};
        QTest::newRow("Bing") << 1
                              << QStringList{"cn.bing.com/search?q=kw&first=1&count=10",
                                             "cn.bing.com/search?q=kw&first=21&count=10",
                                             "cn.bing.com/search?q=kw&first=31&FORM=PORE&count=10",
                                             "cn.bing.com/search?q=kw&first=11&FORM=PQRE&count=10"};
        QTest::newRow("Soso") << 2
                              << QStringList{"www.soso.com/q?w=kw&pg=1", "www.soso.com/q?w=kw&pg=3",
                                             "www.soso.com/q?w=kw&pg=4", "www.soso.com/q?w=kw&pg=3"};
        QTest::newRow("Sougou") << 3
                                << QStringList{"www.sogou.com/web?query=kw&page=1&num=10",
                                               "www.sogou.com/web?query=kw&page=3&num=10",
                                               "www.sogou.com/web?query=kw&page=4&num=10",
                                               "www.sogou.com/web?query=kw&page=3&num=10"};
        QTest::newRow("google") << 4
                                << QStringList{"www.google.test/search?hl=zh-CN&q=kw&start=0&num=10",
                                               "www.google.test/search?hl=zh-CN&q=kw&start=20&num=10",
                                               "www.google.test/search?hl=zh-CN&q=kw&start=30&num=10",
                                               "www.google.test/search?hl=zh-CN&q=kw&start=20&num=10"};
    }
    void searchAndPagingInTheRealWindow()
    {
        QFETCH(int, engine);
        QFETCH(QStringList, expected);
        showWindow();
        // Host names reach the fixture server; a numeric address would not,
        // so google is pointed at a host name for the test.
        auto* google = control<QComboBox>(m_window.get(), "组合框_谷歌网址");
        google->addItem(QStringLiteral("http://www.google.test"));
        google->setCurrentIndex(google->count() - 1);
        control<QComboBox>(m_window.get(), "组合框_引擎")->setCurrentIndex(engine);
        control<QLineEdit>(m_window.get(), "编辑框_关键字")->setText(QStringLiteral("kw"));
        auto* pageBox = control<QLineEdit>(m_window.get(), "编辑框_转到页");

        const std::function<void()> steps[] = {
            [&] { QTest::mouseClick(control<QPushButton>(m_window.get(), "超级按钮_搜索"), Qt::LeftButton); },
            [&] {
                pageBox->setText(QStringLiteral("3"));
                QTest::keyClick(pageBox, Qt::Key_Return);
            },
            [&] { QTest::mouseClick(control<QPushButton>(m_window.get(), "按钮_下一页"), Qt::LeftButton); },
            [&] { QTest::mouseClick(control<QPushButton>(m_window.get(), "按钮_上一页"), Qt::LeftButton); },
        };
        for (int i = 0; i < 4; ++i) {
            QSignalSpy loaded(m_window->browser(), &EmbeddedBrowser::documentComplete);
            steps[i]();
            QVERIFY2(loaded.wait(15000), qPrintable(expected[i]));
            QCOMPARE(QString::fromStdString(server->lastPageRequest()), expected[i]);
        }
        QCOMPARE(pageBox->text(), QStringLiteral("3"));
    }

    // Search on Sougou, whose links pass unchanged, and wait for page 1.
    void searchSougou()
    {
        control<QComboBox>(m_window.get(), "组合框_引擎")->setCurrentIndex(3);
        control<QLineEdit>(m_window.get(), "编辑框_关键字")->setText(QStringLiteral("kw"));
        QSignalSpy loaded(m_window->browser(), &EmbeddedBrowser::documentComplete);
        QTest::mouseClick(control<QPushButton>(m_window.get(), "超级按钮_搜索"), Qt::LeftButton);
        QVERIFY(loaded.wait(15000));
        // Let the window handle the load as well before the test clicks on.
        QCoreApplication::processEvents();
    }

    // Characters that code page 936 lacks cross the window's boundary whole;
    // the list's rows and its text file show the code page's form.
    void charactersBeyondTheCodePage()
    {
        const QString typed = QStringLiteral("\u5496\u5561\u2615 \U0001F600 \uD55C\uAD6D\uC5B4 \u0645\u0631\u062D\u0628\u0627");
        control<QLineEdit>(m_window.get(), "编辑框_关键字")->setText(typed);
        QCOMPARE(toQString(m_window->keyword()), typed);
        QVERIFY(fromQString(QStringLiteral("\U0001F600")) != fromQString(QStringLiteral("\U0001F601")));

        LinkRecord record(fromQString(QStringLiteral("http://e.example/emoji/\U0001F600")));
        record.keyword = m_window->keyword();
        record.engine = "Baidu";
        record.title = fromQString(QStringLiteral("\uD55C\uAD6D\uC5B4 \u2615"));
        record.harvestedAt = "2026-12-12T16:40:05+08:00";
        m_window->appendLink(record);
        auto* list = control<QListView>(m_window.get(), "列表框_采集网址");
        QTRY_COMPARE(list->model()->rowCount(), 1);
        QCOMPARE(list->model()->index(0, 0).data().toString(), QStringLiteral("http://e.example/emoji/?"));
        const QString tip = list->model()->index(0, 0).data(Qt::ToolTipRole).toString();
        QVERIFY2(tip.contains(QStringLiteral("http://e.example/emoji/\U0001F600")) &&
                     tip.contains(QStringLiteral("\uD55C\uAD6D\uC5B4 \u2615")) && tip.contains(typed),
                 qPrintable(tip));
        // Copy gives the address itself, usable as it is.
        list->setCurrentIndex(list->model()->index(0, 0));
        QTest::mouseClick(control<QPushButton>(m_window.get(), "按钮1"), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("http://e.example/emoji/\U0001F600"));

        const QString folder = QDir::temp().filePath(QStringLiteral("gleaner-shell-wide"));
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
        for (const QString& name : {QStringLiteral("wide.txt"), QStringLiteral("wide.jsonl")}) {
            const QString path = QDir(folder).filePath(name);
            m_window->setSaveDialogHandler([&](const QString&, const QString&) -> std::optional<std::string> {
                return QFile::encodeName(path).toStdString();
            });
            QTest::mouseClick(control<QPushButton>(m_window.get(), "按钮2"), Qt::LeftButton);
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            if (name.endsWith(QStringLiteral(".txt"))) {
                QCOMPARE(bytes, QByteArray("http://e.example/emoji/?\r\n"));
            } else {
                const QString text = QString::fromUtf8(bytes);
                QVERIFY2(text.contains(typed) && text.contains(QStringLiteral("\uD55C\uAD6D\uC5B4 \u2615")),
                         qPrintable(text));
            }
        }
        QDir(folder).removeRecursively();
    }

    void collectAndTheListCommands()
    {
        showWindow();
        searchSougou();
        auto* list = control<QListView>(m_window.get(), "列表框_采集网址");
        auto* label = control<QLabel>(m_window.get(), "标签7");
        collect();
        QCOMPARE(m_window->linkCount(), 2);
        // The view hears of new rows shortly after they were appended.
        QTRY_COMPARE(list->model()->rowCount(), 2);
        QCOMPARE(list->model()->index(0, 0).data().toString(), QStringLiteral("http://s1-1.example"));
        QCOMPARE(label->text(), QStringLiteral("2"));

        control<QCheckBox>(m_window.get(), "选择框_域名处理")->setChecked(false);
        control<QCheckBox>(m_window.get(), "选择框_去重复")->setChecked(true);
        collect();
        collect();
        QCOMPARE(m_window->linkCount(), 4); // the second Collect adds nothing new
        QTRY_COMPARE(list->model()->rowCount(), 4);
        QCOMPARE(list->model()->index(3, 0).data().toString(), QStringLiteral("http://s1-2.example/a/b"));

        // Copy the selected row.
        list->setCurrentIndex(list->model()->index(2, 0));
        QTest::mouseClick(control<QPushButton>(m_window.get(), "按钮1"), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("http://s1-1.example/a/b"));

        // Export through the dialog, answered by the test.
        const QString path = QDir::temp().filePath(QStringLiteral("gleaner-shell-export.txt"));
        QFile::remove(path);
        QString offeredName, offeredFolder;
        m_window->setSaveDialogHandler([&](const QString& name, const QString& folder) -> std::optional<std::string> {
            offeredName = name;
            offeredFolder = folder;
            return QFile::encodeName(path).toStdString();
        });
        QTest::mouseClick(control<QPushButton>(m_window.get(), "按钮2"), Qt::LeftButton);
        QCOMPARE(offeredName, QStringLiteral("Good"));
        QCOMPARE(offeredFolder, QCoreApplication::applicationDirPath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("http://s1-1.example\r\nhttp://s1-2.example\r\n"
                                            "http://s1-1.example/a/b\r\nhttp://s1-2.example/a/b\r\n"));
        file.remove();

        // Double-click opens the row in the browser.
        QSignalSpy loaded(m_window->browser(), &EmbeddedBrowser::documentComplete);
        const QRect row = list->visualRect(list->model()->index(0, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row.center());
        QVERIFY(loaded.wait(15000));
        QCOMPARE(m_window->browser()->url().host(), QStringLiteral("s1-1.example"));

        QTest::mouseClick(control<QPushButton>(m_window.get(), "按钮3"), Qt::LeftButton);
        QCOMPARE(m_window->linkCount(), 0);
        QCOMPARE(label->text(), QStringLiteral("0"));
    }

    void oneClickHarvestRunsToTheLastPage()
    {
        showWindow();
        searchSougou();
        control<QCheckBox>(m_window.get(), "选择框_域名处理")->setChecked(false);
        auto* button = control<QPushButton>(m_window.get(), "按钮_自动采集");
        auto* collect = control<QPushButton>(m_window.get(), "按钮_采集");
        QTest::mouseClick(button, Qt::LeftButton);
        // The click returns once the first page is collected and turned.
        QCOMPARE(button->text(), QStringLiteral("停止采集"));
        QVERIFY(!collect->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(button->text(), QStringLiteral("一键采集"), 60000);
        QVERIFY(collect->isEnabled());
        QCOMPARE(m_window->linkCount(), 10);
        for (int page = 1; page <= 5; ++page)
            QCOMPARE(QString::fromStdString(m_window->linkText(2 * (page - 1))),
                     QStringLiteral("http://s%1-1.example/a/b").arg(page));
        QCOMPARE(control<QLineEdit>(m_window.get(), "编辑框_转到页")->text(), QStringLiteral("5"));
    }

    void aMessageStaysUntilTheNextCommand()
    {
        showWindow();
        auto* line = control<QLabel>(m_window.get(), "透明标签1");
        QWebEnginePage* page = m_window->browser()->page();
        emit page->linkHovered(QStringLiteral("http://www.baidu.com/before"));
        QCOMPARE(line->text(), QStringLiteral("http://www.baidu.com/before"));

        const QString message = QStringLiteral("3 个链接解析失败");
        m_window->setStatusText(fromQString(message));
        // Hovering links, and leaving them, does not take the message away.
        emit page->linkHovered(QStringLiteral("http://www.baidu.com/hovered"));
        emit page->linkHovered(QString());
        emit page->linkHovered(QStringLiteral("http://www.baidu.com/last"));
        QCOMPARE(line->text(), message);

        // The next command does; the line shows what the browser said last.
        QTest::mouseClick(control<QPushButton>(m_window.get(), "超级按钮_浏览器停止"), Qt::LeftButton);
        QCOMPARE(line->text(), QStringLiteral("http://www.baidu.com/last"));
        emit page->linkHovered(QString());
        QCOMPARE(line->text(), QString());
    }

    // Page 2's filters: an exclude list and a time range shape what a search
    // asks and what Collect takes, and are remembered; new-only then leaves
    // out what the window's earlier run took. The settings are put back
    // however the test ends, so that no other test harvests through them.
    void filtersOnPage2()
    {
        struct Reset {
            Reset() { UserSettings::setFilters({}); }
            ~Reset() { UserSettings::setFilters({}); }
        } reset;
        makeWindow();
        showWindow();
        control<QPlainTextEdit>(m_window.get(), "排除域名")->setPlainText(QStringLiteral("S1-2.Example\n"));
        control<QComboBox>(m_window.get(), "时间范围")->setCurrentIndex(3); // 一月内
        QVERIFY(!control<QCheckBox>(m_window.get(), "仅新链接")->isChecked());
        QVERIFY(control<QPlainTextEdit>(m_window.get(), "仅限域名")->toPlainText().isEmpty());
        searchSougou();
        bool asked = false;
        for (const std::string& r : server->requests())
            asked = asked || (r.find("/web?query=kw&page=1&num=10&tsn=3") != std::string::npos);
        QVERIFY(asked);
        control<QCheckBox>(m_window.get(), "选择框_域名处理")->setChecked(false);
        collect();
        QCOMPARE(m_window->linkCount(), 1);
        QCOMPARE(QString::fromStdString(m_window->linkText(0)), QStringLiteral("http://s1-1.example/a/b"));
        QVERIFY2(control<QLabel>(m_window.get(), "透明标签1")->text().contains(QStringLiteral("排除域名滤去 1 个")),
                 qPrintable(control<QLabel>(m_window.get(), "透明标签1")->text()));

        // A new window has them as they were left; new-only leaves out what
        // the first window's run took.
        makeWindow();
        showWindow();
        QCOMPARE(control<QPlainTextEdit>(m_window.get(), "排除域名")->toPlainText(), QStringLiteral("S1-2.Example\n"));
        QCOMPARE(control<QComboBox>(m_window.get(), "时间范围")->currentIndex(), 3);
        control<QPlainTextEdit>(m_window.get(), "排除域名")->clear();
        control<QCheckBox>(m_window.get(), "仅新链接")->setChecked(true);
        QVERIFY(UserSettings::filters().newOnly);
        searchSougou();
        control<QCheckBox>(m_window.get(), "选择框_域名处理")->setChecked(false);
        collect();
        for (int i = 0; i < m_window->linkCount(); ++i)
            QVERIFY(m_window->linkText(i) != "http://s1-1.example/a/b");
        QVERIFY2(control<QLabel>(m_window.get(), "透明标签1")->text().contains(QStringLiteral("仅新链接滤去 ")),
                 qPrintable(control<QLabel>(m_window.get(), "透明标签1")->text()));
    }

    // The shared store's address on page 2: shown and remembered without its
    // password, which stays in the password box for this run and still
    // reaches the connection.
    void sharedStoreOnPage2_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("password");
        QTest::newRow("uri") << "postgresql://ann:Top%40Secret@db.example:6432/harvest"
                             << "postgresql://ann@db.example:6432/harvest" << "Top@Secret";
        QTest::newRow("query") << "postgresql://ann@db.example/h?password=Qx9pw&sslmode=require"
                               << "postgresql://ann@db.example/h?sslmode=require" << "Qx9pw";
        QTest::newRow("settings") << "host=db.example password='Zz w' dbname=h" << "host=db.example dbname=h"
                                  << "Zz w";
        QTest::newRow("none") << "postgresql://ann@db.example/h" << "postgresql://ann@db.example/h" << "";
    }
    void sharedStoreOnPage2()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(QString, password);
        struct Reset {
            Reset() { UserSettings::setSharedStore({}); }
            ~Reset() { UserSettings::setSharedStore({}); }
        } reset;
        makeWindow();
        auto* address = control<QLineEdit>(m_window.get(), "编辑框_共享库");
        auto* secret = control<QLineEdit>(m_window.get(), "编辑框_共享库密码");
        QVERIFY(address && secret);
        QCOMPARE(secret->echoMode(), QLineEdit::Password);
        address->setText(typed);
        QTest::keyClick(address, Qt::Key_Return);
        QCOMPARE(address->text(), shown);
        QCOMPARE(secret->text(), password);
        QCOMPARE(UserSettings::sharedStore(), shown);
        const QString file =
            QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("gleaner"), QStringLiteral("gleaner"))
                .fileName();
        QFile ini(file);
        QVERIFY2(ini.open(QIODevice::ReadOnly), qPrintable(file));
        const QByteArray remembered = ini.readAll();
        QVERIFY(remembered.contains("shared"));
        if (!password.isEmpty())
            QVERIFY2(!remembered.contains(password.toUtf8()) && !remembered.contains("Top%40Secret"),
                     remembered.constData());
        // libpq reads the password from what the window connects with.
        const std::string connection = m_window->sharedStoreConnection();
        QCOMPARE(QString::fromStdString(pq::takePassword(connection).password), password);
        QCOMPARE(QString::fromStdString(pq::takePassword(connection).address), shown);

        // The next start shows the address, and the password is gone.
        makeWindow();
        QCOMPARE(control<QLineEdit>(m_window.get(), "编辑框_共享库")->text(), shown);
        QVERIFY(control<QLineEdit>(m_window.get(), "编辑框_共享库密码")->text().isEmpty());
        QCOMPARE(QString::fromStdString(m_window->sharedStoreConnection()), shown);
    }
    // An address remembered with a password (put there by hand) gives it up
    // at the start, and the settings keep it no longer.
    void sharedStoreRememberedWithAPassword()
    {
        struct Reset {
            Reset() { UserSettings::setSharedStore(QStringLiteral("postgresql://ann:Pw9x@db/h")); }
            ~Reset() { UserSettings::setSharedStore({}); }
        } reset;
        makeWindow();
        QCOMPARE(control<QLineEdit>(m_window.get(), "编辑框_共享库")->text(), QStringLiteral("postgresql://ann@db/h"));
        QCOMPARE(control<QLineEdit>(m_window.get(), "编辑框_共享库密码")->text(), QStringLiteral("Pw9x"));
        QCOMPARE(UserSettings::sharedStore(), QStringLiteral("postgresql://ann@db/h"));
    }

    // 采集历史 opens the shared store named on page 2, with the password
    // typed there; a store that is not there is told in the dialog, by
    // where it is and without the password, and the window goes on.
    void sharedBatchesFromTheHistory()
    {
        struct Reset {
            Reset() { UserSettings::setSharedStore({}); }
            ~Reset() { UserSettings::setSharedStore({}); }
        } reset;
        makeWindow();
        showWindow();
        const std::string port = std::to_string(gleaner::testing::deadPort());
        auto* address = control<QLineEdit>(m_window.get(), "编辑框_共享库");
        address->setText(QString::fromStdString("postgresql://ann:Zq9-secret@127.0.0.1:" + port + "/harvest"));
        QTest::keyClick(address, Qt::Key_Return);
        QTest::mouseClick(control<QPushButton>(m_window.get(), "按钮_采集历史"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(m_window->findChild<HistoryDialog*>() != nullptr, 15000);
        auto* open = m_window->findChild<HistoryDialog*>()->findChild<QPushButton*>(QStringLiteral("按钮_共享批量"));
        QVERIFY(open);
        QTest::mouseClick(open, Qt::LeftButton);
        auto* shared = m_window->findChild<SharedBatchDialog*>();
        QVERIFY(shared);
        QTRY_VERIFY_WITH_TIMEOUT(!shared->busy(), 20000);
        const QString said = shared->statusText();
        QVERIFY2(said.contains(QString::fromStdString("127.0.0.1:" + port + "/harvest as ann")), qPrintable(said));
        QVERIFY2(!said.contains(QStringLiteral("Zq9-secret")), qPrintable(said));
        QVERIFY(!shared->windowTitle().contains(QStringLiteral("Zq9-secret")));
        shared->close();
    }

    // 导出报告... writes this run's summary as a page of its own, and says
    // where; the page holds what was harvested and no script.
    void reportOfTheCurrentRun()
    {
        showWindow();
        searchSougou();
        collect();
        QCOMPARE(m_window->linkCount(), 2);
        const QString path = QDir::temp().filePath(QStringLiteral("gleaner-report-%1.html").arg(QCoreApplication::applicationPid()));
        QFile::remove(path);
        QString offeredName;
        m_window->setSaveDialogHandler([&](const QString& name, const QString&) -> std::optional<std::string> {
            offeredName = name;
            return QFile::encodeName(path).toStdString();
        });
        QTest::mouseClick(control<QPushButton>(m_window.get(), "按钮_导出报告"), Qt::LeftButton);
        auto* status = control<QLabel>(m_window.get(), "透明标签1");
        QTRY_VERIFY_WITH_TIMEOUT(status->text().startsWith(QStringLiteral("报告")), 15000);
        QCOMPARE(status->text(), QStringLiteral("报告已写入 %1").arg(path));
        QVERIFY(offeredName.endsWith(QStringLiteral(".html")));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray page = file.readAll();
        QVERIFY(page.contains("<svg"));
        QVERIFY(!page.contains("<script"));
        QVERIFY(page.contains("s1-1.example"));
        file.remove();
    }

    // A run in 采集历史 drawn: its engine's bar holds its links, and the
    // summary's 导出报告... writes the same report.
    void summaryOfARunInTheHistory()
    {
        showWindow();
        searchSougou();
        collect();
        QCOMPARE(m_window->linkCount(), 2);
        makeWindow(); // the run above ends with its window
        showWindow();
        const QString path = QDir::temp().filePath(QStringLiteral("gleaner-summary-%1.html").arg(QCoreApplication::applicationPid()));
        QFile::remove(path);
        m_window->setSaveDialogHandler([&](const QString&, const QString&) -> std::optional<std::string> {
            return QFile::encodeName(path).toStdString();
        });
        QTest::mouseClick(control<QPushButton>(m_window.get(), "按钮_采集历史"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(m_window->findChild<HistoryDialog*>() != nullptr, 15000);
        QTest::mouseClick(m_window->findChild<HistoryDialog*>()->findChild<QPushButton*>(QStringLiteral("按钮_历史汇总")),
                          Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(m_window->findChild<SummaryDialog*>() != nullptr, 15000);
        auto* summary = m_window->findChild<SummaryDialog*>();
        QCOMPARE(summary->report().links, 2);
        auto* engines = summary->findChild<QChartView*>(QStringLiteral("图表_引擎"));
        QVERIFY(engines);
        const auto* bars = qobject_cast<QAbstractBarSeries*>(engines->chart()->series().value(0));
        QVERIFY(bars);
        QCOMPARE(bars->barSets().size(), 1);
        QCOMPARE(bars->barSets()[0]->count(), 1);
        QCOMPARE(bars->barSets()[0]->at(0), 2.0);
        QVERIFY(summary->findChild<QChartView*>(QStringLiteral("图表_域名")));
        QVERIFY(summary->findChild<QChartView*>(QStringLiteral("图表_每分钟页数")));
        QTest::mouseClick(summary->findChild<QPushButton*>(QStringLiteral("按钮_汇总导出报告")), Qt::LeftButton);
        QVERIFY2(summary->windowTitle().contains(QStringLiteral("报告已写入")), qPrintable(summary->windowTitle()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("s1-2.example"));
        file.remove();
    }

    // The summary's charts: names whole, however long, and each value
    // axis's ticks read differently; the window opens where the one that
    // opened it stays in sight, when the screen has room.
    void summaryChartsReadWhole()
    {
        showWindow();
        RunReport report;
        report.links = 6;
        report.engines = {{"Baidu", 3}, {"Bing", 2}, {"Sougou", 1}};
        report.keywords = {{"\xC6\xBB\xB9\xFB", 3}, {"a keyword of some length to be read whole", 3}};
        const std::vector<std::string> domains = {"a-rather-long-subdomain-name.of-a-long-domain-name-example.com",
                                                  "another.equally-long-domain-name-for-the-chart-example.org",
                                                  "short.example"};
        for (std::size_t i = 0; i < domains.size(); ++i)
            report.domains.push_back({domains[i], static_cast<std::int64_t>(3 - i)});
        report.timeline.pages = {1, 2, 1};
        auto* dialog = new SummaryDialog(report, {}, m_window.get());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        auto* tabs = dialog->findChild<QTabWidget*>();
        QVERIFY(tabs);
        for (int t = 0; t < tabs->count(); ++t) {
            tabs->setCurrentIndex(t);
            auto* view = qobject_cast<QChartView*>(tabs->widget(t));
            QVERIFY(view);
            QTest::qWait(200); // the chart lays itself out once shown
            QStringList shown;
            for (QGraphicsItem* item : view->scene()->items()) {
                if (auto* text = dynamic_cast<QGraphicsTextItem*>(item))
                    shown << text->toPlainText();
                else if (auto* simple = dynamic_cast<QGraphicsSimpleTextItem*>(item))
                    shown << simple->text();
            }
            for (const QString& text : shown)
                QVERIFY2(!text.contains(QChar(0x2026)) && !text.contains(QStringLiteral("...")), qPrintable(text));
            if (view->objectName() == QStringLiteral("图表_域名"))
                for (const std::string& d : domains)
                    QVERIFY2(shown.contains(QString::fromStdString(d)), qPrintable(shown.join(QLatin1Char('|'))));
            for (QAbstractAxis* axis : view->chart()->axes()) {
                // Counts and minutes are whole, and so is every tick.
                auto* values = qobject_cast<QValueAxis*>(axis);
                if (!values)
                    continue;
                QCOMPARE(values->labelFormat(), QStringLiteral("%d"));
                QCOMPARE(values->tickType(), QValueAxis::TicksFixed);
                QStringList ticks;
                const int count = values->tickCount();
                for (int i = 0; i < count; ++i) {
                    const double at = values->min() + (values->max() - values->min()) * i / (count - 1);
                    ticks << QString::number(static_cast<int>(at));
                    // A whole step apart: "%d" drops nothing.
                    QCOMPARE(at, std::round(at));
                }
                QCOMPARE(QSet<QString>(ticks.begin(), ticks.end()).size(), ticks.size());
                for (const QString& tick : ticks)
                    QVERIFY2(shown.contains(tick), qPrintable(tick + " not in " + shown.join(QLatin1Char('|'))));
            }
        }
        const QRect available = dialog->screen()->availableGeometry();
        QVERIFY(available.contains(dialog->frameGeometry()) || dialog->frameGeometry().width() > available.width());
        if (dialog->frameGeometry().width() + m_window->frameGeometry().width() + 16 <= available.width())
            QVERIFY(!dialog->frameGeometry().intersects(m_window->frameGeometry()));
        dialog->close();
    }

    // Where the summary goes: beside the window that opened it where the
    // screen has room, else centred.
    void summaryPlacedBesideItsOpener_data()
    {
        QTest::addColumn<QRect>("parent");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("expected");
        const QRect screen(0, 0, 1920, 1080);
        QTest::newRow("right") << QRect(100, 100, 640, 520) << QSize(720, 520) << QPoint(748, 100);
        QTest::newRow("left") << QRect(1100, 200, 640, 520) << QSize(720, 520) << QPoint(372, 200);
        QTest::newRow("lifted_to_fit") << QRect(0, 900, 640, 520) << QSize(720, 520) << QPoint(648, 560);
        QTest::newRow("no_room_centred") << QRect(400, 100, 1100, 700) << QSize(720, 520) << QPoint(600, 280);
        QTest::newRow("taller_than_the_screen") << QRect(0, 0, 100, 100) << QSize(720, 1200) << QPoint(600, 0);
        QTest::newRow("no_opener_centred") << QRect() << QSize(720, 520) << QPoint(600, 280);
    }
    void summaryPlacedBesideItsOpener()
    {
        QFETCH(QRect, parent);
        QFETCH(QSize, size);
        QFETCH(QPoint, expected);
        QCOMPARE(besideOf(parent, size, QRect(0, 0, 1920, 1080)), expected);
    }

    // The toolkit's own buttons speak the window's language.
    void theToolkitsDialogsSpeakChinese()
    {
        QDialogButtonBox before(QDialogButtonBox::Cancel);
        QVERIFY(before.button(QDialogButtonBox::Cancel)->text().contains(QStringLiteral("Cancel")));
        QCOMPARE(installQtTranslations(*qApp), 2);
        QDialogButtonBox after(QDialogButtonBox::Cancel);
        const QString shown = after.button(QDialogButtonBox::Cancel)->text();
        for (QTranslator* t : qApp->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(t);
            delete t;
        }
        QVERIFY2(shown.startsWith(QStringLiteral("取消")), qPrintable(shown));
    }

    void pageHtmlOfNoDocumentIsEmpty()
    {
        // A fresh page that never loaded anything answers with no markup
        // worth reading, and never hangs.
        WebSessionPage fresh;
        const Text html = gleaner::testing::pageHtml(fresh, 3000);
        QVERIFY(html.find("<h3") == std::string::npos);
    }
};

namespace {

void serveFixturePages(gleaner::testing::FixtureServer& s)
{
    const std::string head = "<html><head><meta charset=\"utf-8\">";
    s.page("/", head + "<title>home</title></head><body>home</body></html>");
    s.page("/plain", head + "<title>plain</title></head><body>plain</body></html>");
    s.page("/titled", head + "<title>中文标题</title></head><body>titled</body></html>");
    s.page("/opener-link", head +
                               "<title>opener</title></head><body><a id=\"x\" target=\"_blank\" "
                               "href=\"/popup-link\">open</a><script>function openIt(){"
                               "document.getElementById('x').click();}</script></body></html>");
    s.page("/opener-script", head + "<title>opener</title></head><body><script>function openIt(){"
                                    "window.open('/popup-script');}</script></body></html>");
    s.page("/popup-link", head + "<title>popup</title></head><body>popup</body></html>");
    s.page("/popup-script", head + "<title>popup</title></head><body>popup</body></html>");
    const std::string body = "<body><h3 class=\"t\"><a href=\"http://x.example/\">中文</a></h3></body></html>";
    s.page("/chinese-utf8", head + "<title>t</title></head>" + body);
    // One result page for every engine, with every paging link it looks for.
    const std::string results = head +
                                "<title>results</title></head><body><h3><a href=\"http://r.example/\">r</a></h3>"
                                "<a href=\"/x?first=11&amp;FORM=PQRE\">&lt;上一页</a>"
                                "<a href=\"/x?first=31&amp;FORM=PORE\">下一页&gt;</a></body></html>";
    for (const char* path : {"/s", "/search", "/q"})
        s.page(path, results);
    // Sougou's pages 1 to 5, two results each; page 5 is the last.
    s.handle("/web", [head](const httplib::Request& req, httplib::Response& res) {
        const int page = std::atoi(req.get_param_value("page").c_str());
        const std::string n = std::to_string(page);
        std::string html = head + "<title>page " + n + "</title></head><body>";
        for (const char* r : {"1", "2"})
            html += "<h3 class=\"t\"><a href=\"http://s" + n + "-" + r + ".example/a/b\">" + r + "</a></h3>";
        html += "<a href=\"/x?first=11&amp;FORM=PQRE\">&lt;上一页</a>";
        if (page < 5)
            html += "<a href=\"/x?first=31&amp;FORM=PORE\">下一页&gt;</a>";
        res.set_content(html + "</body></html>", "text/html; charset=utf-8");
    });
    s.page("/chinese-gbk",
           "<html><head><meta charset=\"gbk\"><title>t</title></head><body><h3 class=\"t\"><a "
           "href=\"http://x.example/\">\xD6\xD0\xCE\xC4</a></h3></body></html>",
           "text/html; charset=gbk");
}

} // namespace

int main(int argc, char** argv)
{
    gleaner::testing::FixtureServer fixture;
    serveFixturePages(fixture);
    const int port = fixture.start();
    server = &fixture;
    // Every host name the browser looks up goes to the fixture server.
    const QByteArray flags = "--disable-gpu --host-resolver-rules=\"MAP * 127.0.0.1:" + QByteArray::number(port) + "\"";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    QApplication app(argc, argv);
    ShellTest test;
    const int rc = QTest::qExec(&test, argc, argv);
    fixture.stop();
    return rc;
}

#include "shell_test.moc"
