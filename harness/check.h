// What every check of the harness returns: nothing when all is well, else the problem, in
// words. It must be looked at: a call that drops it does not compile (warnings are errors in
// CI), so no check can be run and then forgotten.
//
// A test compares it with "" as it would a text, EXPECT_EQ(run.start(), ""), and GoogleTest
// prints the problem when it fails.
#ifndef TRIANGLE_HARNESS_CHECK_H
#define TRIANGLE_HARNESS_CHECK_H

#include <ostream>
#include <string>
#include <utility>

namespace harness
{

class [[nodiscard]] check
{
  public:
    // All is well.
    check() = default;
    // This went wrong; an empty text means all is well. Not explicit, so that a check
    // returns its problem as it is worded.
    // cppcheck-suppress noExplicitConstructor
    check(std::string problem) : problem_(std::move(problem)) {}
    // cppcheck-suppress noExplicitConstructor
    check(const char *problem) : problem_(problem) {}

    bool ok() const
    {
        return problem_.empty();
    }
    // Empty when all is well.
    const std::string &problem() const
    {
        return problem_;
    }

    // As the problem's text compares: equal to "" when all is well.
    friend bool operator==(const check &result, const std::string &text)
    {
        return result.problem_ == text;
    }
    friend bool operator==(const check &result, const char *text)
    {
        return result.problem_ == text;
    }
    friend bool operator!=(const check &result, const std::string &text)
    {
        return !(result == text);
    }
    friend bool operator!=(const check &result, const char *text)
    {
        return !(result == text);
    }
    // The problem as it stands, or that there is none.
    friend std::ostream &operator<<(std::ostream &out, const check &result)
    {
        return out << (result.ok() ? "no problem" : result.problem_);
    }

  private:
    std::string problem_;
};

} // namespace harness

#endif
