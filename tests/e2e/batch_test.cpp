// Batches in the real window with the real browser engine, over the local
// imitation of the engines: keywords over several engines, verification in
// the middle, pauses, page limits, failures, stop and continue, a kill and a
// continuation in another process, keyword files, and the proxy setting.

#include "common/xlsx_reader.h"
#include "e2e/engine_web.h"
#include "e2e/imitation_main.h"

#include "harvest/linkresolution.h"
#include "support/literals.h"
#include "shell/application.h"
#include "workbench/batchsession.h"
#include "shell/batchwindow.h"
#include "shell/embeddedbrowser.h"
#include "shell/mainwindow.h"
#include "shell/messagebox.h"
#include "shell/proxypooledit.h"
#include "shell/summarydialog.h"
#include "session/qtext.h"
#include "workbench/usersettings.h"
#include "shell/verificationwindow.h"
#include "session/harvestsession.h"

#include <QApplication>
#include <QChartView>
#include <QValueAxis>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>

#include <map>
#include <memory>

#include <sys/stat.h>

using namespace gleaner;
using gleaner::testing::EngineWeb;
namespace so360 = gleaner::testing::so360;

namespace {
EngineWeb* web = nullptr;
}

class BatchEndToEndTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<MainWindow> m_window;
    std::vector<Text> m_messages;
    int m_tabOnVerification = -1;
    bool m_browserShownOnVerification = false;

    template <typename T = QWidget>
    T* control(const char* name)
    {
        T* found = m_window->findChild<T*>(QString::fromUtf8(name));
        if (!found)
            found = m_window->batchWindow().findChild<T*>(QString::fromUtf8(name));
        return found;
    }
    void click(const char* name) { QTest::mouseClick(control<QPushButton>(name), Qt::LeftButton); }

    void openProgram()
    {
        initProgramState();
        m_window = std::make_unique<MainWindow>(captionCipher());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        control<QCheckBox>("选择框_域名处理")->setChecked(false);
        control<QCheckBox>("选择框_新版页面")->setChecked(false);
    }
    void closeProgram()
    {
        m_window.reset();
        releaseProgramState();
    }

    // The batch window's settings: keywords, engines by index, pages, pauses.
    void setUp(const QString& keywords, std::initializer_list<int> engines, int pages, int pauseMin, int pauseMax)
    {
        BatchWindow& batch = m_window->batchWindow();
        batch.show();
        control<QPlainTextEdit>("编辑框_批量关键字")->setPlainText(keywords);
        const char* names[] = {"选择框_批量_Baidu", "选择框_批量_Bing", "选择框_批量_Soso", "选择框_批量_Sougou",
                               "选择框_批量_google"};
        for (int e = 0; e < 5; ++e)
            control<QCheckBox>(names[e])->setChecked(std::find(engines.begin(), engines.end(), e) != engines.end());
        control<QSpinBox>("编辑框_批量页数")->setValue(pages);
        control<QSpinBox>("编辑框_间隔最小")->setValue(pauseMin);
        control<QSpinBox>("编辑框_间隔最大")->setValue(pauseMax);
    }

    void waitForTheEnd(int timeoutMs = 120000)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->batch().runner().active(), timeoutMs);
        QCOMPARE(control<QPushButton>("按钮_批量开始")->text(), QStringLiteral("开始"));
    }

    // Continuing reads the store off the window's thread: the batch begins
    // when the read is back, and its end is waited for.
    void continueLastAndWaitForTheEnd()
    {
        QSignalSpy ended(&m_window->batch(), &BatchSession::ended);
        click("按钮_继续上次批量");
        QVERIFY(ended.wait(120000));
        waitForTheEnd();
    }

    QStringList queueColumn(int column)
    {
        auto* view = control<QTableView>("表格_批量队列");
        QStringList out;
        for (int row = 0; row < view->model()->rowCount(); ++row)
            out << view->model()->index(row, column).data().toString();
        return out;
    }

    QStringList listed()
    {
        QStringList out;
        for (std::int32_t i = 0; i < m_window->linkCount(); ++i)
            out << toQString(m_window->linkText(i));
        return out;
    }

    // The list a whole batch of these keywords over Bing gives, 20 results each.
    static QStringList bingList(const QStringList& keywords)
    {
        QStringList out;
        for (int k = 0; k < keywords.size(); ++k)
            for (int r = 0; r < 20; ++r)
                out << QString::fromStdString(EngineWeb::bingTarget(r));
        return out;
    }

    // The result pages asked for since request `from`, with when they were asked.
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> resultRequests(std::size_t from)
    {
        const auto all = web->server().requests();
        const auto times = web->server().requestTimes();
        std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> out;
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].find("/search?") != std::string::npos || all[i].find("/web?") != std::string::npos)
                out.emplace_back(all[i], times[i]);
        return out;
    }

private slots:
    void initTestCase()
    {
        setMessageHandler([this](const Text& text, bool) { m_messages.push_back(text); });
    }

    // Each test has a data folder of its own: its store and its batches.
    void init()
    {
        m_messages.clear();
        web->reset();
        web->total = 20;
        m_data = std::make_unique<QTemporaryDir>();
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_data->path() + QStringLiteral("/data")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_data->path() + QStringLiteral("/config")));
        openProgram();
    }

    void cleanup()
    {
        setMessageHandler([this](const Text& text, bool) { m_messages.push_back(text); });
        closeProgram();
        web->reset();
    }

    void threeKeywordsTwoEnginesThroughAVerificationPage()
    {
        web->captchaPage = 2; // Sougou's page 2 asks until its form is sent
        setMessageHandler([this](const Text& text, bool) {
            m_messages.push_back(text);
            QTimer::singleShot(300, m_window.get(), [this] {
                m_window->browser()->page()->runJavaScript(QStringLiteral("document.forms[0].submit()"));
            });
        });
        QSignalSpy verifications(&m_window->batch(), &BatchSession::verification);
        setUp(QStringLiteral("alpha\nbeta\ngamma"), {1, 3}, 0, 0, 0);
        // One engine after another, in the window's own browser, started
        // from the settings page, which hides the browser.
        control<QCheckBox>("选择框_逐个引擎")->setChecked(true);
        auto* tabs = control<TabControl>("高级选择夹1");
        tabs->setCurrentIndex(1);
        connect(&m_window->batch(), &BatchSession::verification, this, [this, tabs] {
            m_tabOnVerification = tabs->currentIndex();
            m_browserShownOnVerification = m_window->browser()->isVisible();
        });
        click("按钮_批量开始");
        QVERIFY(!control<QPushButton>("超级按钮_搜索")->isEnabled());
        QVERIFY(!control<QPushButton>("按钮_自动采集")->isEnabled());
        waitForTheEnd(240000);
        QVERIFY(web->captchaSolved);
        QCOMPARE(verifications.size(), 1);
        QCOMPARE(m_messages.size(), std::size_t{1}); // the captcha notice, once
        // The page to answer was brought to the front.
        QCOMPARE(m_tabOnVerification, 0);
        QVERIFY(m_browserShownOnVerification);

        QCOMPARE(queueColumn(0), (QStringList{"alpha", "alpha", "beta", "beta", "gamma", "gamma"}));
        QCOMPARE(queueColumn(1), (QStringList{"Bing", "Sougou", "Bing", "Sougou", "Bing", "Sougou"}));
        QCOMPARE(queueColumn(2), QStringList(6, QStringLiteral("完成")));
        QCOMPARE(queueColumn(3), QStringList(6, QStringLiteral("2")));
        QCOMPARE(queueColumn(4), QStringList(6, QStringLiteral("20")));

        const LinkRecords& records = m_window->linkRecords();
        QCOMPARE(records.size(), std::size_t{120});
        const QStringList keywords = {"alpha", "beta", "gamma"};
        for (std::size_t i = 0; i < records.size(); ++i) {
            const LinkRecord& r = records[i];
            const int pair = static_cast<int>(i / 20);
            const int result = static_cast<int>(i % 20);
            const bool bing = pair % 2 == 0;
            QCOMPARE(toQString(r.keyword), keywords[pair / 2]);
            QCOMPARE(toQString(r.engine), bing ? QStringLiteral("Bing") : QStringLiteral("Sougou"));
            QCOMPARE(r.page, result / 10 + 1);
            QCOMPARE(r.rank, result % 10 + 1);
            QCOMPARE(toQString(r.address), QString::fromStdString(bing ? EngineWeb::bingTarget(result)
                                                                      : EngineWeb::sougouTarget(result)));
        }
        QVERIFY(web->server().saw("cn.bing.com/search?q=gamma&first=11&FORM=PORE&count=10"));
        QVERIFY(control<QPushButton>("超级按钮_搜索")->isEnabled());
        QVERIFY(control<QPushButton>("按钮_自动采集")->isEnabled());
    }

    // Engines side by side: Sougou's verification page opens in a window of
    // its own while Bing goes on; answered there, Sougou goes on too, and
    // the window lets go of the page.
    void aVerificationWindowForTheEngineThatAsks()
    {
        web->captchaPage = 2;
        QSignalSpy verifications(&m_window->batch(), &BatchSession::verification);
        setUp(QStringLiteral("alpha\nbeta"), {1, 3}, 0, 0, 0);
        QVERIFY(!control<QCheckBox>("选择框_逐个引擎")->isChecked());
        click("按钮_批量开始");
        QVERIFY(verifications.wait(60000));
        auto* dialog = m_window->findChild<VerificationWindow*>(QStringLiteral("窗口_验证"));
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->windowTitle().contains(QStringLiteral("alpha")));
        QVERIFY(dialog->windowTitle().contains(QStringLiteral("Sougou")));
        QVERIFY(control<QLabel>("标签_引擎状态")->text().contains(QStringLiteral("Sougou 等待验证")));
        // Bing goes on meanwhile, to its second keyword's last page.
        QTRY_VERIFY_WITH_TIMEOUT(web->server().saw("cn.bing.com/search?q=beta&first=11&FORM=PORE&count=10"), 60000);
        QVERIFY(!web->captchaSolved);
        auto* view = dialog->findChild<QWebEngineView*>(QStringLiteral("浏览器_验证"));
        QVERIFY(view && view->page() == m_window->batch().sessionOf(3).page().webPage());
        view->page()->runJavaScript(QStringLiteral("document.forms[0].submit()"));
        waitForTheEnd();
        QVERIFY(web->captchaSolved);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(verifications.size(), 1);
        QCOMPARE(queueColumn(2), QStringList(4, QStringLiteral("完成")));
        QCOMPARE(m_window->linkCount(), 80);
    }

    // Blank and repeated keywords are dropped; a page limit ends each pair;
    // before each result page after the first the pause is waited out.
    void keywordsTrimmedPausesHonouredAndAPageLimit()
    {
        web->total = 40;
        setUp(QStringLiteral("  alpha \n\n\nalpha\n beta"), {1}, 2, 1, 1);
        const std::size_t before = web->server().requests().size();
        click("按钮_批量开始");
        waitForTheEnd();
        QCOMPARE(queueColumn(0), (QStringList{"alpha", "beta"}));
        QCOMPARE(queueColumn(3), (QStringList{"2", "2"}));
        QCOMPARE(m_window->linkCount(), 40);
        const auto requests = resultRequests(before);
        QCOMPARE(requests.size(), std::size_t{4});
        QVERIFY(requests[0].first.find("q=alpha&first=1&") != std::string::npos);
        QVERIFY(requests[2].first.find("q=beta&first=1&") != std::string::npos);
        const auto gap = [&](std::size_t i) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(requests[i].second - requests[i - 1].second)
                .count();
        };
        QVERIFY2(gap(1) >= 1500, qPrintable(QString::number(gap(1)))); // the run's 500 ms and the pause
        QVERIFY2(gap(2) >= 1000, qPrintable(QString::number(gap(2)))); // the pause before the next search
        QVERIFY2(gap(3) >= 1500, qPrintable(QString::number(gap(3))));
    }

    void aFailingPairIsMarkedAndTheBatchGoesOn()
    {
        {
            std::lock_guard lock(web->emptyMutex);
            web->emptyKeyword = "alpha";
        }
        setUp(QStringLiteral("alpha\nbeta"), {1}, 0, 0, 0);
        click("按钮_批量开始");
        waitForTheEnd();
        QCOMPARE(queueColumn(2), (QStringList{"失败", "完成"}));
        auto* view = control<QTableView>("表格_批量队列");
        QCOMPARE(view->model()->index(0, 2).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("第一页既没有结果链接也不是验证页面"));
        QCOMPARE(listed(), bingList({"beta"}));
    }

    // A batch started in the window keeps the window's domain lists, and
    // once it has ended its summary counts what it took, keyword by keyword.
    void anEndedBatchIsSummedUpWithTheWindowsFilters()
    {
        control<QPlainTextEdit>("排除域名")->setPlainText(QStringLiteral("bing0.example"));
        setUp(QStringLiteral("alpha\nbeta"), {1}, 0, 0, 0);
        QVERIFY(!control<QPushButton>("按钮_批量汇总")->isEnabled());
        click("按钮_批量开始");
        // What the batch began with is its own: a list changed meanwhile is not.
        control<QPlainTextEdit>("排除域名")->clear();
        waitForTheEnd();
        QCOMPARE(m_window->linkCount(), 38);
        QVERIFY(!listed().contains(QString::fromStdString(EngineWeb::bingTarget(0))));
        // The summary opens by itself at the end, and again on demand.
        QTRY_VERIFY_WITH_TIMEOUT(m_window->batchWindow().findChild<SummaryDialog*>() != nullptr, 15000);
        QCOMPARE(m_window->batchWindow().findChildren<SummaryDialog*>().size(), 1);
        QVERIFY(control<QPushButton>("按钮_批量汇总")->isEnabled());
        click("按钮_批量汇总");
        QTRY_COMPARE_WITH_TIMEOUT(m_window->batchWindow().findChildren<SummaryDialog*>().size(), 2, 15000);
        const RunReport& report = m_window->batchWindow().findChild<SummaryDialog*>()->report();
        QCOMPARE(report.links, 38);
        QCOMPARE(report.keywords.size(), std::size_t{2});
        QCOMPARE(report.keywords[0].count, 19);
        QCOMPARE(report.engines.size(), std::size_t{1});
        QCOMPARE(toQString(report.engines[0].name), QStringLiteral("Bing"));
        QCOMPARE(report.pages, 4);

        // 采集历史 lists the batch once, as a batch; its run, which only
        // harvested for it, has no row of its own.
        click("按钮_采集历史");
        QTRY_VERIFY_WITH_TIMEOUT(m_window->findChild<QTableWidget*>(QStringLiteral("表格_采集历史")) != nullptr, 15000);
        auto* table = m_window->findChild<QTableWidget*>(QStringLiteral("表格_采集历史"));
        QCOMPARE(table->rowCount(), 1);
        QCOMPARE(table->item(0, 1)->text(), QStringLiteral("批量: 2 个关键字"));
        QCOMPARE(table->item(0, 2)->text(), QStringLiteral("Bing"));
        QCOMPARE(table->item(0, 3)->text(), QStringLiteral("38"));
        QCOMPARE(table->item(0, 4)->text(), QStringLiteral("完成"));
    }

    // Esc in the middle of a batch asks once before it ends the batch with
    // the window; answered no, nothing changes; answered yes, the batch is
    // stopped, kept to be continued, and the window closes.
    void escapeDuringABatchAsksOnceFirst()
    {
        std::vector<Text> asked;
        bool answer = false;
        setQuestionHandler([&](const Text& text) {
            asked.push_back(text);
            return answer;
        });
        setUp(QStringLiteral("alpha\nbeta\ngamma"), {1}, 0, 3, 3);
        click("按钮_批量开始");
        QTRY_VERIFY_WITH_TIMEOUT(m_window->linkCount() >= 10, 60000);
        QVERIFY(m_window->batch().runner().active());
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        QCOMPARE(asked.size(), std::size_t{1});
        QVERIFY(toQString(asked[0]).contains(QStringLiteral("批量")));
        QVERIFY(m_window->isVisible());
        QVERIFY(m_window->batch().runner().active());
        answer = true;
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        QCOMPARE(asked.size(), std::size_t{2});
        QTRY_VERIFY(!m_window->isVisible());
        QVERIFY(!m_window->batch().runner().active());
        QVERIFY(m_window->batch().runner().unfinished());
        setQuestionHandler(nullptr);
        // With no batch under way, Esc closes without a question.
        closeProgram();
        openProgram();
        setQuestionHandler([&](const Text& text) {
            asked.push_back(text);
            return false;
        });
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!m_window->isVisible());
        QCOMPARE(asked.size(), std::size_t{2});
        setQuestionHandler(nullptr);
    }

    // Watched domains: kept with the batch and remembered, told in its
    // summary (a row each, a chart with the first place at the top), then
    // against the batch before them once the results have moved; and the
    // window's export as a workbook holds them.
    void watchedDomainsInTheSummaryAndTheWorkbook()
    {
        const QString watched = QStringLiteral("bing12.example\nnowhere.example");
        setUp(QStringLiteral("alpha"), {1}, 0, 0, 0);
        control<QPlainTextEdit>("编辑框_关注域名")->setPlainText(watched);
        click("按钮_批量开始");
        waitForTheEnd();
        QCOMPARE(toQString(m_window->batch().runner().settings().watch), watched);
        QTRY_VERIFY_WITH_TIMEOUT(m_window->batchWindow().findChild<SummaryDialog*>() != nullptr, 15000);
        auto* summary = m_window->batchWindow().findChild<SummaryDialog*>();
        QVERIFY(summary->report().positions.has_value());
        const PositionReport& first = *summary->report().positions;
        QCOMPARE(first.rows.size(), std::size_t{2});
        QCOMPARE(first.rows[0].position, std::optional<std::int32_t>(13));
        QCOMPARE(first.rows[0].movement, Movement::New);
        QVERIFY(!first.rows[1].position);
        auto* table = summary->findChild<QTableView*>(QStringLiteral("表格_排名"));
        QVERIFY(table);
        QCOMPARE(table->model()->rowCount(), 2);
        QCOMPARE(table->model()->index(0, 2).data().toString(), QStringLiteral("bing12.example"));
        QCOMPARE(table->model()->index(0, 3).data().toInt(), 13);
        QCOMPARE(table->model()->index(0, 6).data().toString(), QStringLiteral("新"));
        auto* chart = summary->findChild<QChartView*>(QStringLiteral("图表_排名"));
        QVERIFY(chart);
        const auto places = chart->chart()->axes(Qt::Vertical);
        QCOMPARE(places.size(), 1);
        QVERIFY(static_cast<QValueAxis*>(places[0])->isReverse());
        summary->close();
        delete summary;

        // The results move up one place.
        web->shift = 1;
        click("按钮_批量开始");
        waitForTheEnd();
        QTRY_VERIFY_WITH_TIMEOUT(m_window->batchWindow().findChild<SummaryDialog*>() != nullptr, 15000);
        summary = m_window->batchWindow().findChild<SummaryDialog*>();
        QVERIFY(summary->report().positions.has_value());
        const PositionReport& second = *summary->report().positions;
        QCOMPARE(second.rows[0].position, std::optional<std::int32_t>(12));
        QCOMPARE(second.rows[0].previous, std::optional<std::int32_t>(13));
        QCOMPARE(second.rows[0].change, 1);
        QCOMPARE(second.counts.improved, 1);
        QCOMPARE(second.history[0].points.size(), std::size_t{2});
        QCOMPARE(summary->findChild<QTableView*>(QStringLiteral("表格_排名"))->model()->index(0, 6).data().toString(),
                 QStringLiteral("↑1"));

        // The window's export as a workbook: the records, and the positions
        // of the domains it watches.
        const QString path = m_data->filePath(QStringLiteral("links.xlsx"));
        m_window->setSaveDialogHandler(
            [&](const QString&, const QString&) -> std::optional<std::string> { return QFile::encodeName(path).toStdString(); });
        click("按钮2");
        QVERIFY2(control<QLabel>("透明标签1")->text().startsWith(QStringLiteral("已导出 40 个链接")),
                 qPrintable(control<QLabel>("透明标签1")->text()));
        const gleaner::testing::XlsxFile book(QFile::encodeName(path).toStdString());
        QVERIFY(book.ok());
        QCOMPARE(book.sheetNames(), (std::vector<std::string>{"记录", "域名", "排名"}));
        QCOMPARE(book.sheet("记录").lastRow, 40);
        QCOMPARE(book.sheet("排名").text(1, 2), std::string("bing12.example"));
        QCOMPARE(book.sheet("排名").text(1, 3), std::string("12"));
        QCOMPARE(book.sheet("排名").text(1, 5), std::string("13"));

        // Remembered from one start to the next.
        closeProgram();
        openProgram();
        QCOMPARE(control<QPlainTextEdit>("编辑框_关注域名")->toPlainText(), watched);
        QCOMPARE(toQString(m_window->batchWindow().settingsFromControls().watch), watched);
    }

    void stopThenContinue()
    {
        setUp(QStringLiteral("alpha\nbeta"), {1}, 0, 0, 0);
        QTimer stopper;
        connect(&stopper, &QTimer::timeout, this, [&] {
            if (m_window->linkCount() >= 10 && m_window->batch().runner().active()) {
                click("按钮_批量停止");
                stopper.stop();
            }
        });
        stopper.start(10);
        click("按钮_批量开始");
        waitForTheEnd();
        QCOMPARE(queueColumn(2), (QStringList{"已停止", "已停止"}));
        QVERIFY(control<QPushButton>("按钮_继续上次批量")->isEnabled());
        QTest::qWait(1500); // a page turn under way when it stopped may still load
        continueLastAndWaitForTheEnd();
        QCOMPARE(queueColumn(2), (QStringList{"完成", "完成"}));
        QCOMPARE(listed(), bingList({"alpha", "beta"}));
        QVERIFY(!control<QPushButton>("按钮_继续上次批量")->isEnabled());
    }

    // Another process runs a batch and is killed in its middle; this one
    // continues it and ends with the list an uninterrupted batch gives,
    // with the batch's own options whatever this window's are.
    void killedInTheMiddleThenContinuedElsewhere()
    {
        QProcess child;
        child.setStandardErrorFile(QProcess::nullDevice());
        child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/batch_child"),
                    {QString::number(web->server().port()), QStringLiteral("alpha,beta,gamma")});
        QVERIFY(child.waitForStarted(10000));
        int links = 0;
        QElapsedTimer clock;
        clock.start();
        while (links < 25 && clock.elapsed() < 120000 && child.state() == QProcess::Running) {
            child.waitForReadyRead(100);
            while (child.canReadLine())
                links += child.readLine().startsWith("LINK ");
        }
        QVERIFY2(links >= 25, "the child harvested too little");
        child.kill();
        QVERIFY(child.waitForFinished(10000));

        closeProgram();
        openProgram();
        control<QCheckBox>("选择框_域名处理")->setChecked(true);
        control<QCheckBox>("选择框_去重复")->setChecked(true);
        m_window->batchWindow().show();
        // The window asks the store off its own thread when it opens.
        QTRY_VERIFY_WITH_TIMEOUT(control<QPushButton>("按钮_继续上次批量")->isEnabled(), 10000);
        continueLastAndWaitForTheEnd();
        QCOMPARE(queueColumn(2), QStringList(3, QStringLiteral("完成")));
        QCOMPARE(listed(), bingList({"alpha", "beta", "gamma"}));
        QCOMPARE(toQString(control<QPlainTextEdit>("编辑框_批量关键字")->toPlainText().toStdString()),
                 QStringLiteral("alpha\nbeta\ngamma"));
    }

    void keywordFilesAndRememberedSettings()
    {
        QTemporaryDir dir;
        const QString utf8 = dir.filePath(QStringLiteral("utf8.txt"));
        const QString gb = dir.filePath(QStringLiteral("gb.txt"));
        QFile a(utf8);
        QVERIFY(a.open(QIODevice::WriteOnly));
        a.write("\xEF\xBB\xBF" "中文\r\nalpha\r\n\r\n");
        a.close();
        QFile b(gb);
        QVERIFY(b.open(QIODevice::WriteOnly));
        b.write("\xB9\xD8\xBC\xFC\xD7\xD6\n\xD6\xD0\xCE\xC4\n"); // 关键字, 中文 in GB18030
        b.close();
        setUp(QString(), {0, 4}, 7, 2, 9);
        BatchWindow& batch = m_window->batchWindow();
        QVERIFY(batch.importKeywords(utf8));
        QVERIFY(batch.importKeywords(gb));
        QCOMPARE(control<QPlainTextEdit>("编辑框_批量关键字")->toPlainText(), QStringLiteral("中文\nalpha\n关键字"));
        QVERIFY(!batch.importKeywords(dir.filePath(QStringLiteral("missing.txt"))));
        QCOMPARE(m_messages.size(), std::size_t{1});
        QVERIFY(toQString(m_messages[0]).contains(QStringLiteral("missing.txt")));
        // A named pipe nobody writes to is refused at once, and a line that is
        // no text is named; the list stays as it was.
        const QString pipe = dir.filePath(QStringLiteral("pipe"));
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        QVERIFY(!batch.importKeywords(pipe));
        QCOMPARE(m_messages.size(), std::size_t{2});
        QVERIFY(toQString(m_messages[1]).contains(QStringLiteral("not a regular file")));
        const QString nul = dir.filePath(QStringLiteral("nul.txt"));
        QFile c(nul);
        QVERIFY(c.open(QIODevice::WriteOnly));
        c.write(QByteArray("one\ntw\0o\n", 9));
        c.close();
        QVERIFY(!batch.importKeywords(nul));
        QCOMPARE(m_messages.size(), std::size_t{3});
        QVERIFY(toQString(m_messages[2]).contains(QStringLiteral("line 2")));
        QCOMPARE(control<QPlainTextEdit>("编辑框_批量关键字")->toPlainText(), QStringLiteral("中文\nalpha\n关键字"));

        closeProgram();
        openProgram();
        const BatchSettings remembered = m_window->batchWindow().settingsFromControls();
        QCOMPARE(remembered.keywords.size(), std::size_t{3});
        QCOMPARE(remembered.engines, (std::vector<EngineIndex>{0, 4}));
        QCOMPARE(remembered.pages, 7);
        QCOMPARE(remembered.pauseMinSeconds, 2);
        QCOMPARE(remembered.pauseMaxSeconds, 9);
    }

    // The batch window's proxy pool: a password shown as *** but run as
    // given, remembered, and a line that is no proxy refusing the start
    // with its number.
    void aProxyPoolIsMaskedRememberedAndCheckedAtTheStart()
    {
        setUp(QStringLiteral("alpha"), {1}, 1, 0, 0);
        auto* pool = m_window->batchWindow().findChild<ProxyPoolEdit*>();
        QVERIFY(pool);
        const QString lines = QStringLiteral("# the pool\nhttp://gleaner:s3cret@127.0.0.1:3128\nsocks5://127.0.0.1:1080");
        pool->setLines(lines);
        auto* shown = control<QPlainTextEdit>("编辑框_代理池");
        QVERIFY(!shown->toPlainText().contains(QStringLiteral("s3cret")));
        QVERIFY(shown->toPlainText().contains(QStringLiteral("http://gleaner:***@127.0.0.1:3128")));
        QCOMPARE(pool->lines(), lines);

        shown->appendPlainText(QStringLiteral("ftp://127.0.0.1:21"));
        click("按钮_批量开始");
        QCOMPARE(m_messages.size(), std::size_t{1});
        QVERIFY2(toQString(m_messages[0]).contains(QStringLiteral("第 4 行")), qPrintable(toQString(m_messages[0])));
        QVERIFY(!m_window->batch().runner().active());
        QVERIFY(m_window->batch().poolProxies().empty());

        closeProgram();
        openProgram();
        m_window->batchWindow().show();
        QVERIFY(!control<QPlainTextEdit>("编辑框_代理池")->toPlainText().contains(QStringLiteral("s3cret")));
        QCOMPARE(m_window->batchWindow().findChild<ProxyPoolEdit*>()->lines(),
                 lines + QStringLiteral("\nftp://127.0.0.1:21"));
    }

    // A pool in the window: the address where Sougou asks for verification
    // shows that page in its lane's own window while another address takes
    // the page on; answered there, its rest ends at once, long before its
    // retry, and the window goes. The window's table holds each address's
    // figures.
    void aPoolAddresssVerificationPageIsAnsweredInItsLanesWindow()
    {
        EngineWeb blocked;
        blocked.captchaPage = 1;
        QVERIFY(blocked.start() > 0);
        m_window->batch().setLaneProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/gleaner"));
        setUp(QStringLiteral("alpha\nbeta\ngamma"), {1, 3}, 1, 1, 1);
        control<QSpinBox>("编辑框_验证重试间隔")->setValue(3600);
        m_window->batchWindow().findChild<ProxyPoolEdit*>()->setLines(
            QStringLiteral("http://127.0.0.1:%1\nhttp://127.0.0.1:%2").arg(blocked.server().port()).arg(web->server().port()));
        QSignalSpy resting(&m_window->batch(), &BatchSession::addressResting);
        QSignalSpy over(&m_window->batch(), &BatchSession::addressRestOver);
        click("按钮_批量开始");
        QVERIFY(resting.wait(120000));
        QCOMPARE(resting[0][0].toInt(), 0);
        QCOMPARE(resting[0][1].toInt(), 3);
        QCOMPARE(resting[0][3].toInt(), 0);
        HarvestSession* lane = m_window->batch().sessionOfAddress(0, 3);
        QVERIFY(lane);
        QTRY_VERIFY_WITH_TIMEOUT(lane->page().shownApart(), 30000);
        QVERIFY(over.isEmpty());

        // Answered as a person would: the page's form sent from that window.
        const QByteArray asked = QByteArray::fromStdString(lane->page().currentAddress());
        QVERIFY2(asked.contains("www.sogou.com/web?"), asked.constData());
        lane->page().navigate("http://www.sogou.com/antispider?code=1&from=" + asked.toPercentEncoding().toStdString());
        QTRY_VERIFY_WITH_TIMEOUT(!over.isEmpty(), 30000);
        QCOMPARE(over[0][0].toInt(), 0);
        QCOMPARE(over[0][1].toInt(), 3);
        QVERIFY(over[0][2].toBool());
        QTRY_VERIFY_WITH_TIMEOUT(!lane->page().shownApart(), 30000);
        waitForTheEnd();

        QCOMPARE(queueColumn(2), QStringList(6, QStringLiteral("完成")));
        QCOMPARE(m_window->linkRecords().size(), std::size_t{60});
        auto* table = control<QTableWidget>("表格_代理");
        QVERIFY(table && table->isVisible());
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("127.0.0.1:%1").arg(blocked.server().port()));
        QCOMPARE(table->item(0, 3)->text(), QStringLiteral("1"));
        QCOMPARE(table->item(0, 1)->text().toInt() + table->item(1, 1)->text().toInt(), 6);
        QCOMPARE(table->item(0, 2)->text().toInt() + table->item(1, 2)->text().toInt(), 60);
        blocked.server().stop();
        // The pool is remembered: the suites after run without one.
        m_window->batchWindow().findChild<ProxyPoolEdit*>()->setLines(QString());
    }

    // 360 Search, an engine defined as data: the engine list and the batch
    // window offer it as 360搜索 after the documented five; a batch of two
    // keywords over two pages takes each target from the anchor where it
    // carries one and from the redirector where it does not, and its queue
    // and records say 360.
    void a360BatchOfTwoKeywordsOverTwoPages()
    {
        auto* engineList = control<QComboBox>("组合框_引擎");
        QCOMPARE(engineList->itemText(4), QStringLiteral("google"));
        QCOMPARE(engineList->itemText(5), QStringLiteral("360搜索"));
        auto* box = control<QCheckBox>("选择框_批量_360");
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("360搜索"));
        setUp(QStringLiteral("alpha\nbeta"), {}, 2, 0, 0);
        box->setChecked(true);
        click("按钮_批量开始");
        waitForTheEnd();
        QCOMPARE(queueColumn(1), (QStringList{"360", "360"}));
        QCOMPARE(queueColumn(2), QStringList(2, QStringLiteral("完成")));
        QCOMPARE(queueColumn(4), (QStringList{"20", "20"}));
        const LinkRecords& records = m_window->linkRecords();
        QCOMPARE(records.size(), std::size_t{40});
        for (std::size_t i = 0; i < records.size(); ++i) {
            const int result = static_cast<int>(i % 20);
            QCOMPARE(toQString(records[i].keyword), i < 20 ? QStringLiteral("alpha") : QStringLiteral("beta"));
            QCOMPARE(toQString(records[i].engine), QStringLiteral("360"));
            QCOMPARE(records[i].page, result / 10 + 1);
            QCOMPARE(toQString(records[i].address), QString::fromStdString(so360::target(result)));
        }
        QCOMPARE(web->so360Redirects.load(), 20);
    }

    // Baidu and 360 side by side, each in a session of its own.
    void baiduAnd360SideBySide()
    {
        setUp(QStringLiteral("alpha\nbeta"), {0}, 2, 0, 0);
        control<QCheckBox>("选择框_批量_360")->setChecked(true);
        QVERIFY(!control<QCheckBox>("选择框_逐个引擎")->isChecked());
        click("按钮_批量开始");
        waitForTheEnd();
        QCOMPARE(queueColumn(0), (QStringList{"alpha", "alpha", "beta", "beta"}));
        QCOMPARE(queueColumn(1), (QStringList{"Baidu", "360", "Baidu", "360"}));
        QCOMPARE(queueColumn(2), QStringList(4, QStringLiteral("完成")));
        // The list shows them as they came; each pair's links are all there.
        std::map<std::pair<QString, QString>, QStringList> byPair;
        for (const LinkRecord& r : m_window->linkRecords())
            byPair[{toQString(r.keyword), toQString(r.engine)}] << toQString(r.address);
        QCOMPARE(byPair.size(), std::size_t{4});
        for (const QString keyword : {QStringLiteral("alpha"), QStringLiteral("beta")}) {
            QStringList baidu, so;
            for (int r = 0; r < 20; ++r) {
                baidu << QString::fromStdString(EngineWeb::baiduTarget(r));
                so << QString::fromStdString(so360::target(r));
            }
            QCOMPARE(byPair[std::make_pair(keyword, QStringLiteral("Baidu"))], baidu);
            QCOMPARE(byPair[std::make_pair(keyword, QStringLiteral("360"))], so);
        }
    }

    void aMalformedProxyIsRefused()
    {
        auto* proxy = control<QLineEdit>("编辑框_代理");
        proxy->setText(QStringLiteral("htp://127.0.0.1:8080"));
        emit proxy->editingFinished();
        QCOMPARE(m_messages.size(), std::size_t{1});
        QVERIFY(toQString(m_messages[0]).contains(QStringLiteral("htp://127.0.0.1:8080")));
        QCOMPARE(UserSettings::proxy(), QString());
        QCOMPARE(proxy->text(), QString());

        proxy->setText(QStringLiteral("socks5://127.0.0.1:1080"));
        emit proxy->editingFinished();
        QCOMPARE(m_messages.size(), std::size_t{1});
        QCOMPARE(UserSettings::proxy(), QStringLiteral("socks5://127.0.0.1:1080"));
        closeProgram();
        openProgram();
        QCOMPARE(control<QLineEdit>("编辑框_代理")->text(), QStringLiteral("socks5://127.0.0.1:1080"));
    }
};

int main(int argc, char** argv) { return gleaner::testing::runOverImitation<BatchEndToEndTest>(argc, argv, web); }

#include "batch_test.moc"
