#pragma once
// What a test needs of the host that a shared or confined host may not give at the moment
// (file-system notification instances used up by other programs, no right to mount, no root,
// no namespace). Without it such a test would pass having tested nothing. One mechanism for
// all of them:
// - KELVANE_REQUIRE_HOST: fails, unless the run says the host may go without (the named
//   environment variable set to "1"): then it is skipped, saying why.
// - KELVANE_SKIP_UNLESS: skipped, saying why (what a developer's machine often lacks: root).
// With KELVANE_REQUIRE_ALL_HOST_TESTS=1 (scripts/test.sh sets it, as CI runs as root on a host
// that allows namespaces and mounts) every one of them fails instead of being skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace kelvane::test
{
inline constexpr const char* requireAllVariable = "KELVANE_REQUIRE_ALL_HOST_TESTS";

inline bool variableIsOne (const char* variable)
{
    const char* value = std::getenv (variable);
    return value != nullptr && std::strcmp (value, "1") == 0;
}

inline bool hostMayGoWithout (const char* variable)
{
    return variableIsOne (variable) && ! variableIsOne (requireAllVariable);
}
} // namespace kelvane::test

/** In a test body: when `available` is false, skips the test if `variable` is "1" (and the run
    does not require every host test) and fails it otherwise; `what` says what the host did not
    give. */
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

/** In a test body: when `available` is false, skips the test saying `what`, or fails it when the
    run requires every host test (KELVANE_REQUIRE_ALL_HOST_TESTS=1). */
#define KELVANE_SKIP_UNLESS(available, what)                                                            \
    do                                                                                                  \
    {                                                                                                   \
        if (! (available))                                                                              \
        {                                                                                               \
            if (kelvane::test::variableIsOne (kelvane::test::requireAllVariable))                       \
                FAIL() << what << " (" << kelvane::test::requireAllVariable << "=1)";                   \
            else                                                                                        \
                GTEST_SKIP() << what;                                                                   \
        }                                                                                               \
    } while (false)

/** Root, to act as other users (setresuid) or to mount. */
#define KELVANE_REQUIRE_ROOT() KELVANE_SKIP_UNLESS (::geteuid() == 0, "this test needs root (as CI runs)")

/** The file-system notification the integrity watch uses. */
#define KELVANE_REQUIRE_NOTIFICATION(usesNotification)                                                  \
    KELVANE_REQUIRE_HOST (usesNotification, "KELVANE_ALLOW_NO_INOTIFY", "the system gives no file-system notification now")
