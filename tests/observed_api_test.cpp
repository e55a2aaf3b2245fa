// The observed calls' table (harness/observed_api.h) against the watchers built from it here:
// the observer's exports, and the lists CMake read for the forwarding SDL.dll and the page's
// driver, whose wrappers it wrote. The forwarding SDL.dll itself is checked under the windows
// label, the driver under the web label.
#include "observed_api.h"
#include "process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace
{

// The table's calls that one watcher wraps: each column's, or with none, every call, as the
// observer wraps them.
std::set<std::string> table_of(const bool harness::observed_call::*watcher = nullptr)
{
    std::set<std::string> names;
    for (const harness::observed_call &call : harness::observed_calls) {
        if (watcher == nullptr || call.*watcher) {
            names.insert(call.name);
        }
    }
    return names;
}

// The names that `name` picks from a text: the words of a list, or the quoted names of JSON.
std::set<std::string> names_in(const std::string &text, const std::regex &name)
{
    std::set<std::string> names;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), name);
         match != std::sregex_iterator(); ++match) {
        names.insert((*match)[1]);
    }
    return names;
}

} // namespace

TEST(observed_api, the_observer_exports_the_tables_calls_and_dlclose)
{
    const harness::command_result symbols =
        harness::run_command("nm", {"-D", "--defined-only", TRIANGLE_OBSERVER});
    ASSERT_EQ(symbols.status.describe(), "exit status 0") << symbols.errors;
    // Its functions ("T"); dlclose is kept from unloading libraries in a sanitized program, and
    // observes nothing.
    std::set<std::string> exported;
    std::istringstream lines(symbols.output);
    for (std::string address, type, name; lines >> address >> type >> name;) {
        if (type == "T" && name != "dlclose") {
            exported.insert(name);
        }
    }
    EXPECT_EQ(exported, table_of()) << symbols.output;
}

TEST(observed_api, cmake_reads_the_forwarding_dlls_and_the_pages_calls_from_the_table)
{
    const std::regex listed("([A-Za-z_0-9]+)");
    EXPECT_EQ(names_in(TRIANGLE_OBSERVED_BY_DLL, listed), table_of(&harness::observed_call::dll));
    EXPECT_EQ(names_in(TRIANGLE_OBSERVED_BY_PAGE, listed), table_of(&harness::observed_call::page));
    // The calls the page's driver loads, a list on a line of their own beside their wrappers.
    std::ifstream file(TRIANGLE_OBSERVED_PAGE_FILE);
    const std::string text{std::istreambuf_iterator<char>(file), {}};
    std::smatch calls;
    ASSERT_TRUE(std::regex_search(text, calls, std::regex("\n  calls: \\[(.*)\\],\n")))
        << TRIANGLE_OBSERVED_PAGE_FILE << ": " << text;
    const std::string listed_calls = calls[1];
    EXPECT_EQ(names_in(listed_calls, std::regex("\"([A-Za-z_0-9]+)\"")),
              table_of(&harness::observed_call::page))
        << TRIANGLE_OBSERVED_PAGE_FILE << ": " << listed_calls;
}
