// The manual page against --help: the same options, and where --help gives
// a default, the manual page gives the same one. Both are written by hand;
// this is what keeps them from drifting apart.

#include "cli/commandline.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

using namespace gleaner;

namespace {

using Paragraphs = std::map<std::string, std::string>; // long option -> its text

std::string replaced(std::string text, const std::string& what, const std::string& with)
{
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
        text.replace(at, what.size(), with);
    return text;
}

// Runs of spaces as one: --help wraps its lines and indents them.
Paragraphs squeezed(Paragraphs p)
{
    for (auto& [key, text] : p)
        text = std::regex_replace(text, std::regex(" +"), " ");
    return p;
}

// "  -q, --quiet    No progress lines ..." and the lines under it.
Paragraphs helpParagraphs()
{
    const CommandLine help = readCommandLine({"gleaner", "--help"});
    EXPECT_EQ(help.mode, CommandLine::Mode::Help);
    std::istringstream lines(help.text);
    const std::regex option(R"(^  (-\w, )?--([a-z-]+)(.*)$)");
    Paragraphs out;
    std::string current;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, option)) {
            current = "--" + m[2].str();
            out[current] = m[3].str();
        } else if (!current.empty() && line.rfind("   ", 0) == 0) {
            out[current] += " " + line;
        } else {
            current.clear();
        }
    }
    return squeezed(out);
}

// ".TP" then the option's line, then its text up to the next ".TP" or ".SH",
// of the COMMAND LINE section; the roff escapes and macro names dropped.
Paragraphs manualParagraphs()
{
    std::ifstream file(GLEANER_MANUAL);
    EXPECT_TRUE(file) << GLEANER_MANUAL;
    const std::regex option("--([a-z-]+)");
    Paragraphs out;
    std::string current;
    bool section = false, heading = false;
    for (std::string line; std::getline(file, line);) {
        line = replaced(replaced(line, "\\-", "-"), "\\&", "");
        if (line.rfind(".SH", 0) == 0) {
            section = line.find("COMMAND LINE") != std::string::npos;
            current.clear();
            continue;
        }
        if (!section)
            continue;
        if (line == ".TP") {
            heading = true;
            current.clear();
            continue;
        }
        if (heading) {
            heading = false;
            std::smatch m;
            if (std::regex_search(line, m, option))
                current = "--" + m[1].str();
            out[current];
            continue;
        }
        if (!current.empty())
            out[current] += " " + std::regex_replace(line, std::regex(R"(^\.[A-Z]+ )"), "");
    }
    out.erase("");
    return squeezed(out);
}

std::set<std::string> keysOf(const Paragraphs& p)
{
    std::set<std::string> out;
    for (const auto& [key, text] : p)
        out.insert(key);
    return out;
}

TEST(Manual, ListsEveryOptionOfHelpAndNoOther)
{
    const std::set<std::string> help = keysOf(helpParagraphs());
    EXPECT_GE(help.size(), 20u);
    EXPECT_EQ(keysOf(manualParagraphs()), help);
}

struct DefaultCase {
    const char* option;
    const char* written; // how both say it
};

void PrintTo(const DefaultCase& c, std::ostream* os) { *os << c.option; }

class ManualDefaults : public ::testing::TestWithParam<DefaultCase> { };

TEST_P(ManualDefaults, SayWhatHelpSays)
{
    const DefaultCase& c = GetParam();
    const Paragraphs help = helpParagraphs();
    const Paragraphs manual = manualParagraphs();
    ASSERT_TRUE(help.count(c.option)) << c.option;
    ASSERT_TRUE(manual.count(c.option)) << c.option;
    EXPECT_NE(help.at(c.option).find(c.written), std::string::npos) << help.at(c.option);
    EXPECT_NE(manual.at(c.option).find(c.written), std::string::npos) << manual.at(c.option);
}

INSTANTIATE_TEST_SUITE_P(
    Options, ManualDefaults,
    ::testing::Values(DefaultCase{"--engines", "Default: Baidu."}, DefaultCase{"--pause", "Default: 3-8."},
                      DefaultCase{"--wait-verification", "Default: 3600."}, DefaultCase{"--backoff", "Default: 60."}),
    [](const ::testing::TestParamInfo<DefaultCase>& info) {
        std::string name = info.param.option + 2;
        for (char& ch : name)
            if (ch == '-')
                ch = '_';
        return name;
    });

// Every default --help states is among those checked above.
TEST(Manual, EveryDefaultHelpStatesIsChecked)
{
    const std::regex stated(R"(Default: ([^ ]+)\.)");
    for (const auto& [option, text] : helpParagraphs()) {
        std::smatch m;
        if (!std::regex_search(text, m, stated))
            continue;
        const std::string written = "Default: " + m[1].str() + ".";
        bool checked = false;
        for (const char* listed : {"--engines", "--pause", "--wait-verification", "--backoff"})
            checked = checked || option == listed;
        EXPECT_TRUE(checked) << option << " says " << written << "; add it to ManualDefaults";
    }
}

} // namespace
