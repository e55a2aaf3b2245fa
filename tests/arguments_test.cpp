// Command-line arguments are accepted and change nothing.
#include "fixture.h"

namespace
{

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

const arguments_case argument_vectors[] = {
    {"none", {}},
    {"help", {"--help"}},
    {"empty_string", {""}},
    {"invalid_utf8", {"\xff\xfe\xc3", "-\x80"}},
    {"three_hundred", many_arguments()},
};

class arguments : public triangle_run, public ::testing::WithParamInterface<arguments_case>
{
};

} // namespace

TEST_P(arguments, change_nothing)
{
    const harness::window_id window = start(GetParam().arguments);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(run_->nudge(window));
    EXPECT_EQ(run_->picture_problem(window), "");
    const auto status = run_->close(window);
    ASSERT_TRUE(status) << "the program did not end after the close request";
    EXPECT_EQ(status->describe(), "exit status 0");
    EXPECT_EQ(run_->program_stdout(), "");
    EXPECT_EQ(run_->program_stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(vectors, arguments, ::testing::ValuesIn(argument_vectors),
                         [](const auto &info) { return std::string(info.param.name); });
