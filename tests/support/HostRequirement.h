#pragma once
// What a test needs of the host that a shared or confined host may not give at the moment
// (file-system notification instances used up by other programs, no right to mount). Without
// it such a test would pass having tested nothing, so it fails, unless the run says the host
// may go without (the named environment variable set to "1"): then it is skipped, saying why.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace kelvane::test
{
inline bool hostMayGoWithout (const char* variable)
{
    const char* value = std::getenv (variable);
    return value != nullptr && std::strcmp (value, "1") == 0;
}
} // namespace kelvane::test

/** In a test body: when `available` is false, skips the test if `variable` is "1" and fails it
    otherwise; `what` says what the host did not give. */
#define KELVANE_REQUIRE_HOST(available, variable, what)                                                  \
    do                                                                                                  \
    {                                                                                                   \
        if (! (available))                                                                              \
        {                                                                                               \
            if (kelvane::test::hostMayGoWithout (variable))                                             \
                GTEST_SKIP() << what << " (" << (variable) << "=1)";                                    \
            else                                                                                        \
                FAIL() << what << "; set " << (variable) << "=1 to let the run go without it";          \
        }                                                                                               \
    } while (false)

/** The file-system notification the integrity watch uses. */
#define KELVANE_REQUIRE_NOTIFICATION(usesNotification)                                                  \
    KELVANE_REQUIRE_HOST (usesNotification, "KELVANE_ALLOW_NO_INOTIFY", "the system gives no file-system notification now")
