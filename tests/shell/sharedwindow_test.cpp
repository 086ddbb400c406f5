// The shared store's batches as 采集历史 shows them, against a private
// PostgreSQL server: the list with its numbers, a batch's progress per engine
// and per worker, the export by the file name's extension, and a store that
// is not there.

#include "common/dead_port.h"
#include "common/files.h"
#include "common/pg_cluster.h"

#include "harvest/exportformats.h"
#include "search/engines.h"
#include "shell/sharedbatchdialog.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

using namespace gleaner;
using gleaner::testing::PgCluster;
using namespace std::chrono_literals;

namespace {

PgCluster* cluster = nullptr;

QString cell(QTableWidget* t, int row, int column)
{
    const QTableWidgetItem* item = t->item(row, column);
    return item ? item->text() : QStringLiteral("<none>");
}

// A row's cells from `first` on.
QStringList cells(QTableWidget* t, int row, int first, int count)
{
    QStringList out;
    for (int c = first; c < first + count; ++c)
        out << cell(t, row, c);
    return out;
}

LinkRecord record(const Text& keyword, EngineIndex engine, int page, int rank)
{
    LinkRecord r("http://" + keyword + "-" + std::to_string(engine) + "-" + std::to_string(page) + "-" +
                 std::to_string(rank) + ".example/");
    r.keyword = keyword;
    r.engine = Text(engines::nameOf(engine));
    r.page = page;
    r.rank = rank;
    r.title = "t" + std::to_string(rank);
    r.pageLink = "http://link/" + std::to_string(rank);
    r.harvestedAt = "2026-12-12T16:40:05+08:00";
    return r;
}

} // namespace

class SharedWindowTest : public QObject {
    Q_OBJECT

    std::string m_uri;
    std::int64_t m_batch = 0;
    LinkRecords m_inOrder; // the batch's records in its order
    QTemporaryDir m_folder;

    std::unique_ptr<SharedBatchDialog> dialog(const std::string& connection, std::optional<std::string> path = {})
    {
        auto d = std::make_unique<SharedBatchDialog>(connection, [path](const std::string&) { return path; });
        d->show();
        return d;
    }
    // Until the dialog has every answer it asked for.
    static bool settled(SharedBatchDialog& d)
    {
        return QTest::qWaitFor([&] { return !d.busy(); }, 20000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(cluster->error().empty(), cluster->error().c_str());
        QVERIFY(m_folder.isValid());
        const std::string made = cluster->createDatabase("shared_window");
        QVERIFY2(made.empty(), made.c_str());
        m_uri = cluster->uri("shared_window");
        SharedStoreError error;
        std::optional<SharedStore> store = SharedStore::open(m_uri, error);
        QVERIFY2(store, error.message.c_str());
        // Keywords a, b by engines 0 and 4: pairs 0 a/0, 1 a/4, 2 b/0, 3 b/4.
        BatchSettings settings;
        settings.keywords = {"a", "b"};
        settings.engines = {0, 4};
        settings.pages = 3;
        settings.options = HarvestOptions{};
        const std::optional<std::int64_t> batch = store->defineBatch("窗口批量", settings, nullptr, error);
        QVERIFY2(batch, error.message.c_str());
        m_batch = *batch;
        const std::int64_t one = *store->registerWorker("机器一:11", error);
        const std::int64_t two = *store->registerWorker("machine-2:22", error);
        QCOMPARE(store->claimPair(m_batch, one, {}, 30s, error)->index, 0);
        QCOMPARE(store->claimPair(m_batch, two, {}, 30s, error)->index, 1);
        // Pages come in out of the batch's order; the export puts them in it.
        const auto page = [&](std::int64_t worker, int pair, const Text& keyword, EngineIndex engine, int n,
                              int links) {
            LinkRecords records;
            for (int rank = 1; rank <= links; ++rank)
                records.push_back(record(keyword, engine, n, rank));
            QVERIFY2(store->recordPage(m_batch, pair, worker, n, records, 30s, error), error.message.c_str());
        };
        page(two, 1, "a", 4, 1, 2);
        page(one, 0, "a", 0, 2, 1);
        page(one, 0, "a", 0, 1, 3);
        QVERIFY(store->endPair(m_batch, 0, one, PairState::Done, {}, error));
        QCOMPARE(store->claimPair(m_batch, one, {4}, 30s, error)->index, 2);
        page(one, 2, "b", 0, 1, 1);
        QVERIFY(store->endPair(m_batch, 2, one, PairState::Failed, "gone", error));
        for (const auto& [keyword, engine, n, links] :
             std::vector<std::tuple<Text, EngineIndex, int, int>>{{"a", 0, 1, 3}, {"a", 0, 2, 1}, {"a", 4, 1, 2},
                                                                  {"b", 0, 1, 1}})
            for (int rank = 1; rank <= links; ++rank)
                m_inOrder.push_back(record(keyword, engine, n, rank));
        // An empty batch made later: listed first.
        settings.keywords = {"z"};
        QVERIFY(store->defineBatch("empty", settings, nullptr, error));
    }

    void listsTheBatchesWithTheirProgress()
    {
        auto d = dialog(m_uri);
        QVERIFY(settled(*d));
        auto* batches = d->findChild<QTableWidget*>(QStringLiteral("表格_共享批量"));
        auto* engines = d->findChild<QTableWidget*>(QStringLiteral("表格_共享引擎"));
        auto* workers = d->findChild<QTableWidget*>(QStringLiteral("表格_共享工作者"));
        QVERIFY(batches && engines && workers);
        QVERIFY2(d->statusText().contains(QStringLiteral("2 个批量")), qPrintable(d->statusText()));
        QVERIFY(!d->statusText().contains(QString::fromLatin1(PgCluster::kPassword)));
        QCOMPARE(batches->rowCount(), 2);
        // Name, created, pairs, then waiting, collecting, verifying, done,
        // failed, stopped, blocked, and the records.
        QCOMPARE(cell(batches, 0, 0), QStringLiteral("empty"));
        QCOMPARE(cells(batches, 0, 2, 9), QStringList({"2", "2", "0", "0", "0", "0", "0", "0", "0"}));
        QCOMPARE(cell(batches, 1, 0), QStringLiteral("窗口批量"));
        QCOMPARE(cells(batches, 1, 2, 9), QStringList({"4", "1", "1", "0", "1", "1", "0", "0", "7"}));

        // The later batch is chosen first: its engine, and no workers.
        QCOMPARE(engines->rowCount(), 2);
        QCOMPARE(workers->rowCount(), 0);

        QSignalSpy shown(d.get(), &SharedBatchDialog::progressShown);
        batches->selectRow(1);
        QVERIFY(shown.wait(20000));
        QCOMPARE(engines->rowCount(), 2);
        // Engine, pairs, the states, pages done, links.
        QCOMPARE(cell(engines, 0, 0), QStringLiteral("Baidu"));
        QCOMPARE(cells(engines, 0, 1, 10), QStringList({"2", "0", "0", "0", "1", "1", "0", "0", "3", "5"}));
        QCOMPARE(cell(engines, 1, 0), QStringLiteral("google"));
        QCOMPARE(cells(engines, 1, 1, 10), QStringList({"2", "1", "1", "0", "0", "0", "0", "0", "1", "2"}));
        QCOMPARE(workers->rowCount(), 2);
        // Worker, holding, done, pages.
        QCOMPARE(cells(workers, 0, 0, 4), QStringList({"机器一:11", "0", "1", "3"}));
        QCOMPARE(cells(workers, 1, 0, 4), QStringList({"machine-2:22", "1", "0", "1"}));
        QVERIFY2(cell(workers, 1, 4).startsWith(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))) ||
                     cell(workers, 1, 4).startsWith(QDate::currentDate().addDays(-1).toString(QStringLiteral("yyyy-MM-dd"))),
                 qPrintable(cell(workers, 1, 4)));
    }

    void exportsInTheBatchsOrder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("format");
        QTest::newRow("csv") << "out.csv" << static_cast<int>(ExportFormat::Csv);
        QTest::newRow("jsonl") << "out.JSONL" << static_cast<int>(ExportFormat::JsonLines);
        QTest::newRow("text") << "out.txt" << static_cast<int>(ExportFormat::Text);
    }
    void exportsInTheBatchsOrder()
    {
        QFETCH(QString, name);
        QFETCH(int, format);
        const std::string path = (m_folder.path() + "/" + name).toStdString();
        auto d = dialog(m_uri, path);
        QVERIFY(settled(*d));
        d->findChild<QTableWidget*>(QStringLiteral("表格_共享批量"))->selectRow(1);
        QVERIFY(settled(*d));
        QSignalSpy ended(d.get(), &SharedBatchDialog::exportEnded);
        QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("按钮_共享导出")), Qt::LeftButton);
        QVERIFY(ended.wait(20000));
        QCOMPARE(ended.first().first().toBool(), true);
        QVERIFY2(d->statusText().contains(QStringLiteral("已导出 7 条记录")), qPrintable(d->statusText()));
        // Byte for byte what a local export of the same records writes.
        QCOMPARE(gleaner::testing::readFile(path), exportBytes(static_cast<ExportFormat>(format), m_inOrder));
    }

    // A file that cannot be written, and a store that fails half-way: the
    // dialog says so and what stood under the name is left as it was.
    void aFailedExportLeavesNoHalfFile()
    {
        const std::string kept = (m_folder.path() + "/kept.csv").toStdString();
        {
            std::ofstream(kept) << "what was there";
        }
        const std::string nowhere = (m_folder.path() + "/no/such/folder/out.csv").toStdString();
        struct Case {
            const char* what;
            std::string path;
            std::string breakIt, mendIt; // SQL run as the superuser before and after
        };
        const std::vector<Case> cases = {
            {"no folder", nowhere, "", ""},
            {"store fails", kept, "ALTER TABLE gleaner_records RENAME TO gleaner_records_away",
             "ALTER TABLE gleaner_records_away RENAME TO gleaner_records"},
        };
        const auto listing = [this] {
            std::set<std::string> names;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(m_folder.path().toStdString()))
                names.insert(entry.path().string());
            return names;
        };
        const std::set<std::string> before = listing();
        for (const Case& c : cases) {
            auto d = dialog(m_uri, c.path);
            QVERIFY(settled(*d));
            d->findChild<QTableWidget*>(QStringLiteral("表格_共享批量"))->selectRow(1);
            QVERIFY(settled(*d));
            if (!c.breakIt.empty())
                QVERIFY(cluster->superuser(c.breakIt, "shared_window").empty());
            QSignalSpy ended(d.get(), &SharedBatchDialog::exportEnded);
            QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("按钮_共享导出")), Qt::LeftButton);
            const bool answered = ended.wait(20000);
            if (!c.mendIt.empty())
                QVERIFY(cluster->superuser(c.mendIt, "shared_window").empty());
            QVERIFY2(answered, c.what);
            QCOMPARE(ended.first().first().toBool(), false);
            QVERIFY2(d->statusText().contains(QStringLiteral("导出失败")), qPrintable(d->statusText()));
            QVERIFY(!std::filesystem::exists(nowhere));
            QCOMPARE(gleaner::testing::readFile(kept), std::string("what was there"));
            // No temporary file is left beside it either.
            QCOMPARE(listing(), before);
        }
    }

    // No server there: the dialog answers at once that it is reading, then
    // says the store cannot be reached, naming where and never the password.
    void anUnreachableStoreIsToldWithoutThePassword()
    {
        const std::string port = std::to_string(gleaner::testing::deadPort());
        auto d = dialog("postgresql://gleaner_test:Zq9-secret@127.0.0.1:" + port + "/harvest");
        QVERIFY2(d->statusText().contains(QStringLiteral("正在读取")), qPrintable(d->statusText()));
        QVERIFY(settled(*d));
        const QString said = d->statusText();
        QVERIFY2(said.contains(QStringLiteral("无法连接共享库")), qPrintable(said));
        QVERIFY2(said.contains(QString::fromStdString("127.0.0.1:" + port + "/harvest")), qPrintable(said));
        QVERIFY2(!said.contains(QStringLiteral("Zq9-secret")), qPrintable(said));
        QCOMPARE(d->findChild<QTableWidget*>(QStringLiteral("表格_共享批量"))->rowCount(), 0);
        QVERIFY(!d->findChild<QPushButton*>(QStringLiteral("按钮_共享导出"))->isEnabled());
        // Closing it while it asks again holds nothing up, and its work
        // ends soon after: nothing of it outlives the dialog for long.
        QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("按钮_共享刷新")), Qt::LeftButton);
        QFuture<void> work = d->work();
        QVERIFY(!work.isFinished());
        d.reset();
        QTRY_VERIFY_WITH_TIMEOUT(work.isFinished(), 30000);
    }
};

int main(int argc, char** argv)
{
    PgCluster pg;
    cluster = &pg;
    QApplication app(argc, argv);
    SharedWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "sharedwindow_test.moc"
