// The kinds of a check (harness/check.h): how each prints, which the suite's summary reads, how
// each ends a harness program, and how checks join; and a session whose display cannot start,
// which is the harness's failure, not the program's.
#include "check.h"
#include "exit_codes.h"
#include "session.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace
{

// One row of the table the parameterized test runs over: a check and what describe(), exit_code(),
// ok() and comparison with "" must each give for it.
struct kind_case {
    const char *name;
    harness::check result;
    std::string printed;
    int exit_code;
    bool equals_no_problem; // compares equal to ""
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// kind_case; without it, a parameter is printed as raw bytes.
void PrintTo(const kind_case &each, std::ostream *out)
{
    *out << each.name;
}

// The skipped and harness_failed rows expect the same exit code, so the printed text is what tells
// them apart.
const kind_case kinds[] = {
    {"passed", harness::check(), "no problem", harness::exit_ok, true},
    {"failed", harness::check("the window is black"), "the window is black",
     harness::exit_check_failed, false},
    {"skipped", harness::check::skipped("not on X"), "Skipped: not on X",
     harness::exit_harness_failed, false},
    {"harness_failed", harness::check::harness_failed("cannot start Xvfb"),
     "The harness could not do its part: cannot start Xvfb", harness::exit_harness_failed, false},
};

class check_kind : public ::testing::TestWithParam<kind_case>
{
};

} // namespace

TEST_P(check_kind, prints_with_its_mark_and_ends_a_harness_program_by_its_code)
{
    const kind_case &each = GetParam();
    EXPECT_EQ(harness::describe(each.result), each.printed);
    EXPECT_EQ(harness::exit_code(each.result), each.exit_code);
    EXPECT_EQ(each.result == "", each.equals_no_problem);
    EXPECT_EQ(each.result.ok(), each.equals_no_problem);
}

// The row's name becomes the test's suffix, so names must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(kinds, check_kind, ::testing::ValuesIn(kinds),
                         [](const auto &info) { return std::string(info.param.name); });

// Joins in rising order of gravity, then adds a lesser kind last, so that a kind simply
// overwritten by the latest check would show.
TEST(check, joined_keeps_both_problems_and_the_graver_kind)
{
    harness::check joined;
    joined += harness::check();
    EXPECT_EQ(joined, "");
    joined += harness::check::skipped("not here");
    EXPECT_EQ(joined.kind(), harness::outcome::skipped);
    joined += harness::check("the window is black");
    EXPECT_EQ(joined, "not here\nthe window is black");
    joined += harness::check::harness_failed("cannot capture");
    // A plain failure after the harness's: its text is appended on a new line, but the kind must
    // stay harness_failed.
    joined += harness::check("the end is wrong");
    EXPECT_EQ(joined, harness::check::harness_failed(
                          "not here\nthe window is black\ncannot capture\nthe end is wrong"));
}

TEST(check, of_a_session_whose_display_cannot_start_is_the_harnesss)
{
    harness::runtime nowhere = harness::runtime::from_environment();
    // Only the display is replaced; the rest of the runtime stays as the environment gives it.
    nowhere.display = "nowhere";
    try {
        const harness::session run(nowhere);
        FAIL() << "a session started on a display of the kind \"nowhere\"";
    } catch (const harness::harness_error &error) {
        EXPECT_EQ(error.result().kind(), harness::outcome::harness_failed) << error.what();
        // rfind from position 0 can match only at the start, so this tests that the message begins
        // with the mark.
        EXPECT_EQ(std::string(error.what()).rfind(harness::harness_failed_mark, 0), 0U)
            << error.what();
    }
}
