/*
 * Words each StoreNotice for a person: the program's fixed wording is written as UTF-8 and turned
 * to code page 936 by words(), while paths and reasons from the notice go through fact(), and
 * concatText joins the pieces. The three kinds that stop writing share one sentence through
 * cannotWrite, and counts become text with std::to_string.
 */
#include "store/storemessages.h"

#include "support/literals.h"
#include "store/storetext.h"

namespace gleaner {

namespace {

// The program's own wording; fact() below is for text that came from the notice.
Text words(std::string_view utf8) { return literals::cp936(utf8); }

// A path or a reason from the system, as UTF-8.
Text fact(std::string_view utf8) { return utf8ToStoreText(utf8); }

// Both parts arrive already converted, so NoDataFolder can pass fixed words where the other kinds
// pass facts.
Text cannotWrite(const Text& what, const Text& reason)
{
    return concatText(words("采集记录无法写入 "), what, " (", reason,
                      words("),采集继续,网址暂存在内存中,可写入时自动补写."));
}

} // namespace

Text storeMessage(const StoreNotice& notice)
{
    using Kind = StoreNotice::Kind;
    switch (notice.kind) {
    case Kind::NoDataFolder:
        // This kind carries no path, so the place and the reason are fixed words naming the two
        // unset variables.
        return cannotWrite(words("(没有数据文件夹)"), words("HOME 与 XDG_DATA_HOME 均未设置"));
    case Kind::CannotOpen:
    case Kind::CannotWrite:
    case Kind::NewerStore:
        return cannotWrite(fact(notice.path), fact(notice.reason));
    case Kind::WritingAgain:
        return concatText(words("采集记录恢复写入 "), fact(notice.path));
    case Kind::DamagedMovedAside:
        return concatText(words("采集记录库 "), fact(notice.path), words(" 无法读取 ("), fact(notice.reason),
                          words("),已移至 "), fact(notice.movedTo), words(",并新建一个."));
    case Kind::ChangeSetAside:
        return concatText(words("采集记录中有一项无法写入 "), fact(notice.path), " (", fact(notice.reason),
                          words("),已略过,其余照常写入."));
    case Kind::JournalNotImported:
        return concatText(words("采集记录 "), fact(notice.path), words(" 不是有效的记录文件,未导入,已移至 "),
                          fact(notice.movedTo));
    case Kind::UnsavedKeptInFile:
        return concatText(words("采集记录库 "), fact(notice.path), words(" 直到退出仍无法写入,"),
                          Text(std::to_string(notice.entries)), words(" 条网址已另存到 "), fact(notice.movedTo),
                          words(",下次启动时自动导入."));
    case Kind::UnsavedLost:
        return concatText(words("采集记录库 "), fact(notice.path), words(" 直到退出仍无法写入,另存也失败 ("),
                          fact(notice.reason), words("),"), Text(std::to_string(notice.entries)),
                          words(" 条网址未能保存."));
    case Kind::UnsavedImported:
        return concatText(words("上次未能写入的 "), Text(std::to_string(notice.entries)), words(" 条网址已从 "),
                          fact(notice.movedTo), words(" 导入采集记录."));
    case Kind::OldRunsTrimmed:
        return concatText(words("采集记录已超过保留上限,已删除最早的 "), Text(std::to_string(notice.runs)), words(" 次采集 (共 "),
                          Text(std::to_string(notice.entries)), words(" 条记录) "), fact(notice.path));
    }
    // Every enumerator returns above, so this is reached only for a kind value outside them.
    return cannotWrite(fact(notice.path), fact(notice.reason));
}

} // namespace gleaner
