#pragma once
// Small helpers shared by the JUCE-linked tests.
#include <string>

namespace kelvane::test
{
/** A new, empty folder of this test process (under $KELVANE_TEST_TMP or /tmp),
    removed with its contents at process exit. */
std::string makeFreshTempDir (const std::string& tag);
} // namespace kelvane::test
