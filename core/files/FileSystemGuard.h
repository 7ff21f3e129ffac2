#pragma once
// The message thread never touches the file system while it handles events, but for a few
// named moments: an Allowed scope marks one, with its reason, for the check that the test
// programs run (tests/support/fsguard/). In a build without tests it is an empty object.

namespace FileSystemGuard
{
#if KELVANE_FILE_SYSTEM_GUARD
extern "C" void kelvaneFileSystemGuardAllow (const char* reason) __attribute__ ((weak));
extern "C" void kelvaneFileSystemGuardEndAllow() __attribute__ ((weak));

/** For its lifetime, file calls on this thread are allowed; the reason says why. */
class Allowed
{
public:
    explicit Allowed (const char* reason)
    {
        if (kelvaneFileSystemGuardAllow != nullptr)
            kelvaneFileSystemGuardAllow (reason);
    }

    ~Allowed()
    {
        if (kelvaneFileSystemGuardEndAllow != nullptr)
            kelvaneFileSystemGuardEndAllow();
    }

    Allowed (const Allowed&) = delete;
    Allowed& operator= (const Allowed&) = delete;
};
#else
class Allowed
{
public:
    explicit constexpr Allowed (const char*) noexcept {}
    Allowed (const Allowed&) = delete;
    Allowed& operator= (const Allowed&) = delete;
};
#endif
} // namespace FileSystemGuard
