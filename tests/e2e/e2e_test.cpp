// The whole harvest as a user meets it: the real window, the real browser
// engine and the real link resolver, against a local imitation of the five
// engines.

#include "common/fault_vfs.h"
#include "e2e/engine_web.h"
#include "e2e/imitation_main.h"

#include "harvest/linkresolution.h"
#include "shell/application.h"
#include "shell/embeddedbrowser.h"
#include "shell/mainwindow.h"
#include "shell/messagebox.h"
#include "session/harvestsession.h"
#include "session/qtext.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

using namespace gleaner;
using gleaner::testing::EngineWeb;

namespace {

// Drives the real main window, browser and link resolver against EngineWeb's imitation of five
// engines, reached through this file-scope pointer, which main hands to runOverImitation and every
// helper dereferences. Each test case gets a fresh window from init: controls are found by object
// name, clicked, and awaited either through the browser's documentComplete signal or by polling
// the session until it is idle. Tests first steer the imitation through its public fields
// (captcha, verification, failing or unreadable offsets, redirect delays and stalls). They then
// compare the requests the server recorded, the listed links, the records, the status label and
// the collected messages. Restart, kill and full-disk tests check that the link store brings a run
// back.
EngineWeb* web = nullptr;

// The last page the browser asked for, leaving out what pages load on their
// own (the site icon, frames).
QString lastRequest()
{
    // requests() is read newest-last, so the walk starts from the back and stops at the first
    // entry that is neither the icon nor a frame.
    const std::vector<std::string> all = web->server().requests();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (it->find("/favicon.ico") == std::string::npos && it->find("/frame") == std::string::npos)
            return QString::fromStdString(*it);
    }
    // An empty QString when nothing but icons and frames was asked for, or nothing at all; a
    // comparison with an expected address then fails.
    return {};
}

} // namespace

// QtTest calls initTestCase once, then init and cleanup around each test slot, and runs each
// *_data slot to fill the rows of its test.
class EndToEndTest : public QObject {
    Q_OBJECT

private:
    // Built in init and restartProgram; destroyed in cleanup and restartProgram before
    // releaseProgramState.
    std::unique_ptr<MainWindow> m_window;
    // Every message text given to the handler set in initTestCase, emptied in init so each test
    // counts only its own.
    std::vector<Text> m_messages;

    // findChild searches by object name and type, and callers dereference the result, so each name
    // must belong to an existing widget of type T.
    template <typename T = QWidget>
    T* control(const char* name)
    {
        return m_window->findChild<T*>(QString::fromUtf8(name));
    }

    // Runs `action` and waits for the page it opens.
    bool loads(const std::function<void()>& action)
    {
        // The spy is made before the action runs, so a load that completes while the action is
        // still on the stack is still counted.
        QSignalSpy loaded(m_window->browser(), &EmbeddedBrowser::documentComplete);
        action();
        // Waits up to 20 s for the page; the result tells the caller whether it came.
        const bool ok = loaded.wait(20000);
        QCoreApplication::processEvents(); // the window's own handling of the load
        return ok;
    }
    // A click; Collect's is followed to its end, as the session runs it
    // from the event loop.
    void click(const char* name)
    {
        QTest::mouseClick(control<QPushButton>(name), Qt::LeftButton);
        // Only this button's click waits, up to 60 s, for the session to return to RunStep::Idle;
        // every other click returns right after the mouse event.
        if (std::string_view(name) == "按钮_采集")
            QTRY_VERIFY_WITH_TIMEOUT(m_window->session().step() == RunStep::Idle, 60000);
    }

    void searchOn(int engine)
    {
        // Indices follow the data rows: 0 Baidu, 1 Bing, 2 Soso, 3 Sougou, 4 google. The keyword
        // is always kw, which the expected addresses carry.
        control<QComboBox>("组合框_引擎")->setCurrentIndex(engine);
        control<QLineEdit>("编辑框_关键字")->setText(QStringLiteral("kw"));
        // A failed QVERIFY here returns from searchOn only; the failure is still recorded for the
        // test.
        QVERIFY(loads([&] { click("超级按钮_搜索"); }));
    }

    void runOneClickToTheEnd()
    {
        auto* button = control<QPushButton>("按钮_自动采集");
        click("按钮_自动采集");
        // The button reads 一键采集 again once the run has ended; this is polled for up to 90 s.
        QTRY_COMPARE_WITH_TIMEOUT(button->text(), QStringLiteral("一键采集"), 90000);
        // After the run the single-collect button must be usable again.
        QVERIFY(control<QPushButton>("按钮_采集")->isEnabled());
    }

    QStringList listed()
    {
        QStringList out;
        // Reads the window's list row by row, in the order shown, converting each entry to a
        // QString for QCOMPARE.
        for (std::int32_t i = 0; i < m_window->linkCount(); ++i)
            out << toQString(m_window->linkText(i));
        return out;
    }

    QByteArray exportList()
    {
        // A fixed name in the temp directory, removed first so that a file left by an earlier run
        // cannot pass as this export.
        const QString path = QDir::temp().filePath(QStringLiteral("gleaner-e2e-Good.txt"));
        QFile::remove(path);
        // Replaces the save dialog with a handler that returns the path at once; the lambda holds
        // path by reference, which is valid only while exportList runs.
        m_window->setSaveDialogHandler(
            [&](const QString&, const QString&) { return std::optional<std::string>(QFile::encodeName(path).toStdString()); });
        // 按钮2 writes the list through the handler above.
        click("按钮2");
        QFile file(path);
        // No file yields an empty array, which then fails against the expected bytes.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = file.readAll();
        // Removed after reading, so the next export starts from nothing.
        file.remove();
        return bytes;
    }

private slots:
    void initTestCase()
    {
        // The second argument of the handler is ignored; tests that answer a message replace this
        // handler and restore it afterwards.
        setMessageHandler([this](const Text& text, bool) { m_messages.push_back(text); });
    }

    void init()
    {
        m_messages.clear();
        // The imitation is reset before the program state and window are built, so the new
        // window's first requests meet a clean imitation.
        web->reset();
        initProgramState();
        m_window = std::make_unique<MainWindow>(captionCipher());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // Domain handling starts off for every test; the tests that want host-only lists turn it
        // on themselves.
        control<QCheckBox>("选择框_域名处理")->setChecked(false);
        // The documented rules alone, unless a test asks for today's pages.
        control<QCheckBox>("选择框_新版页面")->setChecked(false);
    }

    void cleanup()
    {
        web->reset();
        // Puts back the 20000 ms limit that the stalled-redirector test lowers to 1500 ms, so
        // later tests resolve under the usual limit.
        redirectSettings().totalTimeout = std::chrono::milliseconds(20000);
        // The window goes before releaseProgramState, in the same order restartProgram uses.
        m_window.reset();
        releaseProgramState();
    }

    void eachEngine_data()
    {
        QTest::addColumn<int>("engine");
        // Four addresses per engine, in the order search, next page, previous page and a jump to
        // page 3.
        QTest::addColumn<QStringList>("requests"); // Search, next, previous, Go>> 3
        QTest::addColumn<QStringList>("firstPage");
        // Builds the ten expected addresses of a first page, results 0 to 9, from one of the
        // imitation's target functions.
        const auto targets = [](std::string (*target)(int)) {
            QStringList out;
            for (int r = 0; r < 10; ++r)
                out << QString::fromStdString(target(r));
            return out;
        };
        // Baidu's pn is (page − 1) × 10, with rn=10: page 3 gives pn=20, and previous from page 2
        // goes back to pn=0.
        QTest::newRow("Baidu") << 0
                               << QStringList{"www.baidu.com/s?wd=kw&pn=0&rn=10", "www.baidu.com/s?wd=kw&pn=10&rn=10",
                                              "www.baidu.com/s?wd=kw&pn=0&rn=10", "www.baidu.com/s?wd=kw&pn=20&rn=10"}
                               << targets(&EngineWeb::baiduTarget);
        // Page 2's previous link carries first=1, one digit: Bing's own
        // pattern wants two or three, so the value is 0.
        QTest::newRow("Bing") << 1
                              << QStringList{"cn.bing.com/search?q=kw&first=1&count=10",
                                             "cn.bing.com/search?q=kw&first=11&FORM=PORE&count=10",
                                             "cn.bing.com/search?q=kw&first=0&FORM=PQRE&count=10",
                                             "cn.bing.com/search?q=kw&first=21&count=10"}
                              << targets(&EngineWeb::bingTarget);
        // Soso numbers pages from 1 directly: page 3 gives pg=3.
        QTest::newRow("Soso") << 2
                              << QStringList{"www.soso.com/q?w=kw&pg=1", "www.soso.com/q?w=kw&pg=2",
                                             "www.soso.com/q?w=kw&pg=1", "www.soso.com/q?w=kw&pg=3"}
                              << targets(&EngineWeb::sosoTarget);
        // Sougou likewise uses page=1, 2, 1 and 3, with num=10.
        QTest::newRow("Sougou") << 3
                                << QStringList{"www.sogou.com/web?query=kw&page=1&num=10",
                                               "www.sogou.com/web?query=kw&page=2&num=10",
                                               "www.sogou.com/web?query=kw&page=1&num=10",
                                               "www.sogou.com/web?query=kw&page=3&num=10"}
                                << targets(&EngineWeb::sougouTarget);
        // google's start counts results from 0, ten per page: page 3 gives start=20.
        QTest::newRow("google") << 4
                                << QStringList{"142.250.66.100/search?hl=zh-CN&q=kw&start=0&num=10",
                                               "142.250.66.100/search?hl=zh-CN&q=kw&start=10&num=10",
                                               "142.250.66.100/search?hl=zh-CN&q=kw&start=0&num=10",
                                               "142.250.66.100/search?hl=zh-CN&q=kw&start=20&num=10"}
                                << targets(&EngineWeb::googleTarget);
    }
    void eachEngine()
    {
        // Each row drives one engine through search, collect, next, previous and a jump to a typed
        // page.
        QFETCH(int, engine);
        QFETCH(QStringList, requests);
        QFETCH(QStringList, firstPage);
        searchOn(engine);
        // The search itself must be the newest page request.
        QCOMPARE(lastRequest(), requests[0]);

        click("按钮_采集");
        QCOMPARE(listed(), firstPage);
        // 标签7 shows how many links are listed.
        QCOMPARE(control<QLabel>("标签7")->text(), QStringLiteral("10"));

        // Next goes from page 1 to 2 and previous back to 1; each must load a page before its
        // request is checked.
        QVERIFY(loads([&] { click("按钮_下一页"); }));
        QCOMPARE(lastRequest(), requests[1]);
        QVERIFY(loads([&] { click("按钮_上一页"); }));
        QCOMPARE(lastRequest(), requests[2]);
        auto* pageBox = control<QLineEdit>("编辑框_转到页");
        pageBox->setText(QStringLiteral("3"));
        QVERIFY(loads([&] { click("按钮_转到页"); }));
        QCOMPARE(lastRequest(), requests[3]);
        // The page box still reads 3 after the jump's page has loaded.
        QCOMPARE(pageBox->text(), QStringLiteral("3"));
    }

    // Every link carries where it came from: the search's keyword and engine,
    // the page as a user counts it, its place on the page, the result's
    // title and the link as the page wrote it.
    void recordsOfEachEngine_data()
    {
        QTest::addColumn<int>("engine");
        QTest::addColumn<bool>("today");
        QTest::addColumn<QString>("name");
        // Title and page link are checked on the first record only; the loop checks every record's
        // other fields.
        QTest::addColumn<QString>("title");    // of the first result
        QTest::addColumn<QString>("pageLink"); // of the first result
        // The first title on the older pages; the rows with today set use now instead.
        const QString old = QStringLiteral("结果 关键字 第1条");
        QTest::newRow("Baidu") << 0 << false << "Baidu" << old << "http://www.baidu.com/link?url=b0";
        QTest::newRow("Bing") << 1 << false << "Bing" << old << QString::fromStdString(EngineWeb::bingTarget(0));
        QTest::newRow("Soso") << 2 << false << "Soso" << old << QString::fromStdString(EngineWeb::sosoTarget(0));
        QTest::newRow("Sougou") << 3 << false << "Sougou" << old << QString::fromStdString(EngineWeb::sougouTarget(0));
        // On older google pages the first page link is the wrapped /url?q= form as the page wrote
        // it; the record's address is compared separately with the listed text.
        QTest::newRow("google") << 4 << false << "google" << old
                                << "/url?q=http://g0.example/doc0%3Fx%3D1&sa=U&ved=0ahUKE0";
        // Soso has no today row; Sougou's today link is relative, as written on its page.
        const QString now = QStringLiteral("结果 0");
        QTest::newRow("Baidu today") << 0 << true << "Baidu" << now << "http://www.baidu.com/link?url=b0";
        QTest::newRow("Bing today") << 1 << true << "Bing" << now << QString::fromStdString(EngineWeb::bingTarget(0));
        QTest::newRow("Sougou today") << 3 << true << "Sougou" << now << "/link?url=s0";
        QTest::newRow("google today") << 4 << true << "google" << now << QString::fromStdString(EngineWeb::googleTarget(0));
    }
    void recordsOfEachEngine()
    {
        QFETCH(int, engine);
        QFETCH(bool, today);
        QFETCH(QString, name);
        QFETCH(QString, title);
        QFETCH(QString, pageLink);
        // The imitation serves today's pages and the window reads them with the newer rules only
        // when both are set together.
        web->todayPages = today;
        control<QCheckBox>("选择框_新版页面")->setChecked(today);
        searchOn(engine);
        click("按钮_采集");
        // Collecting pages 1 and 2 gives 20 records, ten per page.
        QVERIFY(loads([&] { click("按钮_下一页"); }));
        click("按钮_采集");
        const LinkRecords& records = m_window->linkRecords();
        QCOMPARE(records.size(), std::size_t{20});
        for (std::size_t i = 0; i < records.size(); ++i) {
            const LinkRecord& r = records[i];
            QCOMPARE(toQString(r.keyword), QStringLiteral("kw"));
            QCOMPARE(toQString(r.engine), name);
            // Record i belongs to page i / 10 + 1 at rank i % 10 + 1: record 13 is page 2, rank 4.
            QCOMPARE(r.page, static_cast<int>(i / 10 + 1));
            QCOMPARE(r.rank, static_cast<int>(i % 10 + 1));
            // harvestedAt must parse as an ISO date and time.
            QVERIFY(QDateTime::fromString(QString::fromStdString(r.harvestedAt), Qt::ISODate).isValid());
        }
        QCOMPARE(toQString(records[0].title), title);
        QCOMPARE(toQString(records[0].pageLink), pageLink);
        QCOMPARE(toQString(records[0].address), toQString(m_window->linkText(0)));
        // A page opened by hand has no search behind it.
        click("按钮3");
        // The current address is typed into the address bar and opened through its go button, as a
        // user would.
        control<QLineEdit>("编辑框_浏览器地址")->setText(toQString(m_window->currentAddress()));
        QVERIFY(loads([&] { click("超级按钮_浏览器跳转"); }));
        click("按钮_采集");
        QVERIFY(!m_window->linkRecords().empty());
        // With no search behind the page, the keyword is empty and the page is 0, while the engine
        // still matches the row's name.
        QCOMPARE(toQString(m_window->linkRecords()[0].keyword), QString());
        QCOMPARE(m_window->linkRecords()[0].page, 0);
        QCOMPARE(toQString(m_window->linkRecords()[0].engine), name);
    }

    void oneClickBaiduThroughTheRedirectorThenExport()
    {
        // Domain handling lists hosts instead of full addresses; with de-duplication each host is
        // listed once.
        control<QCheckBox>("选择框_域名处理")->setChecked(true);
        control<QCheckBox>("选择框_去重复")->setChecked(true);
        searchOn(0);
        // Requests made before the run are left out of the redirect count below.
        const std::size_t before = web->server().requests().size();
        runOneClickToTheEnd();
        QStringList hosts;
        QByteArray expected;
        // Nine distinct hosts, site0 to site8, expected in this order; the export writes each on
        // its own line ending in CRLF.
        for (int k = 0; k < 9; ++k) {
            hosts << QStringLiteral("http://site%1.example").arg(k);
            expected += "http://site" + QByteArray::number(k) + ".example\r\n";
        }
        QCOMPARE(listed(), hosts);
        int redirects = 0;
        const std::vector<std::string> seen = web->server().requests();
        for (std::size_t i = before; i < seen.size(); ++i)
            redirects += seen[i].rfind("www.baidu.com/link?url=", 0) == 0;
        // One redirector request per result across the whole run, kTotal in all.
        QCOMPARE(redirects, EngineWeb::kTotal);
        // The run reads pages up to pn=20 and never asks for pn=30.
        QVERIFY(web->server().saw("www.baidu.com/s?wd=kw&pn=20&rn=10")); // the last page, and no further
        QVERIFY(!web->server().saw("www.baidu.com/s?wd=kw&pn=30&rn=10"));
        QCOMPARE(exportList(), expected);
    }

    void oneClickGoogleUnwrapsThenExport()
    {
        // No domain handling here: each listed entry must be the unwrapped target of google's
        // result, in result order.
        control<QCheckBox>("选择框_去重复")->setChecked(true);
        searchOn(4);
        runOneClickToTheEnd();
        QStringList all;
        QByteArray expected;
        for (int r = 0; r < EngineWeb::kTotal; ++r) {
            all << QString::fromStdString(EngineWeb::googleTarget(r));
            expected += QByteArray::fromStdString(EngineWeb::googleTarget(r)) + "\r\n";
        }
        QCOMPARE(listed(), all);
        QCOMPARE(exportList(), expected);
    }

    void captchaInTheMiddleOfARun()
    {
        // The imitation answers page 2 with a captcha form.
        web->captchaPage = 2;
        // The user answers the captcha in the browser after reading the message.
        setMessageHandler([this](const Text& text, bool) {
            m_messages.push_back(text);
            QTimer::singleShot(300, m_window.get(), [this] {
                m_window->browser()->page()->runJavaScript(QStringLiteral("document.forms[0].submit()"));
            });
        });
        searchOn(3);
        runOneClickToTheEnd();
        // The plain recording handler is back before the checks, so later messages are not
        // answered.
        setMessageHandler([this](const Text& text, bool) { m_messages.push_back(text); });
        // Exactly one message: the captcha is reported once.
        QCOMPARE(m_messages.size(), std::size_t{1});
        QCOMPARE(toQString(m_messages[0]), QStringLiteral("貌似要验证码,输入验证码后将继续."));
        // The imitation must have received the form's submission.
        QVERIFY(web->captchaSolved);
        QStringList all;
        for (int r = 0; r < EngineWeb::kTotal; ++r)
            all << QString::fromStdString(EngineWeb::sougouTarget(r));
        QCOMPARE(listed(), all); // nothing lost, nothing twice
    }

    // 透明标签1 is the status line the failure and restore counts are written to.
    QString statusLine() { return control<QLabel>("透明标签1")->text(); }

    void slowRedirectorGivesTheSameListInTheSameOrder()
    {
        searchOn(0);
        click("按钮_采集");
        const QStringList quick = listed();
        // The first page with a quick redirector, kept as the reference list.
        QCOMPARE(quick.size(), 10);
        click("按钮3");
        // Each redirect is now answered after 300 ms; the list must come out identical, order
        // included.
        web->redirectDelayMs = 300;
        click("按钮_采集");
        QCOMPARE(listed(), quick);
        // No failure count may reach the status line.
        QVERIFY(!statusLine().contains(QStringLiteral("解析失败")));
    }

    void stalledRedirectorCostsTheTimeLimitOnceAndIsCounted()
    {
        // The total limit drops to 1500 ms, which cleanup restores to 20000 ms.
        redirectSettings().totalTimeout = std::chrono::milliseconds(1500);
        searchOn(0);
        web->redirectStalls = true;
        QElapsedTimer timer;
        timer.start();
        click("按钮_采集");
        // Ten links one after another would take ten limits.
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(m_window->linkCount(), 0);
        // All ten links fail; the count and the host with its error text go into the status line.
        QCOMPARE(statusLine(), QStringLiteral("10 个链接解析失败 (www.baidu.com: Timeout was reached)"));
    }

    void aFailingLinkIsCountedAndSkipped()
    {
        // Only result 3's redirect fails.
        web->redirectFailsFor = 3;
        searchOn(0);
        click("按钮_采集");
        QStringList expected;
        // The other nine links stay in result order, with result 3 left out and nothing in its
        // place.
        for (int r = 0; r < 10; ++r)
            if (r != 3)
                expected << QString::fromStdString(EngineWeb::baiduTarget(r));
        QCOMPARE(listed(), expected);
        QCOMPARE(statusLine(), QStringLiteral("1 个链接解析失败"));
    }

    void aFailedLoadMidRunWaitsAndRefreshCarriesItOn()
    {
        searchOn(0);
        // Offset 10 is the second page, pn=10, whose load fails.
        web->failingOffset = 10; // page 2
        auto* button = control<QPushButton>("按钮_自动采集");
        click("按钮_自动采集");
        QTRY_COMPARE_WITH_TIMEOUT(statusLine(), QStringLiteral("页面加载失败,点击刷新后继续采集"), 30000);
        // Over 1.5 s of waiting the run neither ends nor advances: the button still offers to stop
        // and page 1's ten links are all there is.
        QTest::qWait(1500); // nothing more happens on its own
        QCOMPARE(button->text(), QStringLiteral("停止采集"));
        QCOMPARE(m_window->linkCount(), 10);
        // The browser's refresh reloads the failed page and the run continues from there to all
        // kTotal links, without any message.
        click("超级按钮_浏览器刷新");
        QTRY_COMPARE_WITH_TIMEOUT(button->text(), QStringLiteral("一键采集"), 60000);
        QCOMPARE(m_window->linkCount(), EngineWeb::kTotal);
        QVERIFY(m_messages.empty());
    }

    void anUnreadablePageEndsTheRunWithAMessage()
    {
        searchOn(0);
        // Page 2 loads but cannot be read.
        web->unreadableOffset = 10; // page 2
        const std::size_t before = web->server().requests().size();
        auto* button = control<QPushButton>("按钮_自动采集");
        click("按钮_自动采集");
        QTRY_COMPARE_WITH_TIMEOUT(button->text(), QStringLiteral("一键采集"), 60000);
        // One message, and the run ends holding only page 1's ten links.
        QCOMPARE(m_messages.size(), std::size_t{1});
        QCOMPARE(toQString(m_messages[0]), QStringLiteral("无法读取页面内容,一键采集已停止."));
        QCOMPARE(m_window->linkCount(), 10);
        const std::vector<std::string> seen = web->server().requests();
        // Searched from the run's first request on: page 3, pn=20, is never asked for.
        QVERIFY(std::find(seen.begin() + before, seen.end(), "www.baidu.com/s?wd=kw&pn=20&rn=10") == seen.end());
    }

    void todaysPagesOneClickThroughAVerificationPage_data()
    {
        QTest::addColumn<int>("engine");
        QTest::addColumn<bool>("later");
        QTest::addColumn<QStringList>("all");
        // Unlike eachEngine_data, these lists span every result of the run, kTotal addresses.
        const auto targets = [](std::string (*target)(int)) {
            QStringList out;
            for (int r = 0; r < EngineWeb::kTotal; ++r)
                out << QString::fromStdString(target(r));
            return out;
        };
        QTest::newRow("Baidu") << 0 << false << targets(&EngineWeb::baiduTarget);
        QTest::newRow("Bing") << 1 << false << targets(&EngineWeb::bingTarget);
        QTest::newRow("Sougou") << 3 << false << targets(&EngineWeb::sougouTarget);
        QTest::newRow("google") << 4 << false << targets(&EngineWeb::googleTarget);
        // Bing's link around its h2 and its full next link, Sougou's
        // verification page of 2026, google's More results pager.
        QTest::newRow("Bing later") << 1 << true << targets(&EngineWeb::bingTarget);
        QTest::newRow("Sougou later") << 3 << true << targets(&EngineWeb::sougouTarget);
        QTest::newRow("google later") << 4 << true << targets(&EngineWeb::googleTarget);
    }
    void todaysPagesOneClickThroughAVerificationPage()
    {
        QFETCH(int, engine);
        QFETCH(bool, later);
        QFETCH(QStringList, all);
        control<QCheckBox>("选择框_新版页面")->setChecked(true);
        web->todayPages = true;
        web->laterForms = later;
        // Page 2 is replaced by a verification page, which the handler below answers by submitting
        // its first form.
        web->verifyPage = 2;
        // The user passes the check in the browser after reading the message.
        setMessageHandler([this](const Text& text, bool) {
            m_messages.push_back(text);
            QTimer::singleShot(300, m_window.get(), [this] {
                m_window->browser()->page()->runJavaScript(QStringLiteral("document.forms[0].submit()"));
            });
        });
        searchOn(engine);
        runOneClickToTheEnd();
        setMessageHandler([this](const Text& text, bool) { m_messages.push_back(text); });
        // The check is passed once, reported once, and the run still lists every result.
        QVERIFY(web->verified);
        QCOMPARE(m_messages.size(), std::size_t{1});
        QCOMPARE(toQString(m_messages[0]), QStringLiteral("貌似要验证码,输入验证码后将继续."));
        QCOMPARE(listed(), all); // every page to the last, nothing lost, nothing twice
    }

    void todaysPagesWithTheOptionOffAsDocumented()
    {
        // Today's pages are served, but the newer-pages option stays off as init leaves it.
        web->todayPages = true;
        searchOn(0);
        const std::size_t before = web->server().requests().size();
        runOneClickToTheEnd();
        // The headings span lines and the next link reads differently: the
        // documented rules find no result and no next page.
        QCOMPARE(m_window->linkCount(), 0);
        const std::vector<std::string> seen = web->server().requests();
        // Without a next link the run never asks for page 2, pn=10.
        QVERIFY(std::find(seen.begin() + before, seen.end(), "www.baidu.com/s?wd=kw&pn=10&rn=10") == seen.end());
        // The status line must not contain 未找到 in this case.
        QVERIFY(!statusLine().contains(QStringLiteral("未找到")));
    }

    void todaysPagesWithoutResultsSaySo()
    {
        // The newer rules are on, and the page is opened directly rather than through a search.
        control<QCheckBox>("选择框_新版页面")->setChecked(true);
        QVERIFY(loads([&] { m_window->navigate("http://www.soso.com/nothing"); }));
        click("按钮_采集");
        // A page with no results is reported as 本页未找到结果链接.
        QCOMPARE(statusLine(), QStringLiteral("本页未找到结果链接"));
    }

    // Page 2's button, as a user reaches it.
    void clickRestore()
    {
        // The restore button sits on the tab at index 1 of 高级选择夹1; the test switches there,
        // clicks, and returns to index 0.
        auto* tabs = control<TabControl>("高级选择夹1");
        tabs->setCurrentIndex(1);
        QTest::mouseClick(control<QPushButton>("按钮_恢复采集"), Qt::LeftButton);
        // The run is read off the window's thread; the button waits until
        // the list is back.
        QTRY_VERIFY_WITH_TIMEOUT(control<QPushButton>("按钮_恢复采集")->isEnabled(), 30000);
        tabs->setCurrentIndex(0);
    }

    // Ends this run of the program and starts the next one.
    void restartProgram()
    {
        // The same teardown and build as cleanup and init, but the imitation is not reset and no
        // check box is unchecked, so the window starts with its own defaults.
        m_window.reset();
        releaseProgramState();
        initProgramState();
        m_window = std::make_unique<MainWindow>(captionCipher());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Raw bytes rather than QStrings, so the list can be compared with the child's hex-decoded
    // links byte for byte.
    std::vector<QByteArray> listedBytes()
    {
        std::vector<QByteArray> out;
        for (std::int32_t i = 0; i < m_window->linkCount(); ++i)
            out.push_back(QByteArray::fromStdString(m_window->linkText(i)));
        return out;
    }

    void aStrayEscLosesNothing()
    {
        control<QCheckBox>("选择框_去重复")->setChecked(true);
        searchOn(0);
        click("按钮_采集");
        // A clear is recorded by the store as well, so the restored list holds only the one-click
        // run.
        click("按钮3"); // the store keeps a clear too
        runOneClickToTheEnd();
        const QStringList harvested = listed();
        QCOMPARE(harvested.size(), EngineWeb::kTotal);

        // Esc must close the window; the restart after it stands for starting the program again.
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!m_window->isVisible());
        restartProgram();
        // A fresh start shows nothing until restore is clicked.
        QCOMPARE(m_window->linkCount(), 0);
        control<QCheckBox>("选择框_去重复")->setChecked(true);
        clickRestore();
        QCOMPARE(listed(), harvested);
        QCOMPARE(control<QLabel>("标签7")->text(), QString::number(EngineWeb::kTotal));
        // The status line counts the restored links.
        QCOMPARE(statusLine(), QStringLiteral("已恢复 %1 个链接").arg(EngineWeb::kTotal));
        // Restored once more: the de-duplicate option keeps each link once.
        clickRestore();
        QCOMPARE(listed(), harvested);
        // With de-duplication on, a second restore adds nothing and says 0.
        QCOMPARE(statusLine(), QStringLiteral("已恢复 0 个链接"));
    }

    // Another process harvests and is killed in the middle of its run; every
    // link that was in its list a second before the kill comes back.
    void aKilledHarvestLosesNothingStoredASecondBefore()
    {
        QProcess child;
        // The child's stderr is discarded; its stdout carries one LINK line per listed link.
        child.setStandardErrorFile(QProcess::nullDevice());
        child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/harvest_child"),
                    {QString::number(web->server().port())});
        QVERIFY(child.waitForStarted(10000));
        std::vector<QByteArray> seen;
        // Each line is "LINK " followed by the link in hex; mid(5) drops the prefix and fromHex
        // gives back the raw bytes.
        const auto readLinks = [&] {
            while (child.canReadLine()) {
                const QByteArray line = child.readLine().trimmed();
                if (line.startsWith("LINK "))
                    seen.push_back(QByteArray::fromHex(line.mid(5)));
            }
        };
        QElapsedTimer clock;
        clock.start();
        // Reads until 30 links have come, 90 s have passed, or the child has stopped.
        while (seen.size() < 30 && clock.elapsed() < 90000 && child.state() == QProcess::Running) {
            child.waitForReadyRead(100);
            readLinks();
        }
        QVERIFY2(seen.size() >= 30, "the child harvested too little");
        // This snapshot is what the child had listed at least 1.2 s before the kill below.
        const std::vector<QByteArray> listedBeforeTheLastSecond = seen;
        clock.restart();
        // Keeps reading for 1.2 s, so links listed in that time extend seen but not the snapshot.
        while (clock.elapsed() < 1200) {
            child.waitForReadyRead(50);
            readLinks();
        }
        // The child must still be running when killed, so the kill falls mid-run.
        QCOMPARE(child.state(), QProcess::Running); // still harvesting
        child.kill();
        QVERIFY(child.waitForFinished(10000));

        restartProgram();
        clickRestore();
        const std::vector<QByteArray> restored = listedBytes();
        // At least the snapshot must come back; links from the last 1.2 s may or may not.
        QVERIFY2(restored.size() >= listedBeforeTheLastSecond.size(),
                 qPrintable(QStringLiteral("%1 restored, %2 listed").arg(restored.size()).arg(seen.size())));
        // In the child's order, and nothing that the child did not list.
        const std::size_t common = std::min(restored.size(), seen.size());
        // The restored list and seen must agree, element by element, over their shorter length.
        QVERIFY(std::equal(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(common), restored.begin()));
    }

    // The disk fills up in the middle of a one-click run: the run goes on
    // (the notice holds nothing up), what it harvests meanwhile is written
    // once there is room again, and the run before stays restorable.
    void aFullDiskMidRunHoldsNothingUpAndLosesNothing()
    {
        // Installs the file-system layer whose diskFull flag the timer below turns on and off.
        gleaner::testing::FaultVfs::install();
        searchOn(4);
        // A single collect from google makes the earlier run whose links are checked at the end.
        click("按钮_采集");
        const QStringList previous = listed();
        QCOMPARE(previous.size(), 10);
        restartProgram();
        // After the restart the window has its defaults, so both options are unchecked again as
        // init does.
        control<QCheckBox>("选择框_新版页面")->setChecked(false);
        control<QCheckBox>("选择框_域名处理")->setChecked(false);

        searchOn(1);
        auto* button = control<QPushButton>("按钮_自动采集");
        bool freed = false;
        QTimer disk;
        // Polled every 5 ms: the disk turns full once the first page is listed, and frees only
        // once 20 links are in and the full-disk notice has arrived.
        connect(&disk, &QTimer::timeout, this, [&] {
            // Full after the first page, room again after the second once
            // the store has found the disk full (a page's links come in
            // one step, and the store writes them on a thread of its own).
            if (m_window->linkCount() >= 10 && m_window->linkCount() < 20)
                gleaner::testing::FaultVfs::diskFull() = true;
            if (m_window->linkCount() >= 20 && !freed && !m_messages.empty()) {
                freed = true;
                gleaner::testing::FaultVfs::diskFull() = false;
            }
        });
        disk.start(5);
        click("按钮_自动采集");
        QTRY_COMPARE_WITH_TIMEOUT(button->text(), QStringLiteral("一键采集"), 90000);
        disk.stop();
        gleaner::testing::FaultVfs::diskFull() = false;
        // The test is only meaningful if the disk was actually full and then freed during the run.
        QVERIFY(freed);
        const QStringList harvested = listed();
        QCOMPARE(harvested.size(), EngineWeb::kTotal);
        // Said once while full, and again when writing came back.
        QCOMPARE(m_messages.size(), std::size_t{2});
        QVERIFY(toQString(m_messages[0]).contains(QStringLiteral("采集记录无法写入")));
        // Every pending write must reach the disk before the restart.
        QVERIFY(m_window->store().writer().flush());

        restartProgram();
        clickRestore();
        QCOMPARE(listed(), harvested);
        // The test expects runs[1], the second of the ended runs returned, to be the earlier
        // google run.
        const std::vector<RunSummary> runs = m_window->store().reads().endedRuns(10);
        QVERIFY(runs.size() >= 2);
        QStringList before;
        for (const LinkRecord& r : m_window->store().reads().runList(runs[1].id))
            before << toQString(r.address);
        QCOMPARE(before, previous);
    }

    void stopMidRunThenCopyOpenAndClear()
    {
        searchOn(1);
        auto* button = control<QPushButton>("按钮_自动采集");
        // Stop as soon as the first page is in the list.
        QTimer stopper;
        // Every 20 ms: once page 1 is listed and the run is still going, the auto button is
        // clicked again, which stops the run, and the timer stops itself.
        connect(&stopper, &QTimer::timeout, this, [&] {
            if (m_window->linkCount() >= 10 && button->text() == QStringLiteral("停止采集")) {
                click("按钮_自动采集");
                stopper.stop();
            }
        });
        stopper.start(20);
        click("按钮_自动采集");
        QTRY_COMPARE_WITH_TIMEOUT(button->text(), QStringLiteral("一键采集"), 30000);
        // The step under way may still open one page and, after the program's
        // own 500 ms pause, collect it once; past that nothing more comes.
        QTest::qWait(1500);
        // Either page 1 alone, or page 2 as well when the step under way finished collecting it.
        const std::int32_t count = m_window->linkCount();
        QVERIFY(count == 10 || count == 20);
        QVERIFY(control<QPushButton>("按钮_采集")->isEnabled());

        auto* list = control<QListView>("列表框_采集网址");
        // The view's model is polled until its row count matches the window's count.
        QTRY_COMPARE(list->model()->rowCount(), count);
        list->setCurrentIndex(list->model()->index(1, 0));
        // 按钮1 copies the selected row, here Bing's second result, to the clipboard.
        click("按钮1");
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(EngineWeb::bingTarget(1)));

        // Waits until row 1 has been laid out, so its rectangle can be clicked.
        QTRY_VERIFY(list->visualRect(list->model()->index(1, 0)).isValid());
        const QRect row = list->visualRect(list->model()->index(1, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
        // A double click on the row opens its link in the browser, and that becomes the newest
        // request.
        QVERIFY(loads([&] { QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row.center()); }));
        QCOMPARE(lastRequest(), QStringLiteral("bing1.example/a/b"));

        // Clearing empties both the list and the count in 标签7.
        click("按钮3");
        QCOMPARE(m_window->linkCount(), 0);
        QCOMPARE(control<QLabel>("标签7")->text(), QStringLiteral("0"));
    }
};

// runOverImitation runs the test class over the imitation; its return value is the process exit
// code.
int main(int argc, char** argv) { return gleaner::testing::runOverImitation<EndToEndTest>(argc, argv, web); }

#include "e2e_test.moc"
