// Input files are read whole up to the bound each caller gives, and refused
// past it; what is not a regular file is refused without being waited on
// (the keyword file's tests go through every kind of file).

#include "support/inputfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace gleaner;
namespace fs = std::filesystem;

namespace {

struct BoundCase {
    const char* name;
    std::size_t size;
    std::size_t bound;
    InputFile::Status status;
    const char* problem;
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class InputFileBound : public ::testing::TestWithParam<BoundCase> { };

TEST_P(InputFileBound, ReadUpToTheBoundAndRefusedPastIt)
{
    const BoundCase& c = GetParam();
    const fs::path path = fs::temp_directory_path() / ("gleaner-input-" + std::to_string(::getpid()) + "-" + c.name);
    std::ofstream(path, std::ios::binary) << std::string(c.size, 'x');
    const InputFile file = readInputFile(path.string(), c.bound);
    EXPECT_EQ(file.status, c.status);
    EXPECT_EQ(inputFileProblem(file, c.bound), c.problem);
    if (c.status == InputFile::Status::Read)
        EXPECT_EQ(file.bytes, std::string(c.size, 'x'));
    else
        EXPECT_TRUE(file.bytes.empty());
    fs::remove(path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InputFileBound,
    ::testing::Values(BoundCase{"empty", 0, 10, InputFile::Status::Read, ""},
                      BoundCase{"at_the_bound", 10, 10, InputFile::Status::Read, ""},
                      BoundCase{"one_past", 11, 10, InputFile::Status::TooLarge, "larger than 10 bytes"},
                      BoundCase{"megabytes", (2 << 20) + 1, 2 << 20, InputFile::Status::TooLarge,
                                "larger than 2 MB"}),
    [](const ::testing::TestParamInfo<BoundCase>& info) { return std::string(info.param.name); });

} // namespace
