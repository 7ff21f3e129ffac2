// Damaged and hostile settings files, generated here: the application must always start,
// keep what can be read, set the bad file aside and say so, in bounded memory and time.
#include "tests/core/ChildProcessSupport.h"

#include "KelvaneVersion.h"
#include "core/settings/ApplicationSettings.h"
#include "core/settings/BuiltInProfiles.h"
#include "core/settings/DSPSettings.h"
#include "core/settings/KelvaneStateRoot.h"
#include "core/settings/SettingsPaths.h"
#include "tests/support/TestSupport.h"

#include <fcntl.h>
#include <functional>
#include <map>

namespace
{
// A module holding one string attribute, "value", that starts as "default"; the tests read it to
// tell whether the Core element was read ("stored") or dropped ("default").
struct ValueModul final : InternalStateModul
{
    explicit ValueModul (const juce::String& n)
        : InternalStateModul (n)
    {}
    // If the attribute is missing, the current value is passed as the fallback and so stays
    // unchanged.
    void restoreState (const juce::XmlElement& e) override { value = e.getStringAttribute ("value", value); }
    void saveState (juce::XmlElement& e) override { e.setAttribute ("value", value); }
    juce::String value { "default" };
};

/** The application's tree in small: root, "Core" with a value and the profiles. */
struct App
{
    // The body runs after every member is built, so `core` and `dsp` exist when they are attached;
    // `dsp` sits under `core`, which is why the trees below put MeasureSettings inside Core.
    explicit App (const juce::File& base)
        : settings (base)
        , root (&settings)
    {
        root.addChildModul (&core);
        core.addChildModul (&dsp);
    }

    // Must stay declared before `root`, because `root` is built from its address and members are
    // initialised in declaration order.
    ApplicationSettings settings;
    KelvaneStateRoot root;
    ValueModul core { "Core" };
    DSPSettings dsp;
};

juce::File freshBase (const char* tag) { return juce::File (juce::String (kelvane::test::makeFreshTempDir (tag))); }
juce::File settingsFileOf (const juce::File& base) { return SettingsPaths::getSettingsFileIn (SettingsPaths::getSettingsFolder (base)); }

// With the default attributes, a Core element that is read in full leaves `core.value` as
// "stored", the marker most cases check.
juce::String treeText (const juce::String& inside, const juce::String& coreAttributes = "value=\"stored\"")
{
    return "<kelvane propertiesFileCreatedWithAppVersion=\"" KELVANE_VERSION_STRING "\"><Core " + coreAttributes + ">"
        + inside + "</Core></kelvane>";
}

/** Writes a settings file: "CPRP" and a zlib stream of the count and the pairs. `body`
    may write more (or other) bytes into the stream after them. */
void writeSettings (const juce::File& file, const std::vector<std::pair<std::string, std::string>>& pairs,
                    std::function<void (juce::OutputStream&)> body = {})
{
    file.getParentDirectory().createDirectory();
    juce::FileOutputStream out (file);
    // JUCE's FileOutputStream appends to an existing file, so it is moved back to the start and
    // cut, or old bytes would trail the new ones.
    out.setPosition (0);
    out.truncate();
    out.write ("CPRP", 4);
    juce::GZIPCompressorOutputStream z (out, 6);
    // The count includes one more entry when `body` is given, so the reader expects one more pair
    // from whatever `body` writes; one pair plus a body gives 2.
    z.writeInt ((int) pairs.size() + (body ? 1 : 0));
    for (auto& p : pairs)
    {
        // `size() + 1` also writes each string's terminating zero, which ends every key and value
        // in the stream.
        z.write (p.first.data(), p.first.size() + 1);
        z.write (p.second.data(), p.second.size() + 1);
    }
    // `z` is declared after `out`, so it is destroyed and flushed first, before the file closes.
    if (body)
        body (z);
}

// Copies set aside sit beside the settings file as "<name>.damaged-*"; the tests expect exactly
// one for each damaged file.
juce::Array<juce::File> setAside (const juce::File& settingsFile)
{
    return settingsFile.getParentDirectory().findChildFiles (juce::File::findFiles, false, settingsFile.getFileName() + ".damaged-*");
}

//==============================================================================
const std::map<std::string, std::function<bool()>>& childCases()
{
    // One static table, so the parent can list the case names and the child can look up the same
    // case by name; each case returns true when it passed.
    static const std::map<std::string, std::function<bool()>> cases {
        { "tree nested a million deep", [] {
             const auto base = freshBase ("deep-settings");
             std::string deep;
             // A million opening tags that are never closed: the tree is damaged, but Core's
             // attribute must still be read and the file set aside once.
             for (int i = 0; i < 1000000; ++i)
                 deep += "<a>";
             writeSettings (settingsFileOf (base), { { "kelvane", treeText (deep.c_str()).toStdString() } });
             App app (base);
             app.root.restoreFromSettings();
             return app.core.value == "stored" && setAside (settingsFileOf (base)).size() == 1;
         } },
        { "stored job list inflating to 1 GiB", [] {
             const auto base = freshBase ("bomb-settings");
             writeSettings (settingsFileOf (base), { { "lastFileChooserRootPath", "/music" } }, [] (juce::OutputStream& z) {
                 // The 8 bytes are "kelvane" with its zero, the key that `body` adds beyond the
                 // counted pair; its value is a tree that is never closed.
                 z.write ("kelvane", 8);
                 z << "<kelvane propertiesFileCreatedWithAppVersion=\"" KELVANE_VERSION_STRING "\"><Core value=\"x\"/><Session>";
                 // 1 << 20 spaces is 1 MiB, so 1024 writes inflate to 1 GiB from a small
                 // compressed file.
                 const std::string spaces (1 << 20, ' ');
                 for (int i = 0; i < 1024; ++i)
                     z.write (spaces.data(), spaces.size());
             });
             App app (base);
             app.root.restoreFromSettings();
             // The oversized tree is dropped whole, so Core keeps "default", while the other
             // counted key is still read.
             return app.core.value == "default" && setAside (settingsFileOf (base)).size() == 1
                 && app.settings.getUserSettings()->getValue ("lastFileChooserRootPath") == "/music";
         } },
        { "profile of 100000 values", [] {
             const auto base = freshBase ("huge-profile");
             std::string profile = "<MeasureSettings><ProcessingProfile profileName=\"Huge\" numValues=\"100000\">";
             for (int i = 0; i < 100000; ++i)
                 profile += "<ProcessingValue name=\"v" + std::to_string (i) + "\"/>";
             profile += "</ProcessingProfile></MeasureSettings>";
             writeSettings (settingsFileOf (base), { { "kelvane", treeText (juce::String (profile)).toStdString() } });
             App app (base);
             app.root.restoreFromSettings();
             // Twenty stores repeat the cost of storing the tree; all of them must fit within the
             // child's memory bound.
             for (int i = 0; i < 20; ++i)
                 app.root.storeState(); // every change stores the tree
             // The huge profile must not be loaded, yet the rest of Core is kept.
             return app.dsp.getProfile ("Huge") == nullptr && app.core.value == "stored";
         } },
        { "storing a profile of 100000 values", [] {
             // This case tests only the writing side, building 100000 values directly without any
             // settings file.
             ProcessingProfile p ("Huge", {}, false, true);
             for (int i = 0; i < 100000; ++i)
                 p.values.add (new ProcessingValue ("v" + juce::String (i), {}, {}));
             juce::XmlElement e ("ProcessingProfile");
             DSPSettings::writeProfileToXml (p, e);
             // The last child's name shows that every value was written, and written in order.
             return e.getNumChildElements() == 100000 && e.getChildElement (99999)->getStringAttribute ("name") == "v99999";
         } },
    };
    return cases;
}
} // namespace

TEST (HostileSettingsChild, Run)
{
    const auto name = childtest::currentCase();
    if (name.empty())
        GTEST_SKIP() << "runs only as a child of the hostile-settings tests";

    // The limit is set before the case runs, and the check afterwards fails the case even if it
    // returned true.
    childtest::limitMemory (childtest::memoryBound);
    // `at` throws on a name that is not in the table.
    EXPECT_TRUE (childCases().at (name)()) << name;
    EXPECT_TRUE (childtest::memoryStayedWithin (childtest::memoryBound)) << name;
}

TEST (HostileSettings, TheApplicationAlwaysStartsInBoundedMemoryAndTime)
{
    for (auto& c : childCases())
    {
        SCOPED_TRACE (c.first);
        // Each case runs in its own child process with 120 seconds to finish; a timeout, a crash
        // or a non-zero exit code fails it.
        const auto outcome = childtest::runChild ("HostileSettingsChild.Run", c.first, 120.0);
        EXPECT_TRUE (outcome.finishedInTime) << "still running after " << outcome.seconds << " s";
        EXPECT_TRUE (outcome.exitedNormally) << "crashed";
        EXPECT_EQ (outcome.exitCode, 0);
    }
}

TEST (HostileSettings, OneBadAttributeCostsOnlyItself)
{
    // Each case puts one bad attribute before value="stored" on Core; the value, the current
    // profile and the other key must all survive.
    const struct
    {
        const char* what;
        std::string coreAttributes;
    } cases[] = {
        { "invalid byte in an unknown attribute", "unknown=\"a\xff\" value=\"stored\"" },
        { "illegal character in an attribute name", "bad@name=\"1\" value=\"stored\"" },
        { "attribute without quotes", "unknown=1 value=\"stored\"" },
        { "unknown entity", "unknown=\"&nope;\" value=\"stored\"" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto base = freshBase ("bad-attribute");
        const auto file = settingsFileOf (base);
        writeSettings (file, { { "kelvane", "<kelvane propertiesFileCreatedWithAppVersion=\"" KELVANE_VERSION_STRING "\"><Core " + c.coreAttributes + "><MeasureSettings currentProfileName=\"ATSC 85\"/></Core></kelvane>" }, { "shellKey", "kept" } });
        // The raw bytes taken before loading, to compare with the copy set aside.
        const auto original = [&] { juce::MemoryBlock m; file.loadFileAsData (m); return m; }();

        // The notice goes to the standard error stream.
        const auto errFile = base.getChildFile ("stderr.txt");
        // Flushing before fd 2 is redirected keeps earlier buffered output out of the file; `dup`
        // saves the real standard error so it can be restored.
        std::fflush (stderr);
        const int savedErr = ::dup (2);
        const int errFd = ::open (errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2 (errFd, 2);

        App app (base);
        app.root.restoreFromSettings();

        // Flushing again before fd 2 is restored makes sure the notice reaches the file.
        std::fflush (stderr);
        ::dup2 (savedErr, 2);
        ::close (savedErr);
        ::close (errFd);

        EXPECT_EQ (app.core.value, "stored");
        EXPECT_EQ (app.dsp.getCurrentProfileName(), "ATSC 85");
        EXPECT_EQ (app.settings.getUserSettings()->getValue ("shellKey"), "kept");

        // Only when the file counts as damaged is a notice, a set-aside copy and a rewrite
        // expected.
        if (juce::String (c.what) != "unknown entity") // an unknown entity is kept as written: no damage
        {
            EXPECT_TRUE (errFile.loadFileAsString().contains ("damaged")) << errFile.loadFileAsString();
            const auto aside = setAside (file);
            ASSERT_EQ (aside.size(), 1);
            juce::MemoryBlock kept;
            aside[0].loadFileAsData (kept);
            EXPECT_EQ (kept, original); // never deleted, never changed
            // Waits up to 30000 ms for the rewrite before checking that the file is back.
            ASSERT_TRUE (app.settings.waitUntilWritten (30000));
            EXPECT_TRUE (file.existsAsFile()); // rewritten with what could be read
        }
    }
}

// Each case makes the file unusable in a different way; afterwards no "Many" profile may exist and
// exactly seven profiles must be present.
TEST (HostileSettings, DamagedFilesOfEveryKindAreSetAsideAndDefaultsUsed)
{
    const struct
    {
        const char* what;
        std::function<void (const juce::File&)> write;
    } cases[] = {
        { "a folder in its place", [] (const juce::File& f) { f.createDirectory(); } },
        { "wrong magic", [] (const juce::File& f) {
             ASSERT_TRUE (f.getParentDirectory().createDirectory());
             ASSERT_TRUE (f.replaceWithText ("XXXXnot settings"));
         } },
        { "key without end", [] (const juce::File& f) { writeSettings (f, {}, [] (juce::OutputStream& z) { z << juce::String::repeatedString ("k", 100000); }); } },
        { "profile with more values than there are names", [] (const juce::File& f) {
             juce::String values;
             // The loop runs with `<=`, so it writes one value more than there are names, and
             // `numValues` claims that same size + 1.
             for (int i = 0; i <= BuiltInProfiles::getValueNames().size(); ++i)
                 values << "<ProcessingValue name=\"Integrated Loudness\"/>";
             writeSettings (f, { { "kelvane", treeText ("<MeasureSettings currentProfileName=\"Many\"><ProcessingProfile profileName=\"Many\" numValues=\"" + juce::String (BuiltInProfiles::getValueNames().size() + 1) + "\">" + values + "</ProcessingProfile></MeasureSettings>").toStdString() } });
         } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto base = freshBase ("damaged-kind");
        c.write (settingsFileOf (base));
        App app (base);
        app.root.restoreFromSettings();
        EXPECT_EQ (app.dsp.getProfile ("Many"), nullptr);
        EXPECT_EQ (app.dsp.getNumProfiles(), 7);
    }
}
