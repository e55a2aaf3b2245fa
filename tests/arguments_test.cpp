// Command-line arguments are accepted and change nothing.
#include "fixture.h"

#include <ostream>

namespace
{

// Runs the program once per argument list: each case is started, nudged, checked for its picture
// and closed, with every problem text expected empty.
struct arguments_case {
    const char *name;
    std::vector<std::string> arguments;
};

std::vector<std::string> many_arguments()
{
    std::vector<std::string> result;
    for (int i = 0; i < 300; ++i) {
        result.push_back("--argument-" + std::to_string(i));
    }
    return result;
}

// In invalid_utf8, 0xff and 0xfe never occur in UTF-8, 0xc3 lacks its continuation byte and 0x80
// lacks a lead.
const arguments_case argument_vectors[] = {
    {"none", {}},
    {"help", {"--help"}},
    {"empty_string", {""}},
    {"invalid_utf8", {"\xff\xfe\xc3", "-\x80"}},
    {"three_hundred", many_arguments()},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the struct's namespace.
void PrintTo(const arguments_case &arguments, std::ostream *out)
{
    *out << arguments.name;
}

class arguments : public triangle_run, public ::testing::WithParamInterface<arguments_case>
{
};

} // namespace

TEST_P(arguments, change_nothing)
{
    // A fatal failure inside start only returns from start; this wrapper ends the test too, before
    // run_ is used.
    ASSERT_NO_FATAL_FAILURE(start(GetParam().arguments));
    ASSERT_EQ(run_->nudge(), "");
    EXPECT_EQ(run_->picture_problem(), "");
    // The close checks too that the program wrote nothing.
    EXPECT_EQ(run_->close(), "");
}

// Case names become test name suffixes, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(vectors, arguments, ::testing::ValuesIn(argument_vectors),
                         [](const auto &info) { return std::string(info.param.name); });
