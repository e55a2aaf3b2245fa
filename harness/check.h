// What every check of the harness returns: its kind (passed, failed, skipped, or the harness
// could not do its part) and, unless it passed, the problem or the reason, in words. It must be
// looked at: a call that drops it does not compile (warnings are errors in CI), so no check can
// be run and then forgotten.
//
// A test compares it with "" as it would a text, EXPECT_EQ(run.start(), ""), and GoogleTest
// prints it when it fails, in the form of its kind (see operator<<), which the suite's summary
// reads (scripts/test-summary).
#ifndef TRIANGLE_HARNESS_CHECK_H
#define TRIANGLE_HARNESS_CHECK_H

#include "exit_codes.h"

#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace harness
{

enum class outcome {
    passed,
    failed,         // the program was wrong
    skipped,        // not judged here, for a reason that is not the program's
    harness_failed, // the harness could not do its part, so nothing is known of the program
};

// How a check of each kind but a pass begins as it prints. A skip's mark begins the line that
// GoogleTest prints under a skipped test, as it begins the line of a test that CMake or a script
// skips, and a line that begins with it is what marks a test skipped for ctest (its
// SKIP_REGULAR_EXPRESSION); the harness's failure is told by its mark wherever it is printed.
constexpr const char *skipped_mark = "Skipped: ";
constexpr const char *harness_failed_mark = "The harness could not do its part: ";

class [[nodiscard]] check
{
  public:
    // Passed.
    check() = default;
    // The program was wrong, in these words; an empty text means that all is well. Not
    // explicit, so that a check returns its problem as it is worded.
    // cppcheck-suppress noExplicitConstructor
    check(std::string problem)
        : kind_(problem.empty() ? outcome::passed : outcome::failed), text_(std::move(problem))
    {
    }
    // cppcheck-suppress noExplicitConstructor
    check(const char *problem) : check(std::string(problem)) {}
    // Of this kind, with its words (none for a pass).
    check(outcome kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    static check skipped(std::string reason)
    {
        return {outcome::skipped, std::move(reason)};
    }
    static check harness_failed(std::string problem)
    {
        return {outcome::harness_failed, std::move(problem)};
    }

    outcome kind() const
    {
        return kind_;
    }
    bool ok() const
    {
        return kind_ == outcome::passed;
    }
    // The problem, or the reason of a skip; empty when all is well.
    const std::string &problem() const
    {
        return text_;
    }

    // The same kind, in other words: the problem put in its context.
    check worded(std::string text) const
    {
        return {kind_, std::move(text)};
    }

    // Both checks' problems, one a line, of the graver kind: the harness's failure, which
    // leaves the rest in doubt, then the program's, then a skip.
    check &operator+=(const check &more)
    {
        if (more.kind_ != outcome::passed) {
            text_ += (text_.empty() || more.text_.empty() ? "" : "\n") + more.text_;
            kind_ = graveness(more.kind_) > graveness(kind_) ? more.kind_ : kind_;
        }
        return *this;
    }

    // As the problem's text compares, for a pass or the program's failure: equal to "" when all
    // is well. A skip or the harness's failure equals no text.
    friend bool operator==(const check &result, const std::string &text)
    {
        return (result.kind_ == outcome::passed || result.kind_ == outcome::failed) &&
               result.text_ == text;
    }
    friend bool operator==(const check &result, const char *text)
    {
        return result == std::string(text);
    }
    friend bool operator!=(const check &result, const std::string &text)
    {
        return !(result == text);
    }
    friend bool operator!=(const check &result, const char *text)
    {
        return !(result == text);
    }
    friend bool operator==(const check &a, const check &b)
    {
        return a.kind_ == b.kind_ && a.text_ == b.text_;
    }
    friend bool operator!=(const check &a, const check &b)
    {
        return !(a == b);
    }
    // "no problem"; a program's failure as its problem; a skip or the harness's failure after
    // its mark, as "Skipped: not on X".
    friend std::ostream &operator<<(std::ostream &out, const check &result)
    {
        switch (result.kind_) {
        case outcome::passed:
            return out << "no problem";
        case outcome::failed:
            return out << result.text_;
        case outcome::skipped:
            return out << skipped_mark << result.text_;
        case outcome::harness_failed:
            return out << harness_failed_mark << result.text_;
        }
        return out;
    }

  private:
    static int graveness(outcome kind)
    {
        switch (kind) {
        case outcome::passed:
            return 0;
        case outcome::skipped:
            return 1;
        case outcome::failed:
            return 2;
        case outcome::harness_failed:
            return 3;
        }
        return 3;
    }

    outcome kind_ = outcome::passed;
    std::string text_;
};

// The check as it prints.
inline std::string describe(const check &result)
{
    std::ostringstream text;
    text << result;
    return text.str();
}

// How one of the harness's programs ends after this check (exit_codes.h). A skip ends as the
// harness's failure does: nothing is known of the program, and `git bisect run` takes 125 for
// a step it cannot test.
inline int exit_code(const check &result)
{
    switch (result.kind()) {
    case outcome::passed:
        return exit_ok;
    case outcome::failed:
        return exit_check_failed;
    case outcome::skipped:
    case outcome::harness_failed:
        return exit_harness_failed;
    }
    return exit_harness_failed;
}

// What the harness throws where it could not do its part on the way and has no check to
// return, as a display that does not start: the check, whose print is its what().
class harness_error : public std::runtime_error
{
  public:
    explicit harness_error(const check &result)
        : std::runtime_error(describe(result)), result_(result)
    {
    }
    const check &result() const
    {
        return result_;
    }

  private:
    check result_;
};

} // namespace harness

#endif
