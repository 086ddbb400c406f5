#include "store/resultpages.h"

#include "store/sqlite.h"
#include "store/storetext.h"

namespace gleaner {

namespace {

// Binds the columns both tables start with: run, batch, pair, keyword,
// engine, page.
void bindPage(sqlite::Statement& st, std::int64_t run, std::int64_t batch, std::int32_t pair, const ResultPage& page)
{
    st.bind(1, run);
    if (batch != 0) {
        st.bind(2, batch);
        st.bind(3, pair);
    } else {
        st.bindNull(2);
        st.bindNull(3);
    }
    bindStoreText(st, 4, page.keyword);
    bindStoreText(st, 5, page.engine);
    st.bind(6, page.page);
}

bool done(sqlite::Statement& st, sqlite::Error& error)
{
    if (st.step() != sqlite::Statement::Step::Failed)
        return true;
    error = st.error();
    return false;
}

} // namespace

bool recordResultPage(sqlite::Database& db, std::int64_t run, std::int64_t batch, std::int32_t pair,
                      const ResultPage& page, std::int64_t atMs, sqlite::Error& error)
{
    sqlite::Statement* add = db.cached("INSERT INTO result_pages(run_id, batch_id, pair, keyword, engine, page, "
                                       "results, at_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                                       error);
    if (!add)
        return false;
    bindPage(*add, run, batch, pair, page);
    add->bind(7, page.results);
    add->bind(8, atMs);
    if (!done(*add, error))
        return false;
    if (page.leftOut.empty())
        return true;
    sqlite::Statement* left = db.cached("INSERT INTO left_out(run_id, batch_id, pair, keyword, engine, page, rank, "
                                        "address) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                                        error);
    if (!left)
        return false;
    for (const ResultPage::LeftOut& out : page.leftOut) {
        left->reset();
        bindPage(*left, run, batch, pair, page);
        left->bind(7, out.rank);
        if (out.address.empty())
            left->bindNull(8);
        else
            bindStoreText(*left, 8, out.address);
        if (!done(*left, error))
            return false;
    }
    return true;
}

} // namespace gleaner
