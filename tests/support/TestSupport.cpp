#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace kelvane::test
{
namespace
{
std::mutex dirsLock;
std::vector<std::string>& createdDirs()
{
    static std::vector<std::string> dirs;
    return dirs;
}

void removeCreatedDirs()
{
    std::lock_guard<std::mutex> l (dirsLock);
    std::error_code ec;
    for (auto& d : createdDirs())
        std::filesystem::remove_all (d, ec);
}
} // namespace

std::string makeFreshTempDir (const std::string& tag)
{
    const char* base = std::getenv ("KELVANE_TEST_TMP");
    std::string root = base != nullptr && *base != 0 ? base : "/tmp";
    std::filesystem::create_directories (root);
    std::string pattern = root + "/kelvane-" + tag + "-XXXXXX";
    std::vector<char> buf (pattern.begin(), pattern.end());
    buf.push_back (0);
    if (mkdtemp (buf.data()) == nullptr)
        throw std::runtime_error ("mkdtemp failed for " + pattern);
    std::string dir (buf.data());

    std::lock_guard<std::mutex> l (dirsLock);
    if (createdDirs().empty())
        std::atexit (removeCreatedDirs);
    createdDirs().push_back (dir);
    return dir;
}
} // namespace kelvane::test
