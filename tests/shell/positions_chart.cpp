// Draws the summary's position-over-time chart of a made-up history to a
// picture, offscreen: for the README (scripts/positions-chart.sh). The
// history is eight runs of three searches written into a store of its own,
// a run a day, as the writer keeps them; the positions are read back from
// it as the program reads them.

#include "positions/positionrows.h"
#include "positions/positions.h"
#include "shell/summarydialog.h"
#include "store/harveststore.h"
#include "store/sqlite.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QFile>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <unistd.h>

using namespace gleaner;
namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: positions_chart OUT.png [POSITIONS.csv]\n");
        return 2;
    }
    QApplication app(argc, argv);
    const fs::path folder = fs::temp_directory_path() / ("gleaner-positions-chart-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    std::string path;
    {
        HarvestStore store(folder.string());
        store.writer().recordAppend(LinkRecord("http://first.example/"));
        store.writer().flush();
        path = store.path();
    }
    // Where www.che168.com stood in each run, for each search; 0: not found.
    struct Search {
        const char* keyword;
        const char* engine;
        int places[8];
    };
    const Search searches[] = {
        {"二手车", "Baidu", {14, 12, 9, 11, 0, 6, 4, 3}},
        {"二手车", "Bing", {7, 7, 6, 8, 8, 5, 5, 6}},
        {"二手车报价", "Baidu", {0, 0, 18, 15, 13, 13, 9, 8}},
    };
    sqlite::Error error;
    std::optional<sqlite::Database> db = sqlite::Database::open(path, false, error);
    db->exec("BEGIN", error);
    const std::int64_t day0 = 1'796'400'000'000; // 2026-12-06
    for (int run = 0; run < 8; ++run) {
        const std::int64_t at = day0 + std::int64_t{run} * 86'400'000 + 9 * 3'600'000;
        auto add = db->prepare("INSERT INTO runs(started_ms, ended_ms, last_write_ms, program_version, pid, "
                               "process_tag, origin) VALUES (?1, ?1, ?1, '1.0.0', 1, 'chart', 'command')",
                               error);
        add->bind(1, at);
        add->step();
        const std::int64_t id = db->lastInsertId();
        std::int64_t seq = 1;
        for (const Search& s : searches) {
            const int place = s.places[run];
            // Two pages of ten: the domain where the list says, other sites around it.
            for (int page = 1; page <= 2; ++page) {
                for (int rank = 1; rank <= 10; ++rank) {
                    const int n = (page - 1) * 10 + rank;
                    const std::string host = n == place ? "www.che168.com" : "site" + std::to_string(n) + ".example";
                    auto entry = db->prepare("INSERT INTO entries(run_id, seq, cleared, keyword, engine, page, rank, "
                                             "address, harvested_at) VALUES (?, ?, 0, ?, ?, ?, ?, ?, '')",
                                             error);
                    entry->bind(1, id);
                    entry->bind(2, seq++);
                    entry->bindText(3, s.keyword);
                    entry->bindText(4, s.engine);
                    entry->bind(5, page);
                    entry->bind(6, rank);
                    entry->bindText(7, "http://" + host + "/car/" + std::to_string(n));
                    entry->step();
                }
                auto shown = db->prepare("INSERT INTO result_pages(run_id, keyword, engine, page, results, at_ms) "
                                         "VALUES (?, ?, ?, ?, 10, ?)",
                                         error);
                shown->bind(1, id);
                shown->bindText(2, s.keyword);
                shown->bindText(3, s.engine);
                shown->bind(4, page);
                shown->bind(5, at + page * 4000);
                shown->step();
            }
        }
    }
    db->exec("COMMIT", error);
    db.reset();

    std::string why;
    const std::optional<PositionReport> report =
        readPositions(path, DomainList::fromFile("www.che168.com\n"), PositionScope{}, why);
    fs::remove_all(folder);
    if (!report) {
        std::fprintf(stderr, "positions_chart: %s\n", why.c_str());
        return 1;
    }
    if (argc > 2) {
        QFile csv(QString::fromLocal8Bit(argv[2]));
        const std::string bytes = positionsCsv(*report);
        if (!csv.open(QIODevice::WriteOnly) || csv.write(bytes.data(), static_cast<qint64>(bytes.size())) < 0)
            return 1;
    }
    QChartView view(positionChart(*report, 0));
    view.setRenderHint(QPainter::Antialiasing);
    view.resize(760, 420);
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(13);
    view.chart()->setFont(font);
    return view.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
