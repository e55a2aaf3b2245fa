// The trace's reading of the observer's lines (harness/trace.cpp), on made-up logs: each line
// is read through the records of records.h into its record and fields, or refused.
#include "process.h"
#include "runs.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace
{

using harness::field;
using harness::integer_field;
using harness::real_field;
using harness::text_field;
using harness::word_field;

// A text the observer cut short where it did not fit its line: what it kept.
field cut_text(const std::string &kept)
{
    // The flag goes on after the text is built, so the kept part stays the field's text and the
    // cut is carried apart from it. A logged text ending in \\\c thus reads as one backslash, from
    // the escaped pair, followed by the cut mark, which adds no character to the text.
    field result = text_field(kept);
    result.cut = true;
    return result;
}

// The expected fields stand in the order the line gives them. A record with nothing to read, such
// as SDL_WaitEvent alone, has an empty list.
struct line_case {
    const char *name;
    const char *line;
    harness::record_id record;
    std::vector<field> fields;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// line_case. Without it a failing case would be printed as raw bytes instead of by its name.
void PrintTo(const line_case &each, std::ostream *out)
{
    *out << each.name;
}

// The first member of a row becomes part of its test's name, so it must be unique in the table and
// hold letters, digits and underscores. The lines are written as they stand in a log, without the
// leading time: a newline inside a text is the two characters \n there, but one real newline in
// the expected field.
const line_case good_lines[] = {
    {"integers",
     "SDL_Init 32 = -1",
     harness::sdl_init_record,
     {integer_field(32), integer_field(-1)}},
    {"reals",
     "glVertex2d -0.75 0.75",
     harness::gl_vertex2d_record,
     {real_field(-0.75), real_field(0.75)}},
    {"a_text_and_a_word",
     R"(SDL_WM_SetCaption "a \"b\" \\ c" NULL)",
     harness::sdl_wm_set_caption_record,
     {text_field(R"(a "b" \ c)"), word_field("NULL")}},
    {"a_text_with_a_newline",
     R"(fprintf stderr "triangle: x\n")",
     harness::fprintf_record,
     {word_field("stderr"), text_field("triangle: x\n")}},
    {"a_text_cut_short",
     R"(fprintf stderr "triangle: x \\\c")",
     harness::fprintf_record,
     {word_field("stderr"), cut_text(R"(triangle: x \)")}},
    // The wait's three records, told apart by what follows the name.
    {"the_wait_entered", "SDL_WaitEvent", harness::sdl_wait_event_entered_record, {}},
    {"the_wait_delivered",
     "SDL_WaitEvent = 1 type 17",
     harness::sdl_wait_event_delivered_record,
     {integer_field(1), integer_field(17)}},
    {"the_wait_failed", "SDL_WaitEvent = 0", harness::sdl_wait_event_failed_record, {}},
    {"a_gl_call_by_name", "glClearColor", harness::glClearColor_record, {}},
    {"any_other_gl_call",
     "glGetString 7939",
     harness::gl_other_record,
     {word_field("GetString 7939")}},
    // A GL call by a name of its own, but not as its record writes it: the open record of
    // any other GL call, which comes last, takes it.
    {"a_gl_call_by_name_written_otherwise",
     "glClear 16384 0",
     harness::gl_other_record,
     {word_field("Clear 16384 0")}},
    {"a_note", "note pending 4", harness::pending_note_record, {integer_field(4)}},
    {"a_note_of_several_words",
     R"(note command line "triangle.exe --x")",
     harness::command_line_note_record,
     {text_field("triangle.exe --x")}},
    {"the_trace_at_its_cap",
     "note trace too long 1024",
     harness::trace_cap_note_record,
     {integer_field(1024)}},
};

class good_line : public ::testing::TestWithParam<line_case>
{
};

} // namespace

TEST_P(good_line, is_read_into_its_record_and_written_back_the_same)
{
    // The time is handed in apart from the line, and 42 has no meaning beyond having to come back
    // unchanged in nanoseconds.
    const auto read = harness::read_call(GetParam().line, 42);
    // This must be an ASSERT, since the checks below dereference the result and an empty one has
    // no record to look at.
    ASSERT_TRUE(read) << GetParam().line;
    EXPECT_EQ(read->record, GetParam().record) << harness::records[read->record].name;
    EXPECT_EQ(read->fields, GetParam().fields);
    EXPECT_EQ(read->nanoseconds, 42);
    EXPECT_EQ(read->text, GetParam().line);
    // The way back is checked from the expected record and fields, not from those just read, so a
    // fault in reading cannot hide one in writing. It also holds for a cut text, whose mark has to
    // be written again.
    EXPECT_EQ(harness::make_call(GetParam().record, GetParam().fields).text, GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(lines, good_line, ::testing::ValuesIn(good_lines),
                         [](const auto &info) { return std::string(info.param.name); });

namespace
{

struct bad_line_case {
    const char *name;
    const char *line;
};

void PrintTo(const bad_line_case &each, std::ostream *out)
{
    *out << each.name;
}

// None of these lines begins with gl, because the open record for other GL calls takes lines such
// as "glClear 16384 0" that fit no record of their own. Some rows differ from a good line by
// little: "SDL_Init 32 = " stops where the second number should start, and 17x begins as a number
// but does not end as one.
const bad_line_case bad_lines[] = {
    {"unknown_record", "SDL_Frobnicate 1"},
    {"a_word_for_a_number", "SDL_Init 32 = none"},
    {"a_number_cut_short", "SDL_Delay -"},
    {"a_number_run_into_a_word", "SDL_PushEvent type 17x = 0"},
    {"a_missing_field", "SDL_Init 32 = "},
    {"more_than_the_record", "SDL_Quit now"},
    {"a_text_without_its_closing_quote", R"(fprintf stderr "triangle: x)"},
    {"a_cut_mark_inside_a_text", R"(fprintf stderr "trian\cgle")"},
};

class bad_line : public ::testing::TestWithParam<bad_line_case>
{
};

// A log file of the observer's, and the trace that reads it.
class log_file
{
  public:
    void write(const std::string &text)
    {
        // The stream is a temporary, closed at the end of the statement, so the text is in the
        // file before a trace is refreshed. Appending lets a test grow the log under a trace that
        // is already reading it, and binary mode keeps newlines as they were given.
        std::ofstream(path_, std::ios::app | std::ios::binary) << text;
    }
    const std::string &path() const
    {
        return path_;
    }

  private:
    // Declared before path_, whose initializer calls it: members are initialized in the order of
    // their declaration. The directory is also destroyed after the path.
    harness::temporary_directory directory_;
    std::string path_ = directory_.file("calls.log");
};

} // namespace

TEST_P(bad_line, is_no_record_and_fails_the_trace_that_logged_it)
{
    const auto read = harness::read_call(GetParam().line);
    // The message dereferences the result, which is sound because GoogleTest evaluates it just
    // when the expectation fails, that is, when a record was read.
    EXPECT_FALSE(read) << "read as " << harness::records[read->record].name;

    log_file log;
    // The bad line stands between two good ones, so the count below tells where keeping stops:
    // SDL_Init is kept, while the bad line and SDL_Quit are not.
    log.write("1 SDL_Init 32 = 0\n2 " + std::string(GetParam().line) + "\n3 SDL_Quit\n");
    harness::trace logged(log.path());
    logged.refresh();
    EXPECT_EQ(logged.problem(),
              harness::check::harness_failed(
                  "the observer logged a line that is no record of records.h: \"2 " +
                  std::string(GetParam().line) + "\""));
    EXPECT_EQ(logged.calls().size(), 1U) << "a call after the break was kept";
}

INSTANTIATE_TEST_SUITE_P(lines, bad_line, ::testing::ValuesIn(bad_lines),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(trace, reads_a_line_only_once_it_is_whole)
{
    log_file log;
    log.write("100 SDL_Init 32 = 0\n200 SDL_WM_SetCaption \"Mon premier");
    harness::trace read(log.path());
    read.refresh();
    ASSERT_EQ(read.calls().size(), 1U);
    EXPECT_EQ(read.problem(), "");

    // This ends the second line and begins a third. The second must come out joined from both
    // writes, with the time 200 from the first, while the unfinished "SDL_SetVi" is neither
    // counted as a call nor reported as a problem.
    log.write(" programme OpenGL !\" NULL\n300 SDL_SetVi");
    read.refresh();
    ASSERT_EQ(read.calls().size(), 2U);
    EXPECT_EQ(read.calls()[1].text, "SDL_WM_SetCaption \"Mon premier programme OpenGL !\" NULL");
    EXPECT_EQ(read.calls()[1].nanoseconds, 200);
    EXPECT_EQ(read.problem(), "");
}

TEST(trace, counts_the_events_frames_and_libraries_of_a_run)
{
    log_file log;
    std::string lines = "1 note loaded /usr/lib/libSDL-1.2.so.0\n"
                        "2 SDL_Init 32 = 0\n"
                        "3 SDL_WM_SetCaption \"Mon premier programme OpenGL !\" NULL\n"
                        "4 SDL_SetVideoMode 640 480 32 2 = surface\n"
                        "5 SDL_VideoDriverName = x11\n"
                        "6 SDL_PushEvent type 17 = 0\n"
                        "7 SDL_WaitEvent\n"
                        "8 SDL_WaitEvent = 1 type 17\n"
                        "9 note pending 2\n";
    // The records of the frame share the time 10, so equal times in a row are no break.
    for (const std::string &part : harness::frame_calls()) {
        lines += "10 " + part + "\n";
    }
    log.write(lines);
    harness::trace read(log.path());
    read.refresh();
    EXPECT_EQ(read.problem(), "");
    // Type 17 is both pushed by record 6 and delivered by record 8, yet one event is expected.
    EXPECT_EQ(read.events(), std::vector<int>{harness::sdl_video_expose});
    EXPECT_EQ(read.frames(), 1);
    EXPECT_EQ(read.start_up_events(), 3U);
    EXPECT_EQ(read.libraries(), std::set<std::string>{"/usr/lib/libSDL-1.2.so.0"});
    // Its exposure has come back to it; it is idle once it waits again.
    EXPECT_EQ(read.queued_by_itself(), 0U);
    EXPECT_FALSE(read.idle());
    log.write("11 SDL_WaitEvent\n");
    read.refresh();
    EXPECT_TRUE(read.idle()) << read.tail();
}

TEST(trace, quotes_a_text_that_does_not_fit_cut_between_two_characters_and_marked)
{
    // Twelve bytes hold nine plain characters, the two quotes and the terminating null. With ten
    // characters the cut mark takes two more bytes, which leaves room for seven: 1 + 7 + 2 + 1 + 1
    // = 12. An escaped quote needs two bytes, so it still fits after five characters but not after
    // six, where one byte stays unused.
    char quoted[12];
    harness::quote_text("abcdefghi", quoted, sizeof quoted);
    EXPECT_STREQ(quoted, R"("abcdefghi")") << "a text that fits whole is not cut";
    harness::quote_text("abcdefghij", quoted, sizeof quoted);
    EXPECT_STREQ(quoted, R"("abcdefg\c")");
    harness::quote_text("abcde\"ghij", quoted, sizeof quoted);
    EXPECT_STREQ(quoted, R"("abcde\"\c")");
    harness::quote_text("abcdef\"hij", quoted, sizeof quoted);
    EXPECT_STREQ(quoted, R"("abcdef\c")") << "an escaped character is kept whole or not at all";
}

TEST(trace, that_reached_its_cap_fails_naming_its_last_records)
{
    using runs::operator+;
    log_file log;
    log.write(runs::logged(runs::start_up() + runs::exposure() +
                           runs::calls({"SDL_WaitEvent", "SDL_WaitEvent = 0",
                                        R"(SDL_GetError = "x")", "note trace too long 100"})));
    harness::trace read(log.path());
    read.refresh();
    // The three records before the note are named, not the note itself, and they are put between
    // quotes as they are, without escaping the quotes inside them.
    EXPECT_EQ(read.problem(), "trace too long: the observer stopped writing it at its cap of 100 "
                              "bytes, after \"SDL_WaitEvent\", \"SDL_WaitEvent = 0\", "
                              "\"SDL_GetError = \"x\"\"");
}

TEST(trace, keeps_no_call_after_its_first_break_but_the_libraries_mapped)
{
    using runs::operator+;
    log_file log;
    // The program polls where it should wait: its run breaks there.
    log.write(
        runs::logged(runs::start_up() + runs::exposure() + runs::calls({"SDL_PollEvent = 1"})));
    harness::trace read(log.path());
    read.refresh();
    const harness::check first_break = read.problem();
    // Were the first problem empty, the later comparison would hold without showing that a break
    // is kept.
    ASSERT_NE(first_break, "");
    // Of these five records the library note is still taken in, which leaves four counted as left
    // out. The unknown SDL_Frobnicate and the note of the cap would each be a problem in a trace
    // not yet broken, but here neither replaces the first one.
    log.write("7 SDL_PollEvent = 0\n8 note loaded /usr/lib/libGL.so.1\n9 glClear 16384\n"
              "10 SDL_Frobnicate\n11 note trace too long 100\n");
    read.refresh();
    EXPECT_EQ(read.problem(), first_break);
    // The call that broke the run is itself kept, as the sixth and last.
    ASSERT_EQ(read.calls().size(), 6U);
    EXPECT_EQ(read.calls().back().text, "SDL_PollEvent = 1");
    EXPECT_EQ(read.left_out(), 4U);
    EXPECT_EQ(read.libraries(), std::set<std::string>{"/usr/lib/libGL.so.1"});
    EXPECT_NE(read.tail().find("\n  ... 4 more after the first break, not kept\n"),
              std::string::npos)
        << read.tail();
}
