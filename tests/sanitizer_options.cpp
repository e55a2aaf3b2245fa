// The sanitizers' settings for the sanitized tests' own processes (the judge's tests and the
// sanitized label's), whatever their environment: leaks are reported, but those that lsan.supp
// names inside libraries, and undefined behaviour ends the process. The program they run gets
// its own from the session.

// NOLINTBEGIN(bugprone-reserved-identifier): the names the sanitizers' runtime looks for
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=1";
}

extern "C" const char *__lsan_default_options()
{
    return TRIANGLE_LSAN_OPTIONS;
}

extern "C" const char *__ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}
// NOLINTEND(bugprone-reserved-identifier)
