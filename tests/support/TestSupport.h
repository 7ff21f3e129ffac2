#pragma once
// Small helpers shared by the JUCE-linked tests, and what their test mains share.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace kelvane::test
{
/** A new, empty folder of this test process (under $KELVANE_TEST_TMP or /tmp),
    removed with its contents at process exit. */
std::string makeFreshTempDir (const std::string& tag);

/** What every test main does: points HOME and the XDG folders at a private temporary folder
    (no test touches the real user's settings), installs the file-system guard
    (tests/support/fsguard/) and runs the tests with the environment (gtest owns it). In a
    build with assertions (Debug), an assertion (jassert, the framework's or ours) that fails
    on any thread while the tests run is a failure of the test running (in the environment's
    set-up or tear-down, of the run). */
int runAllTests (int argc, char** argv, ::testing::Environment* environment);

/** The assertion failures `f` causes on any thread ("JUCE Assertion failure in <file>:<line>"),
    taken out of the test's results. Empty in a build without assertions. */
std::vector<std::string> assertionFailuresIn (const std::function<void()>& f);

/** True in a build whose assertions are checked (Debug). */
bool assertionsAreChecked();

/** Polls `condition` (off the message thread: nothing is dispatched meanwhile) until it holds
    or timeoutMs has passed; whether it held. */
bool pollUntil (const std::function<bool()>& condition, int timeoutMs);

/** For its lifetime, assertions that fail in these framework source files (e.g.
    "juce_XmlElement.cpp") only write their line, on any thread. Only for the framework's
    complaints about what a test does on purpose: hostile input it feeds the framework's
    readers (damaged XML, random bytes read as MP3), or a widget driven without a window. */
class AllowedFrameworkAssertions
{
public:
    explicit AllowedFrameworkAssertions (std::initializer_list<const char*> sourceFiles);
    ~AllowedFrameworkAssertions();

    AllowedFrameworkAssertions (const AllowedFrameworkAssertions&) = delete;
    AllowedFrameworkAssertions& operator= (const AllowedFrameworkAssertions&) = delete;

private:
    std::vector<std::string> files;
};
} // namespace kelvane::test
