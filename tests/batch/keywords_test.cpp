#include "batch/batch.h"
#include "batch/keywords.h"
#include "support/literals.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

using namespace gleaner;
namespace fs = std::filesystem;

namespace {

TEST(Keywords, TrimmedWithoutBlanksOrRepeats)
{
    const Text text = literals::cp936("  alpha \r\n\nbeta\t\r\n　中文　\nalpha\n   \n中文\nbeta gamma\n");
    EXPECT_EQ(keywordLines(text), (std::vector<Text>{"alpha", "beta", literals::cp936("中文"), "beta gamma"}));
    EXPECT_TRUE(keywordLines("").empty());
    EXPECT_TRUE(keywordLines("\n \r\n\t").empty());
}

// Keywords that differ only in characters code page 936 lacks stay apart;
// the same one twice is still one.
TEST(Keywords, CharactersBeyondTheCodePageKeepKeywordsApart)
{
    const Text text = literals::cp936("\U0001F600\n\U0001F601\n\u5496\u5561\u2615\n\u5496\u5561\U0001F375\n"
                                      "\uD55C\uAD6D\uC5B4\n\u0645\u0631\u062D\u0628\u0627\n\U0001F600\n");
    EXPECT_EQ(keywordLines(text),
              (std::vector<Text>{literals::cp936("\U0001F600"), literals::cp936("\U0001F601"),
                                 literals::cp936("\u5496\u5561\u2615"), literals::cp936("\u5496\u5561\U0001F375"),
                                 literals::cp936("\uD55C\uAD6D\uC5B4"), literals::cp936("\u0645\u0631\u062D\u0628\u0627")}));
    // Read from a file, and carried through a batch's saved settings.
    const KeywordFile file = keywordFileContent("\xF0\x9F\x98\x80\n\xF0\x9F\x98\x81\n");
    EXPECT_EQ(file.keywords, (std::vector<Text>{literals::cp936("\U0001F600"), literals::cp936("\U0001F601")}));
    BatchSettings settings;
    settings.keywords = file.keywords;
    settings.engines = {0};
    const std::optional<BatchSettings> back = settingsFromJson(settingsToJson(settings));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->keywords, settings.keywords);
}

// A trailing "\xA1\xA1" that ends a double-byte character is not a space.
TEST(Keywords, TrimmingNeverSplitsACharacter)
{
    const Text word = "\xB0\xA1\xA1\xA1"; // two characters; the second is the ideographic space
    EXPECT_EQ(keywordLines(word), (std::vector<Text>{"\xB0\xA1"}));
    const Text tricky = "a\xA1\xA1\xA1"; // "a", then a character whose bytes are A1 A1, then a lone A1
    EXPECT_EQ(keywordLines(tricky), (std::vector<Text>{tricky}));
}

struct FileCase {
    const char* name;
    std::string bytes;
    const char* text; // UTF-8, for reading
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class KeywordFileTest : public ::testing::TestWithParam<FileCase> { };

TEST_P(KeywordFileTest, ReadInItsEncoding)
{
    EXPECT_EQ(keywordFileText(GetParam().bytes), literals::cp936(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeywordFileTest,
    ::testing::Values(FileCase{"ascii", "alpha\nbeta\n", "alpha\nbeta\n"},
                      FileCase{"utf8", "中文\n关键字\n", "中文\n关键字\n"},
                      FileCase{"utf8_with_mark", "\xEF\xBB\xBF中文\n", "中文\n"},
                      FileCase{"gb18030", "\xD6\xD0\xCE\xC4\n\xB9\xD8\xBC\xFC\xD7\xD6\n", "中文\n关键字\n"},
                      // Valid GB18030 that happens to hold bytes UTF-8 refuses.
                      FileCase{"gb18030_mixed", "abc \xC4\xE3\xBA\xC3", "abc 你好"},
                      FileCase{"utf16_little_endian", std::string("\xFF\xFE\x2D\x4E\x87\x65\n\0", 8), "中文\n"},
                      FileCase{"utf16_big_endian", std::string("\xFE\xFF\x4E\x2D\x65\x87\0\n", 8), "中文\n"}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// Keyword files as the window and the command line read them: what is read,
// and what is refused, with the line at fault.
struct CheckedCase {
    const char* name;
    // Makes the file in `folder` and gives its path.
    std::string (*make)(const fs::path& folder);
    KeywordFile::Status status;
    std::size_t line;                   // for the refusals that name one
    std::vector<const char*> keywords;  // UTF-8, when read
};

void PrintTo(const CheckedCase& c, std::ostream* os) { *os << c.name; }

std::string fileOf(const fs::path& folder, const std::string& bytes)
{
    const fs::path path = folder / "keywords.txt";
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

// UTF-16 of ASCII text, in either byte order, with its mark.
std::string utf16Of(std::string_view ascii, bool bigEndian)
{
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char c : ascii) {
        out += bigEndian ? '\0' : c;
        out += bigEndian ? c : '\0';
    }
    return out;
}

class KeywordFileCheckTest : public ::testing::TestWithParam<CheckedCase> {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("gleaner-keywords-" + std::to_string(::getpid()) + "-" +
                                              GetParam().name);
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    fs::path folder;
};

TEST_P(KeywordFileCheckTest, ReadOrRefusedNamingTheLine)
{
    const std::string path = GetParam().make(folder);
    const KeywordFile file = readKeywordFile(path);
    EXPECT_EQ(file.status, GetParam().status) << keywordFileProblem(file);
    if (GetParam().status == KeywordFile::Status::Read) {
        std::vector<Text> expected;
        for (const char* k : GetParam().keywords)
            expected.push_back(literals::cp936(k));
        EXPECT_EQ(file.keywords, expected);
        EXPECT_EQ(keywordFileProblem(file), "");
        return;
    }
    EXPECT_TRUE(file.keywords.empty());
    EXPECT_NE(keywordFileProblem(file), "");
    if (GetParam().line > 0) {
        EXPECT_EQ(file.line, GetParam().line);
        EXPECT_NE(keywordFileProblem(file).find("line " + std::to_string(GetParam().line)), std::string::npos)
            << keywordFileProblem(file);
    }
}

using Status = KeywordFile::Status;

INSTANTIATE_TEST_SUITE_P(
    Cases, KeywordFileCheckTest,
    ::testing::Values(
        CheckedCase{"utf8", [](const fs::path& f) { return fileOf(f, "alpha\n中文\r\n\nalpha\n"); }, Status::Read, 0,
                    {"alpha", "中文"}},
        CheckedCase{"gb18030", [](const fs::path& f) { return fileOf(f, "\xD6\xD0\xCE\xC4\nb\n"); }, Status::Read, 0,
                    {"中文", "b"}},
        CheckedCase{"utf16_little_endian", [](const fs::path& f) { return fileOf(f, utf16Of("one\r\ntwo\n", false)); },
                    Status::Read, 0, {"one", "two"}},
        CheckedCase{"utf16_big_endian", [](const fs::path& f) { return fileOf(f, utf16Of("one\ntwo", true)); },
                    Status::Read, 0, {"one", "two"}},
        CheckedCase{"utf16_surrogate_pair",
                    [](const fs::path& f) { return fileOf(f, utf16Of("a\n", false) + std::string("\x3D\xD8\x00\xDE", 4)); },
                    Status::Read, 0, {"a", "\xF0\x9F\x98\x80"}}, // kept whole
        CheckedCase{"utf16_lone_surrogate",
                    [](const fs::path& f) { return fileOf(f, utf16Of("a\nb\n", false) + std::string("\x00\xD8x\0", 4)); },
                    Status::BadBytes, 3, {}},
        CheckedCase{"utf16_odd_last_byte", [](const fs::path& f) { return fileOf(f, utf16Of("a\nb", true) + "x"); },
                    Status::BadBytes, 2, {}},
        CheckedCase{"utf16_nul", [](const fs::path& f) { return fileOf(f, utf16Of(std::string("a\nb\0c", 5), false)); },
                    Status::NulByte, 2, {}},
        CheckedCase{"nul_byte",
                    [](const fs::path& f) { return fileOf(f, std::string("one\ntwo\nthr\0ee\n", 15)); },
                    Status::NulByte, 3, {}},
        // 0x80 and 0xFF start nothing in UTF-8 or GB18030.
        CheckedCase{"neither_encoding", [](const fs::path& f) { return fileOf(f, "\xD6\xD0\nok\n\x80x\n\xFF\n"); },
                    Status::BadBytes, 3, {}},
        CheckedCase{"cut_off_character", [](const fs::path& f) { return fileOf(f, "\xD6\xD0\n\xD6"); },
                    Status::BadBytes, 2, {}},
        CheckedCase{"nul_before_bad_bytes",
                    [](const fs::path& f) { return fileOf(f, std::string("a\0\n\xFF\n", 5)); }, Status::NulByte, 1, {}},
        CheckedCase{"longer_than_a_thousand",
                    [](const fs::path& f) { return fileOf(f, "short\n" + std::string(1001, 'x') + "\n"); },
                    Status::TooLong, 2, {}},
        CheckedCase{"missing", [](const fs::path& f) { return (f / "missing.txt").string(); }, Status::CannotOpen, 0,
                    {}},
        CheckedCase{"folder", [](const fs::path& f) { return f.string(); }, Status::NotAFile, 0, {}},
        // Nobody writes to it: opening must not wait for a writer.
        CheckedCase{"named_pipe",
                    [](const fs::path& f) {
                        const fs::path pipe = f / "pipe";
                        EXPECT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);
                        return pipe.string();
                    },
                    Status::NotAFile, 0, {}},
        // A device that never ends is refused before a byte of it is read.
        CheckedCase{"endless_device", [](const fs::path&) { return std::string("/dev/zero"); }, Status::NotAFile, 0,
                    {}},
        CheckedCase{"too_large",
                    [](const fs::path& f) {
                        const std::string path = fileOf(f, "a\n");
                        fs::resize_file(path, kMaxKeywordFileBytes + 1); // sparse: costs no disk
                        return path;
                    },
                    Status::TooLarge, 0, {}}),
    [](const ::testing::TestParamInfo<CheckedCase>& info) { return std::string(info.param.name); });

// The limit counts characters, not bytes, and not the blanks trimmed away.
TEST(KeywordFileCheck, ThousandCharactersAreOneKeyword)
{
    std::string line;
    for (int i = 0; i < 1000; ++i)
        line += "中";
    const KeywordFile file = keywordFileContent("  " + line + "\t\r\n");
    ASSERT_EQ(file.status, KeywordFile::Status::Read);
    ASSERT_EQ(file.keywords.size(), 1u);
    EXPECT_EQ(file.keywords[0].size(), 2000u);
}

// What the checked read takes, it takes as the plain read does.
TEST(KeywordFileCheck, AgreesWithThePlainRead)
{
    for (const std::string& bytes : {std::string("a\n b \nc"), std::string("\xEF\xBB\xBF中\n"),
                                    std::string("\xD6\xD0\n"), utf16Of("x\r\ny", true)})
        EXPECT_EQ(keywordFileContent(bytes).keywords, keywordLines(keywordFileText(bytes))) << bytes;
}

TEST(KeywordFileCheck, ReadingPastItsTimeIsRefused)
{
    const fs::path path = fs::temp_directory_path() / ("gleaner-keywords-" + std::to_string(::getpid()) + "-time");
    std::ofstream(path, std::ios::binary) << "a\n";
    const KeywordFile file = readKeywordFile(path.string(), std::chrono::milliseconds(-1));
    fs::remove(path);
    EXPECT_EQ(file.status, KeywordFile::Status::TimedOut);
    EXPECT_TRUE(file.keywords.empty());
}

TEST(BatchSettings, PairsKeywordByKeywordInTheEngineListsOrder)
{
    BatchSettings s;
    s.keywords = {"a", "b"};
    s.engines = {4, 0, 4};
    const std::vector<BatchPair> pairs = pairsOf(s);
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(pairs[0].keyword, "a");
    EXPECT_EQ(pairs[0].engine, 0);
    EXPECT_EQ(pairs[1].engine, 4);
    EXPECT_EQ(pairs[2].keyword, "b");
}

TEST(BatchSettings, JsonRoundTrip)
{
    BatchSettings s;
    s.keywords = {"a", literals::cp936("中文")};
    s.engines = {0, 3};
    s.pages = 5;
    s.pauseMinSeconds = 1;
    s.pauseMaxSeconds = 9;
    EXPECT_EQ(settingsFromJson(settingsToJson(s)), s);
    s.output = "/home/u/收集/links.csv";
    EXPECT_EQ(settingsFromJson(settingsToJson(s)), s);
    // A file name that is not UTF-8 does not cost the batch its record.
    s.output = "/home/u/\xff.csv";
    const std::optional<BatchSettings> odd = settingsFromJson(settingsToJson(s));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->keywords, s.keywords);
    EXPECT_FALSE(settingsFromJson("not json"));
    EXPECT_FALSE(settingsFromJson("{\"keywords\": 3}"));
}

// The filters and the time range go with the batch, so that a continue
// harvests as the batch began; a batch without them reads as it always did.
TEST(BatchSettings, FiltersAndTimeRangeRoundTrip)
{
    BatchSettings s;
    s.keywords = {"a"};
    s.engines = {0};
    s.options = HarvestOptions{};
    const std::string plain = settingsToJson(s);
    EXPECT_EQ(plain.find("domains"), std::string::npos);
    EXPECT_EQ(plain.find("time"), std::string::npos);
    s.options->excludeDomains = literals::cp936("baidu.com\n中文.com\n");
    s.options->onlyDomains = "example.com";
    s.options->newOnly = true;
    for (const TimeRange range : {TimeRange::Day, TimeRange::Week, TimeRange::Month, TimeRange::Year}) {
        s.options->timeRange = range;
        EXPECT_EQ(settingsFromJson(settingsToJson(s)), s);
    }
    // A range it does not know is no setting at all, not "any".
    std::string unknown = settingsToJson(s);
    unknown.replace(unknown.find("\"year\""), 6, "\"hour\"");
    EXPECT_FALSE(settingsFromJson(unknown));
}

// The watched domains go with the batch for a continue, but are no part of
// what it harvests: a batch given again by its name with other ones is the
// same batch.
TEST(BatchSettings, WatchedDomainsRoundTripOutsideTheContent)
{
    BatchSettings s;
    s.keywords = {"a"};
    s.engines = {0};
    EXPECT_EQ(settingsToJson(s).find("watch"), std::string::npos);
    BatchSettings watched = s;
    watched.watch = literals::cp936("example.com\n例子.中国\n");
    EXPECT_EQ(settingsFromJson(settingsToJson(watched)), watched);
    EXPECT_EQ(batchContentOf(watched), batchContentOf(s));
}

} // namespace
