// The words a person reads for each thing the store reports, byte for byte
// in code page 936.

#include "support/literals.h"
#include "store/storemessages.h"

#include <gtest/gtest.h>

using namespace gleaner;

namespace {

// Pairs a notice with the sentence storeMessage should give for it. The sentence is kept in UTF-8
// here and converted to code page 936 only when compared.
struct MessageCase {
    StoreNotice notice;
    const char* words; // UTF-8
};

// Every case fills only the StoreNotice fields its kind uses, leaving the rest empty or zero. So
// each expected sentence also shows which fields a kind reads.
TEST(StoreMessages, EachNoticeIsWorded)
{
    using Kind = StoreNotice::Kind;
    // One path is shared by most cases, so each sentence shows where the notice's path falls among
    // the words.
    const std::string file = "/home/u/.local/share/gleaner/harvest.sqlite3";
    // Fields go in the order kind, path, reason, second path, then two counts. For OldRunsTrimmed,
    // the counts 2 and 1500 appear as "2 次采集" and "共 1500 条记录". DamagedMovedAside builds its
    // second path from the first plus a suffix.
    const MessageCase cases[] = {
        {{Kind::NoDataFolder, {}, {}, {}},
         "采集记录无法写入 (没有数据文件夹) (HOME 与 XDG_DATA_HOME 均未设置),采集继续,网址暂存在内存中,可写入时自动补写."},
        {{Kind::CannotOpen, file, "unable to open database file", {}},
         "采集记录无法写入 /home/u/.local/share/gleaner/harvest.sqlite3 (unable to open database file),采集继续,"
         "网址暂存在内存中,可写入时自动补写."},
        {{Kind::CannotWrite, file, "database or disk is full", {}},
         "采集记录无法写入 /home/u/.local/share/gleaner/harvest.sqlite3 (database or disk is full),采集继续,"
         "网址暂存在内存中,可写入时自动补写."},
        {{Kind::NewerStore, file, "made by a newer version of the program; left as it is", {}},
         "采集记录无法写入 /home/u/.local/share/gleaner/harvest.sqlite3 (made by a newer version of the program; "
         "left as it is),采集继续,网址暂存在内存中,可写入时自动补写."},
        {{Kind::WritingAgain, file, {}, {}}, "采集记录恢复写入 /home/u/.local/share/gleaner/harvest.sqlite3"},
        {{Kind::DamagedMovedAside, file, "not a harvest store", file + ".damaged-20261212-164005"},
         "采集记录库 /home/u/.local/share/gleaner/harvest.sqlite3 无法读取 (not a harvest store),已移至 "
         "/home/u/.local/share/gleaner/harvest.sqlite3.damaged-20261212-164005,并新建一个."},
        {{Kind::ChangeSetAside, file, "UNIQUE constraint failed: entries.run_id", {}},
         "采集记录中有一项无法写入 /home/u/.local/share/gleaner/harvest.sqlite3 (UNIQUE constraint failed: "
         "entries.run_id),已略过,其余照常写入."},
        {{Kind::JournalNotImported, "/d/harvest.journal", {}, "/d/harvest.journal.invalid-20261212-164005"},
         "采集记录 /d/harvest.journal 不是有效的记录文件,未导入,已移至 /d/harvest.journal.invalid-20261212-164005"},
        {{Kind::UnsavedKeptInFile, file, {}, "/d/harvest.unsaved-20261212-164005-77.jsonl", 0, 300},
         "采集记录库 /home/u/.local/share/gleaner/harvest.sqlite3 直到退出仍无法写入,300 条网址已另存到 "
         "/d/harvest.unsaved-20261212-164005-77.jsonl,下次启动时自动导入."},
        {{Kind::UnsavedLost, file, "No space left on device", {}, 0, 300},
         "采集记录库 /home/u/.local/share/gleaner/harvest.sqlite3 直到退出仍无法写入,另存也失败 (No space left on "
         "device),300 条网址未能保存."},
        {{Kind::UnsavedImported, file, {}, "/d/harvest.unsaved-20261212-164005-77.jsonl", 0, 300},
         "上次未能写入的 300 条网址已从 /d/harvest.unsaved-20261212-164005-77.jsonl 导入采集记录."},
        {{Kind::OldRunsTrimmed, file, {}, {}, 2, 1500},
         "采集记录已超过保留上限,已删除最早的 2 次采集 (共 1500 条记录) /home/u/.local/share/gleaner/harvest.sqlite3"},
    };
    // The expected words pass through literals::cp936, so the comparison is byte for byte in code
    // page 936. Streaming the UTF-8 original names the failing case readably.
    for (const MessageCase& c : cases)
        EXPECT_EQ(storeMessage(c.notice), literals::cp936(c.words)) << c.words;
}

// A path in UTF-8 reaches the words as the same characters in code page 936.
TEST(StoreMessages, APathInUtf8IsShownInCodePage936)
{
    // The path holds non-ASCII characters, so this checks that the path itself is converted, not
    // only the fixed words around it.
    const StoreNotice notice{StoreNotice::Kind::WritingAgain, "/home/用户/harvest.sqlite3", {}, {}};
    EXPECT_EQ(storeMessage(notice), literals::cp936("采集记录恢复写入 /home/用户/harvest.sqlite3"));
}

} // namespace
