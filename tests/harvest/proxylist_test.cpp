// A pool of proxies written one a line: what is taken, which line is named
// when one is not a proxy, and how the pool's proxies are named and kept
// apart.

#include "harvest/proxylist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace gleaner;

namespace {

struct ListCase {
    const char* name;
    std::string text;
    std::vector<std::string> proxies; // when every line is good
    int badLine;
    const char* problem;              // a part of the problem said
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class ProxyLists : public ::testing::TestWithParam<ListCase> {};

TEST_P(ProxyLists, ReadLineByLine)
{
    const ListCase& c = GetParam();
    const ProxyList list = readProxyList(c.text);
    EXPECT_EQ(list.badLine, c.badLine) << list.problem;
    if (c.badLine == 0) {
        EXPECT_EQ(list.proxies, c.proxies);
        EXPECT_TRUE(list.ok());
    } else {
        EXPECT_NE(list.problem.find(c.problem), std::string::npos) << list.problem;
    }
    // A password is never part of what is said.
    EXPECT_EQ(list.problem.find("s3cret"), std::string::npos) << list.problem;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyLists,
    ::testing::Values(
        ListCase{"blank_and_comment_lines_skipped",
                 "\xEF\xBB\xBF# the pool\r\n\r\nhttp://10.0.0.1:3128\r\n   \n\t# a note\nsocks5://u:s3cret@h.example:1080  \n",
                 {"http://10.0.0.1:3128", "socks5://u:s3cret@h.example:1080"},
                 0,
                 ""},
        ListCase{"no_final_line_end", "http://a:1\nhttp://b:2", {"http://a:1", "http://b:2"}, 0, ""},
        ListCase{"empty", "", {}, 0, ""},
        ListCase{"a_bad_line_is_named_by_number", "http://a:1\n\n# x\nftp://u:s3cret@b:2\nhttp://c:3\n", {}, 4,
                 "\"ftp://***@b:2\" is not http://"},
        ListCase{"no_port", "http://a:1\nhttp://b\n", {}, 2, "is not http://"},
        ListCase{"port_out_of_range", "http://a:70000\n", {}, 1, "is not"},
        ListCase{"the_same_proxy_twice", "http://u:s3cret@a:1\nhttp://b:2\nhttp://u:other@a:1\n", {}, 3,
                 "is the proxy of line 1 again"},
        ListCase{"the_same_proxy_with_other_users_is_two", "http://u1:p@a:1\nhttp://u2:p@a:1\n",
                 {"http://u1:p@a:1", "http://u2:p@a:1"}, 0, ""}));

TEST(ProxyNames, HostAndPortAndTheUserOnlyWhereTwoShareThem)
{
    EXPECT_EQ(proxyNames({"http://u1:s3cret@a.example:1", "http://u2:s3cret@a.example:1", "socks5://u:s3cret@b:2",
                          "http://c:3"}),
              (std::vector<std::string>{"u1@a.example:1", "u2@a.example:1", "b:2", "c:3"}));
}

TEST(ProxyFolders, OneForEachProxyAndLogin)
{
    EXPECT_EQ(proxyFolderName("http://10.0.0.1:3128"), "http-10.0.0.1-3128");
    EXPECT_EQ(proxyFolderName("socks5://a%2Fb:s3cret@h:1"), "socks5-h-1-a_2fb");
    // No password, and no character a path would read otherwise.
    EXPECT_EQ(proxyFolderName("http://..%2F..:s3cret@h:1").find_first_of("/ "), std::string::npos);
    EXPECT_EQ(proxyFolderName("http://..%2F..:s3cret@h:1").find("s3cret"), std::string::npos);
    EXPECT_NE(proxyFolderName("http://a_b:p@h:1"), proxyFolderName("http://a_5fb:p@h:1"));
    EXPECT_NE(proxyFolderName("http://u1:p@h:1"), proxyFolderName("http://u2:p@h:1"));
    EXPECT_EQ(proxyFolderName("not a proxy"), "");
}

TEST(ProxyFiles, ARegularFileOnly)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("gleaner-proxies-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "proxies.txt").string();
    std::ofstream(path) << "http://a:1\n# x\nhttp://b:2\n";
    ProxyList list;
    std::string error;
    ASSERT_TRUE(readProxyFile(path, list, error)) << error;
    EXPECT_EQ(list.proxies, (std::vector<std::string>{"http://a:1", "http://b:2"}));
    EXPECT_FALSE(readProxyFile(folder.string(), list, error));
    EXPECT_EQ(error, "not a regular file");
    EXPECT_FALSE(readProxyFile((folder / "missing").string(), list, error));
    EXPECT_FALSE(error.empty());
    const std::string fifo = (folder / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(readProxyFile(fifo, list, error));
    std::filesystem::remove_all(folder);
}

} // namespace
