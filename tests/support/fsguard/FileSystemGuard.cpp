#include "tests/support/fsguard/FileSystemGuard.h"
#include "tests/support/fsguard/FileCalls.h"
#include "tests/support/fsguard/PathsToMove.h"

#include <gtest/gtest.h>

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// The sanitizers' symbolizer names inlined functions and source lines; without a sanitizer
// the dynamic symbol table names the functions.
extern "C" void __sanitizer_symbolize_pc (void* pc, const char* format, char* out, size_t size) __attribute__ ((weak));

namespace kelvane::test::fileSystemGuard
{
namespace
{
enum class Mode
{
    standard, // a record fails its test, but one on a path still to move, which is printed
    fail,     // every record fails its test
    report,   // every record is printed
    off
};
Mode mode = Mode::standard;
bool judgeOutsideLoop = false; // watchThisThread's choice
bool judgeOutsideLoopInTest = false; // the running test's fixture asked for it

//==============================================================================
// Paths the framework and the system's libraries read on the message thread by themselves,
// the first time something needs them. None is ours to move.
struct AllowedPrefix
{
    const char* prefix;
    const char* reason;
};
constexpr AllowedPrefix allowedPrefixes[] = {
    { "/usr/share/X11/locale/", "the X library reads its locale tables once, at the first key press it translates" },
    { "/usr/share/fonts/", "the framework's FreeType opens a system font once, the first time a typeface of it is used" },
};

bool isAllowedPath (const char* path)
{
    if (path == nullptr)
        return false;
    for (auto& allowed : allowedPrefixes)
        if (std::strncmp (path, allowed.prefix, std::strlen (allowed.prefix)) == 0)
            return true;
    return false;
}

//==============================================================================
// The framework's event loop: a call whose stack passes through one of these happens while
// the message thread handles an event.
constexpr const char* eventLoopFunctions[] = {
    "_ZN4juce14MessageManager20runDispatchLoopUntilEi", // juce::MessageManager::runDispatchLoopUntil (int)
    "_ZN4juce14MessageManager15runDispatchLoopEv",      // juce::MessageManager::runDispatchLoop()
    "_ZN4juce32dispatchNextMessageOnSystemQueueEb",     // juce::dispatchNextMessageOnSystemQueue (bool)
};

struct CodeRange
{
    std::uintptr_t begin = 0, end = 0;
};
CodeRange eventLoop[std::size (eventLoopFunctions)];

bool findEventLoop()
{
    bool found = false;
    for (size_t i = 0; i < std::size (eventLoopFunctions); ++i)
    {
        void* address = dlsym (RTLD_DEFAULT, eventLoopFunctions[i]);
        Dl_info info {};
        const ElfW (Sym)* symbol = nullptr;
        if (address == nullptr || dladdr1 (address, &info, (void**) &symbol, RTLD_DL_SYMENT) == 0 || symbol == nullptr)
            continue;
        eventLoop[i] = { (std::uintptr_t) address, (std::uintptr_t) address + symbol->st_size };
        found = true;
    }
    return found;
}

/** The index of the first frame inside the event loop, or -1. A frame's address is the one
    its call returns to: the call itself lies just before it. */
int eventLoopFrame (void* const* frames, int numFrames)
{
    for (int i = 0; i < numFrames; ++i)
    {
        const auto pc = (std::uintptr_t) frames[i] - 1;
        for (auto& range : eventLoop)
            if (pc >= range.begin && pc < range.end)
                return i;
    }
    return -1;
}

//==============================================================================
// The records of the running test: written and read on the watched thread only, in
// storage made once (the guard runs inside the C library's calls).
constexpr int maxFrames = 128;    // kept per record, innermost first
constexpr int maxWalked = 4096;   // looked through for the event loop
constexpr int maxRecords = 512;
constexpr size_t maxPath = 512;

enum class Where
{
    inLoop,     // while the event loop handles an event
    outsideLoop, // the test's own code on the watched thread
    tooDeep     // no event loop within maxWalked frames: cannot be told
};

struct Record
{
    const char* function;
    char path[maxPath];
    int count;
    Where where;
    int numFrames;
    void* frames[maxFrames];
};

struct Records
{
    Record list[maxRecords];
    int size = 0;
    int dropped = 0; // distinct stacks beyond the storage
    void* walk[maxWalked]; // the stack being looked at (too large for the thread's stack)
};
Records* records = nullptr;

void note (const char* function, const char* path)
{
    if (isAllowedPath (path))
        return;
    void** frames = records->walk;
    const int numFrames = backtrace (frames, maxWalked);
    const int loop = eventLoopFrame (frames, numFrames);
    Where where = Where::inLoop;
    if (loop < 0)
    {
        if (kelvaneFsGuardInSetUp())
            return;
        where = numFrames >= maxWalked ? Where::tooDeep : Where::outsideLoop;
        // Outside the loop, calls are judged only where the thread or the test asked for it
        // (describe): the others are not kept, so a test that reads many files itself, along
        // many paths, never fills the storage that the calls in its event loop need.
        if (where == Where::outsideLoop && ! judgeOutsideLoop && ! judgeOutsideLoopInTest)
            return;
    }

    // Up to the event loop: the test's own frames outside it are the same for every call.
    const int kept = std::min (maxFrames, loop >= 0 ? loop + 1 : numFrames);
    for (int i = 0; i < records->size; ++i)
    {
        auto& r = records->list[i];
        if (r.function == function && r.where == where && r.numFrames == kept
            && std::memcmp (r.frames, frames, sizeof (void*) * (size_t) kept) == 0)
        {
            ++r.count;
            return;
        }
    }
    if (records->size == maxRecords)
    {
        ++records->dropped;
        return;
    }
    auto& r = records->list[records->size++];
    r.function = function;
    std::snprintf (r.path, maxPath, "%s", path != nullptr ? path : "(an open file)");
    r.count = 1;
    r.where = where;
    r.numFrames = kept;
    std::memcpy (r.frames, frames, sizeof (void*) * (size_t) kept);
}

//==============================================================================
// Reading a record at the test's end.
enum class Owner
{
    framework, // the framework, the system's libraries, the compiler's headers
    program,   // our sources outside tests/
    test       // the tests' own sources
};

struct Frame
{
    std::string function;
    std::string where; // "core/Core.cpp:12" for our sources, else the library's file
    Owner owner = Owner::framework;
};

std::string demangled (const char* name)
{
    if (name == nullptr)
        return "??";
    int status = 0;
    std::unique_ptr<char, decltype (&std::free)> text (abi::__cxa_demangle (name, nullptr, nullptr, &status), &std::free);
    return status == 0 && text != nullptr ? text.get() : name;
}

/** Whose source a file is; our files are then named from the tree's root. The compiler names
    a file relative to the build's folder when the compiler cache made it (its base folder
    setting), so that another checkout's objects can serve this one. */
Owner ownerOf (std::string& file)
{
    if (file.empty() || file == "<null>" || file == "??")
    {
        file.clear();
        return Owner::framework;
    }
    auto path = std::filesystem::path (file);
    if (path.is_relative())
        path = std::filesystem::path (KELVANE_BINARY_DIR) / path;
    const auto relative = path.lexically_normal().lexically_relative (KELVANE_SOURCE_DIR);
    if (relative.empty() || *relative.begin() == "..")
        return Owner::framework;
    file = relative.string();
    return *relative.begin() == "tests" ? Owner::test : Owner::program;
}

/** The functions at a return address, innermost (inlined) first. */
std::vector<Frame> framesAt (void* address)
{
    std::vector<Frame> frames;
    if (__sanitizer_symbolize_pc != nullptr)
    {
        char text[8192] = {};
        // one entry per inlined function, each ended by a zero, the list by two
        __sanitizer_symbolize_pc (address, "%f\x1f%s\x1f%l\x1f%m", text, sizeof text);
        for (const char* entry = text; *entry != 0 && entry < text + sizeof text; entry += std::strlen (entry) + 1)
        {
            // function, file, line, module
            std::vector<std::string> fields (1);
            for (const char* c = entry; *c != 0; ++c)
                if (*c == '\x1f')
                    fields.emplace_back();
                else
                    fields.back() += *c;
            fields.resize (4);
            Frame f;
            f.function = fields[0] == "<null>" ? "??" : fields[0];
            f.owner = ownerOf (fields[1]);
            if (! fields[1].empty())
                f.where = fields[1] + (fields[2].empty() || fields[2] == "0" ? "" : ":" + fields[2]);
            else
                f.where = std::filesystem::path (fields[3]).filename().string();
            frames.push_back (f);
        }
        if (! frames.empty())
            return frames;
    }

    Dl_info info {};
    Frame f;
    if (dladdr ((char*) address - 1, &info) != 0)
    {
        f.function = demangled (info.dli_sname);
        f.where = info.dli_fname != nullptr ? info.dli_fname : "";
        // Without line information, the test program's own code is taken for the program's.
        Dl_info self {};
        if (dladdr ((void*) &framesAt, &self) != 0 && info.dli_fbase == self.dli_fbase)
            f.owner = Owner::program;
    }
    else
    {
        f.function = "??";
    }
    frames.push_back (f);
    return frames;
}

/** The record's frames between the file call and the event loop, innermost first: what
    called the C library's function, then its callers. */
std::vector<Frame> callersOf (const Record& r)
{
    // Leave out the guard: everything up to its definition of the function called.
    int first = 0;
    for (int i = 0; i < r.numFrames; ++i)
    {
        Dl_info info {};
        if (dladdr ((char*) r.frames[i] - 1, &info) != 0 && info.dli_sname != nullptr
            && std::strcmp (info.dli_sname, r.function) == 0)
        {
            first = i + 1;
            break;
        }
    }
    std::vector<Frame> frames;
    for (int i = first; i < r.numFrames; ++i)
        for (auto& f : framesAt (r.frames[i]))
            if (f.where.rfind ("tests/support/fsguard/", 0) != 0) // the guard's own, if inlined
                frames.push_back (std::move (f));
    return frames;
}

/** A function's name without its parameters ("WatchFolder::checkFolders"); a lambda the
    symbolizer names only "operator()" by its place. */
std::string shortName (const Frame& frame)
{
    std::string name;
    int depth = 0;
    for (char c : frame.function)
    {
        if (c == '(')
            ++depth;
        else if (c == ')')
            --depth;
        else if (depth == 0)
            name += c;
    }
    for (const std::string tail : { " const", "::operator" })
        if (name.size() > tail.size() && name.compare (name.size() - tail.size(), tail.size(), tail) == 0)
            name.erase (name.size() - tail.size());
    if (name == "operator" || name.empty())
        return "lambda at " + frame.where;
    return name;
}

bool isLanguageLibrary (const Frame& f)
{
    return f.where.rfind ("/usr/include/c++/", 0) == 0; // std::function's and std::invoke's plumbing
}

/** The path still to move that a record's stack passes through, if any. */
const PathToMove* pathToMoveOf (const std::vector<Frame>& frames)
{
    for (auto& f : frames)
        if (f.owner == Owner::program)
            for (auto& path : pathsToMove)
                if (shortName (f) == path.function)
                    return &path;
    return nullptr;
}

/** A fixture's set-up or tear-down, by the name the symbolizer gives its frame. */
bool isFixtureSetUp (const std::string& name)
{
    for (const std::string part : { "SetUp", "TearDown", "SetUpTestSuite", "TearDownTestSuite" })
        if (name == part || (name.size() > part.size() + 2 && name.compare (name.size() - part.size() - 2, std::string::npos, "::" + part) == 0))
            return true;
    return false;
}

struct Description
{
    std::string text;
    const PathToMove* pathToMove = nullptr;
};

/** The record told in words, or nothing when, inside the event loop, the innermost code of
    ours on its stack is the test's own (a handler the test posted makes its own files). */
Description describe (const Record& r)
{
    auto frames = callersOf (r);
    int innermost = -1, outermost = -1;
    for (int i = 0; i < (int) frames.size(); ++i)
    {
        if (frames[(size_t) i].owner == Owner::framework)
            continue;
        if (innermost < 0)
            innermost = i;
        outermost = i;
    }
    // The test's own code made the call itself (its inputs, its checks): its own, in the
    // event loop (a handler it posted) or outside it.
    if (innermost >= 0 && frames[(size_t) innermost].owner == Owner::test)
        return {};
    if (r.where == Where::outsideLoop)
    {
        // Outside the loop, only the interface tests' thread is the window's; and what a
        // fixture's SetUp or TearDown does is set-up by its place, as the application's start
        // and quit, outside its event loop, are.
        if (! judgeOutsideLoop && ! judgeOutsideLoopInTest)
            return {};
        // The symbolizer finds no source line for some of the test program's own functions
        // (a fixture defined in a header): those are named by the module alone. No function
        // of the program is called SetUp or TearDown.
        for (auto& f : frames)
            if ((f.owner == Owner::test || (f.owner == Owner::framework && f.where.find ('/') == std::string::npos))
                && isFixtureSetUp (shortName (f)))
                return {};
    }

    std::ostringstream text;
    switch (r.where)
    {
        case Where::inLoop: text << "The message thread touched the file system while handling an event: "; break;
        case Where::outsideLoop:
            text << "The message thread touched the file system outside the event loop, in no set-up the test declared"
                    " (fileSystemGuard::SetUp): ";
            break;
        case Where::tooDeep: text << "The message thread touched the file system below a stack too deep to judge: "; break;
    }
    text << r.function << " (\"" << r.path << "\")";
    if (r.count > 1)
        text << ", " << r.count << " times";
    text << "\n";

    // In short: the function of the outside world ours called, then our functions, innermost first.
    std::string ours;
    for (int i = innermost; i >= 0 && i <= outermost; ++i)
        if (frames[(size_t) i].owner != Owner::framework)
            ours += (ours.empty() ? "" : " <- ") + shortName (frames[(size_t) i]);
    std::string through = r.function;
    for (int i = innermost - 1; i >= 0; --i)
        if (! isLanguageLibrary (frames[(size_t) i]))
        {
            through = shortName (frames[(size_t) i]);
            break;
        }
    text << "  through " << through << " from " << (ours.empty() ? "the framework by itself" : ours) << "\n";

    // The stack up to what called our outermost function (the kind of event), or the
    // framework's first frames when none is ours.
    int shown = 0;
    for (int i = 0; i < (int) frames.size(); ++i)
    {
        const auto& f = frames[(size_t) i];
        if (isLanguageLibrary (f))
            continue;
        text << (f.owner == Owner::framework ? "      " : "    > ") << f.function
             << (f.where.empty() ? "" : "  (" + f.where + ")") << "\n";
        ++shown;
        if ((outermost >= 0 && i > outermost) || (outermost < 0 && shown == 12))
            break;
    }
    return { text.str(), pathToMoveOf (frames) };
}

//==============================================================================
class Listener : public ::testing::EmptyTestEventListener
{
    void OnTestStart (const ::testing::TestInfo&) override
    {
        records->size = 0;
        records->dropped = 0;
        judgeOutsideLoopInTest = false;
        __atomic_store_n (&kelvaneFsGuardArmed, watching ? 1 : 0, __ATOMIC_RELEASE);
    }

    void OnTestEnd (const ::testing::TestInfo& test) override
    {
        __atomic_store_n (&kelvaneFsGuardArmed, 0, __ATOMIC_RELEASE);

        std::string failing, printed;
        for (int i = 0; i < records->size; ++i)
        {
            const auto d = describe (records->list[i]);
            if (d.text.empty())
                continue;
            if (mode == Mode::report || (mode == Mode::standard && d.pathToMove != nullptr))
                printed += d.text + (d.pathToMove != nullptr ? std::string ("  still to move: ") + d.pathToMove->what + "\n" : "");
            else
                failing += d.text;
        }
        if (records->dropped > 0)
            (mode == Mode::report ? printed : failing) += std::to_string (records->dropped) + " more stacks found, beyond the guard's storage\n";

        if (! printed.empty())
        {
            std::printf ("[ FS GUARD ] %s.%s (reported, not failed)\n%s", test.test_suite_name(), test.name(), printed.c_str());
            std::fflush (stdout);
        }
        if (! failing.empty())
            ADD_FAILURE() << failing;
    }

public:
    bool watching = false;
};
Listener* listener = nullptr; // owned by gtest's listener list
} // namespace

void install()
{
    const char* setting = std::getenv ("KELVANE_FS_GUARD");
    const std::string value = setting != nullptr ? setting : "";
    if (value.empty())
        mode = Mode::standard;
    else if (value == "fail")
        mode = Mode::fail;
    else if (value == "report")
        mode = Mode::report;
    else if (value == "off")
        mode = Mode::off;
    else
    {
        std::fprintf (stderr, "KELVANE_FS_GUARD is \"%s\": it must be empty, fail, report or off\n", value.c_str());
        std::exit (2);
    }
    if (mode == Mode::off)
        return;

    if (! findEventLoop())
    {
        std::fprintf (stderr, "The file-system guard cannot find the framework's event loop "
                              "(the test program must export its symbols: link with -rdynamic)\n");
        std::exit (2);
    }
    // The stack walker loads its library at its first use: not inside a file call.
    void* frame[1];
    backtrace (frame, 1);

    records = new Records(); // never freed: the listener may run until the process ends
    listener = new Listener();
    ::testing::UnitTest::GetInstance()->listeners().Append (listener);
}

SetUp::SetUp (const char* reason)
{
    (void) reason; // for the reader of the test
    kelvaneFsGuardBeginSetUp();
}

SetUp::~SetUp()
{
    kelvaneFsGuardEndSetUp();
}

void judgeOutsideTheLoopInThisTest()
{
    judgeOutsideLoopInTest = true;
}

void watchThisThread (OutsideTheLoop outside)
{
    if (listener == nullptr)
        return;
    judgeOutsideLoop = outside == OutsideTheLoop::judged;
    kelvaneFsGuardThread = pthread_self();
    listener->watching = true;
}
} // namespace kelvane::test::fileSystemGuard

extern "C" void kelvaneFsGuardNote (const char* function, const char* path)
{
    kelvane::test::fileSystemGuard::note (function, path);
}
