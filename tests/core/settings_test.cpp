// The state-module tree, the settings file and its start-up restore.
#include <gtest/gtest.h>

#include "KelvaneVersion.h"
#include "core/settings/ApplicationSettings.h"
#include "core/settings/BuiltInProfiles.h"
#include "core/settings/DSPSettings.h"
#include "core/settings/KelvaneStateRoot.h"
#include "core/settings/SettingsPaths.h"
#include "tests/support/SettingsFileDecoding.h"
#include "tests/support/TestSupport.h"

#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using kelvane::test::decodeSettingsFile;

namespace
{
struct TestModul : InternalStateModul
{
    explicit TestModul (const juce::String& n, const juce::String& v = "default")
        : InternalStateModul (n)
        , value (v)
    {}
    virtual ~TestModul() = default;

    // Counts the call first, then reads "value"; when the element has no such attribute the
    // current value is passed as the fallback, so the module keeps what it had. The hook runs
    // last, after the new value is in place.
    void restoreState (const juce::XmlElement& e) override
    {
        ++restores;
        value = e.getStringAttribute ("value", value);

        if (onRestore)
            onRestore();
    }

    void saveState (juce::XmlElement& e) override
    {
        ++saves;
        e.setAttribute ("value", value);
    }

    // The whole saved state of a test module; a module that was never restored from a stored value
    // still holds "default", which the restore tests check for.
    juce::String value;
    // Counters the tests read to see how often the tree actually called into each module, for
    // example exactly one restore even when the stored tree is dropped.
    int restores = 0, saves = 0;
    // Empty unless a test sets it; it lets a test run code, such as reporting a change, while a
    // restore is still in progress.
    std::function<void()> onRestore;
};

// A middle module that records what passes upward.
struct RecordingModul final : TestModul
{
    using TestModul::TestModul;
    // Records the name first and then forwards to the base, so a change keeps travelling upward
    // past this module.
    void stateChanged (const juce::String& n) override
    {
        received.add (n);
        TestModul::stateChanged (n);
    }
    juce::StringArray received;
};

// Reads the whole file so a test can compare it byte for byte before and after an action that
// should or should not write.
juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock b;
    f.loadFileAsData (b);
    return b;
}

// One application start: settings store, root, the "Core" module with its
// "MeasureSettings" child and an "IOProvider" stand-in, registered as the
// application registers them.
struct Session
{
    // Wires the tree in a fixed order: "MeasureSettings" under "Core", then "Core" and
    // "IOProvider" under the root. The stored-tree test expects the root's children in that same
    // order, Core first and IOProvider second.
    explicit Session (const juce::File& base)
        : settings (base)
        , root (&settings)
    {
        core.addChildModul (&dsp);
        root.addChildModul (&core);
        root.addChildModul (&io);
    }

    /** Whether the settings writer has written (or failed to write) everything handed to it
        so far; the limit only keeps a fault from hanging the test run. */
    bool written() { return settings.waitUntilWritten (writeWaitMs); }
    // Thirty seconds; also used directly by the folder-flush test, which has an
    // ApplicationSettings but no Session.
    static constexpr int writeWaitMs = 30000;

    // Declared before root because root is constructed with a pointer to it, and members are
    // initialised in declaration order.
    ApplicationSettings settings;
    KelvaneStateRoot root;
    // Named "Core" so its element carries that tag in the stored tree; dsp is nested under it.
    TestModul core { "Core" };
    DSPSettings dsp;
    TestModul io { "IOProvider" };
};

// Each test gets a fresh temporary folder as its settings base; settingsFile is where an
// ApplicationSettings built on that base writes, per the paths checked below.
class SettingsTest : public ::testing::Test
{
protected:
    juce::File base { juce::String (kelvane::test::makeFreshTempDir ("settings")) };
    juce::File settingsFile = base.getChildFile ("quorix/kelvane/kelvane.settings");

    // Decodes the settings file and returns the text stored under the "kelvane" key. It flags an
    // undecodable file as a failure but still returns an empty string, so the find() checks on the
    // result fail instead of crashing.
    std::string storedTree()
    {
        auto pairs = decodeSettingsFile (settingsFile);
        EXPECT_TRUE (pairs.has_value());
        return pairs && pairs->count ("kelvane") ? pairs->at ("kelvane") : std::string();
    }
};
} // namespace

//==============================================================================
TEST (ModuleTree, RegistrationAndChangePropagation)
{
    TestModul a ("A"), b ("B"), child ("C");
    a.addChildModul (&child);
    // Adding the same child twice leaves a single entry.
    a.addChildModul (&child);
    EXPECT_EQ (a.getChildren().size(), 1);
    // Adding the child to a second module makes that module its parent.
    b.addChildModul (&child);
    EXPECT_EQ (child.getParent(), &b);

    RecordingModul middle ("Middle");
    TestModul leaf ("Leaf"), top ("Top");
    top.addChildModul (&middle);
    middle.addChildModul (&leaf);
    // An empty name is replaced by the sender's own name on the way up, so middle receives "Leaf";
    // a non-empty name is passed on unchanged.
    leaf.stateChanged ({});
    leaf.stateChanged ("explicit");
    EXPECT_EQ (middle.received, juce::StringArray ({ "Leaf", "explicit" }));

    TestModul lonely ("Lonely");
    // A report from a module with no parent must simply return.
    lonely.stateChanged ({}); // no parent: nothing happens
}

TEST (ModuleTree, DisabledModuleKeepsItsElementAndChildren)
{
    TestModul root ("kelvane"), off ("Off", "a"), inner ("Inner", "b");
    root.addChildModul (&off);
    off.addChildModul (&inner);
    // Disabling off must not cut its subtree out of saving or restoring; the checks below cover
    // both directions.
    off.setEnabled (false);

    juce::XmlElement e ("kelvane");
    // The disabled module still gets an element, but with no attributes from its own saveState,
    // and its child is saved in full beneath it.
    root.storeStateRecursive (e);
    auto* offElement = e.getChildByName ("Off");
    ASSERT_NE (offElement, nullptr);
    EXPECT_EQ (offElement->getNumAttributes(), 0);
    ASSERT_NE (offElement->getChildByName ("Inner"), nullptr);
    EXPECT_EQ (offElement->getChildByName ("Inner")->getStringAttribute ("value"), "b");

    // The tags differ in case from the module names, and two elements match off. inner ends up
    // with "y", which sits only under the first, lowercase "off", so the lookup ignores case and
    // takes the first match. off itself is skipped (no restore, value stays "a") while its child
    // is still restored.
    auto xml = juce::parseXML (R"(<kelvane value="r"><off value="x"><INNER value="y"/></off><Off value="z"/></kelvane>)");
    root.restoreStateRecursive (*xml);
    EXPECT_EQ (root.value, "r");
    EXPECT_EQ (off.restores, 0);
    EXPECT_EQ (off.value, "a");
    EXPECT_EQ (inner.value, "y");

    // A missing element leaves the module (and its subtree) unchanged.
    inner.value = "kept";
    // An element that names no module is ignored.
    root.restoreStateRecursive (*juce::parseXML ("<kelvane><Unknown/></kelvane>"));
    EXPECT_EQ (inner.value, "kept");
}

//==============================================================================
TEST_F (SettingsTest, StoredTreeIsOneHeaderlessLineInTheCompressedFormat)
{
    Session s (base);
    // The value holds LF and CRLF line breaks, yet the stored line below must contain neither, so
    // they have to be escaped inside the attribute.
    s.core.value = "line one\nline two\r\n";
    s.root.storeState();
    ASSERT_TRUE (s.written());

    const auto stored = storedTree();
    // The stored text is exactly what createStateText produces for the current tree, beginning
    // with the root tag and with no XML header before it.
    EXPECT_EQ (stored, s.root.createStateText().toStdString());
    EXPECT_EQ (stored.rfind ("<kelvane", 0), 0u);
    EXPECT_EQ (stored.find_first_of ("\r\n"), std::string::npos);

    auto xml = juce::parseXML (juce::String::fromUTF8 (stored.c_str()));
    ASSERT_NE (xml, nullptr);
    // Every stored tree carries the version of the program that wrote it; the restore compares
    // this attribute.
    EXPECT_EQ (xml->getStringAttribute ("propertiesFileCreatedWithAppVersion"), KelvaneStateRoot::getApplicationVersion());
    EXPECT_EQ (xml->getChildElement (0)->getTagName(), "Core");
    EXPECT_EQ (xml->getChildElement (0)->getStringAttribute ("value"), s.core.value);
    EXPECT_EQ (xml->getChildElement (0)->getChildElement (0)->getTagName(), "MeasureSettings");
    EXPECT_EQ (xml->getChildElement (1)->getTagName(), "IOProvider");

    // Only the user's file, in the folder given; nothing under the home folder itself.
    const auto options = ApplicationSettings::getStorageOptions (settingsFile.getParentDirectory());
    EXPECT_EQ (options.getDefaultFile(), settingsFile);
    EXPECT_EQ (options.storageFormat, juce::PropertiesFile::storeAsCompressedBinary);
    // Zero delay before saving, and case-insensitive keys.
    EXPECT_EQ (options.millisecondsBeforeSaving, 0);
    EXPECT_TRUE (options.ignoreCaseOfKeyNames);
    // Asking for the common settings returns the same object as the user settings, so there is
    // only one file.
    EXPECT_EQ (s.settings.getCommonSettings (false), s.settings.getUserSettings());
    const juce::File home (juce::SystemStats::getEnvironmentVariable ("HOME", {}));
    // No folders may appear directly under the real home folder while a test uses its own
    // temporary base.
    EXPECT_FALSE (home.getChildFile ("quorix").exists());
    EXPECT_FALSE (home.getChildFile (".kelvane").exists());
}

TEST_F (SettingsTest, ChangeReportWritesTheWholeTreeOnce)
{
    Session s (base);
    s.io.value = "first";
    // A single change report from one leaf causes the whole tree to be stored, which is why core,
    // untouched here, was saved exactly once.
    s.io.stateChanged ({});
    ASSERT_TRUE (s.written());
    EXPECT_NE (storedTree().find ("first"), std::string::npos);
    EXPECT_EQ (s.core.saves, 1);

    // A change nobody reports reaches the file with the next store.
    s.dsp.setCurrentProfileName ("ATSC 85");
    s.root.storeState();
    ASSERT_TRUE (s.written());
    EXPECT_NE (storedTree().find ("currentProfileName=\"ATSC 85\""), std::string::npos);
}

TEST_F (SettingsTest, StartupRestoreReadsTheTreeAndWritesOnlyAfterwards)
{
    {
        // The first session lives in its own block, so the file is read only after that session
        // and its writer are gone.
        Session first (base);
        first.core.value = "stored";
        // Copies the profile at index 3 under a new name so the restore can be seen choosing a
        // profile that is not built in.
        auto mine = ProcessingProfile::createCopy (*first.dsp.getProfileAt (3), "Mine");
        ASSERT_TRUE (first.dsp.addProfile (mine, false, false));
        first.dsp.setCurrentProfileName ("Mine");
        first.root.storeState();
    }
    const auto before = bytesOf (settingsFile);

    Session second (base);
    second.io.value = "new default";
    second.root.autosave(); // the restore has not run yet: nothing is written
    ASSERT_TRUE (second.written());
    // The file still has the first session's bytes.
    EXPECT_EQ (bytesOf (settingsFile), before);

    bool unchangedDuringRestore = false;
    // Changes core and reports it from inside the restore, then waits for the writer. The flag is
    // true only if the file still held the old bytes at that moment, which shows that writes are
    // held back until the restore returns.
    second.core.onRestore = [&] {
        second.core.value = "changed while restoring";
        second.core.stateChanged ({});
        unchangedDuringRestore = second.written() && bytesOf (settingsFile) == before;
    };
    // Returns true when the stored tree was read.
    ASSERT_TRUE (second.root.restoreFromSettings());
    EXPECT_TRUE (unchangedDuringRestore);
    EXPECT_EQ (second.dsp.getCurrentProfileName(), "Mine");
    EXPECT_EQ (second.io.value, "default"); // restored from the file, not the new default
    ASSERT_TRUE (second.written());
    // The change reported during the restore is written once the restore has finished.
    EXPECT_NE (storedTree().find ("changed while restoring"), std::string::npos);

    second.io.value = "later";
    // After the restore, an autosave writes again, unlike the one made before it.
    second.root.autosave();
    ASSERT_TRUE (second.written());
    EXPECT_NE (storedTree().find ("later"), std::string::npos);
}

TEST_F (SettingsTest, TreeOfAnotherVersionOrNoTreeIsReplacedByDefaultsAfterABackup)
{
    struct Case
    {
        juce::String stored;
        const char* backupName; // null: nothing to keep
    };
    // The version text becomes part of the backup name. Path separators and spaces become
    // underscores, so "../../x y" still yields a file inside the settings folder, and a tree with
    // no version attribute is kept as "unversioned". Text that is not XML, or empty text, leaves
    // no kelvane-* file at all.
    const Case cases[] = {
        { "<kelvane propertiesFileCreatedWithAppVersion=\"0.9.1+abc.abc\"><Core value=\"old\"/></kelvane>", "kelvane-0.9.1+abc.abc.settings" },
        { "<kelvane propertiesFileCreatedWithAppVersion=\"../../x y\"><Core value=\"old\"/></kelvane>", "kelvane-.._.._x_y.settings" },
        { "<kelvane><Core value=\"old\"/></kelvane>", "kelvane-unversioned.settings" },
        { "not xml <", nullptr },
        { "", nullptr },
    };
    for (const auto& c : cases)
    {
        // Each case starts from an empty base with only the file written just below.
        base.deleteRecursively();
        {
            // The store is filled directly, without a tree, so the "kelvane" value is exactly the
            // case text and a key the tree does not own sits beside it.
            ApplicationSettings settings (base);
            settings.getUserSettings()->setValue ("kelvane", c.stored);
            settings.getUserSettings()->setValue ("shellKey", "kept");
        }
        const auto before = bytesOf (settingsFile);

        Session s (base);
        s.root.restoreFromSettings();
        EXPECT_EQ (s.core.value, "default") << c.stored;
        // Core is restored exactly once yet keeps "default", so nothing of the replaced tree's
        // "old" value reaches it.
        EXPECT_EQ (s.core.restores, 1) << c.stored;

        ASSERT_TRUE (s.written());
        auto pairs = decodeSettingsFile (settingsFile);
        ASSERT_TRUE (pairs.has_value());
        // The file now holds the tree built from defaults.
        EXPECT_EQ (pairs->at ("kelvane"), s.root.createStateText().toStdString());
        EXPECT_EQ (pairs->at ("shellKey"), "kept"); // the shell's own keys survive

        // The replaced tree is kept, byte for byte, in a file named after its version. (A tree
        // that cannot be read at all is set aside as damaged instead.)
        juce::Array<juce::File> others;
        // Only files in the settings folder itself whose names start with "kelvane-" count as
        // backups here.
        for (const auto& f : settingsFile.getParentDirectory().findChildFiles (juce::File::findFiles, false, "kelvane-*"))
            others.add (f);
        if (c.backupName == nullptr)
        {
            EXPECT_TRUE (others.isEmpty()) << c.stored;
            continue;
        }
        ASSERT_EQ (others.size(), 1) << c.stored;
        EXPECT_EQ (others[0].getFileName(), c.backupName);
        EXPECT_EQ (bytesOf (others[0]), before);
    }

    // A second replacement of the same version never overwrites the first backup.
    const auto first = KelvaneStateRoot::getBackupFileFor (settingsFile, "");
    EXPECT_EQ (first.getFileName(), "kelvane-unversioned.settings");
    ASSERT_TRUE (first.replaceWithText ("first"));
    const auto second = KelvaneStateRoot::getBackupFileFor (settingsFile, "");
    EXPECT_NE (second, first);
    EXPECT_EQ (second.getParentDirectory(), first.getParentDirectory());
    EXPECT_FALSE (second.exists());
}

TEST (StateVersion, OnlyTheReleasePartCountsAndCaseIsIgnored)
{
    // Built without a settings store; the version check needs only the element it is given.
    KelvaneStateRoot root (nullptr);
    const auto mine = KelvaneStateRoot::getApplicationVersion();
    EXPECT_EQ (mine, juce::String (kelvaneReleaseText()) + "." + kelvaneRevision());
    const juce::String release (KELVANE_VERSION_STRING), revision (kelvaneRevision());

    struct Case
    {
        juce::String stored;
        bool restored;
    };
    // Per these cases, the comparison ignores case, surrounding spaces and everything from '+'
    // onward. A different release part, or an empty one, is rejected.
    const Case cases[] = {
        { mine, true },
        { mine.toUpperCase(), true },           // differs only in case
        { release + "+0000000.0000000", true }, // a rebuild with another revision
        { release, true },
        { " " + release + " +x", true },
        { release + ".1+" + revision, false }, // another release
        { "0.0.1+" + revision + "." + revision, false },
        { "+" + revision, false },
        { "", false },
    };
    for (const auto& c : cases)
    {
        juce::XmlElement e ("kelvane");
        e.setAttribute ("propertiesFileCreatedWithAppVersion", c.stored);
        EXPECT_EQ (root.isStateFromThisVersion (e), c.restored) << c.stored;
    }
    // An element with no version attribute is never taken as this version's state.
    EXPECT_FALSE (root.isStateFromThisVersion (juce::XmlElement ("kelvane")));
}

TEST_F (SettingsTest, DamagedFilesStartWithDefaultsAndAreRewrittenValidly)
{
    {
        Session good (base);
        good.core.value = "stored";
        good.root.storeState();
    }
    const auto valid = bytesOf (settingsFile);
    // More than 12 bytes, so halving the valid file still leaves a file that is cut off
    // mid-content rather than empty.
    ASSERT_GT (valid.getSize(), 12u);

    // Builds a tree stamped with the release string, which the version check accepts. Its Core
    // holds a MeasureSettings whose current profile, "Broken", is a copy of a built-in profile
    // with one value set to "nan" and another to "-3". The checks below expect that profile to
    // survive with -23 and 0 for the two values they read.
    auto nanTree = []() {
        juce::XmlElement measure ("MeasureSettings");
        measure.setAttribute ("currentProfileName", "Broken");
        auto* p = measure.createNewChildElement ("ProcessingProfile");
        DSPSettings::writeProfileToXml (*ProcessingProfile::createCopy (*createProfileEbuR128_2011(), "Broken"), *p);
        p->getChildElement (1)->getChildElement (0)->setAttribute ("value", "nan");
        p->getChildElement (11)->getChildElement (0)->setAttribute ("value", "-3");
        return "<kelvane propertiesFileCreatedWithAppVersion=\"" KELVANE_VERSION_STRING "\"><Core>"
            + measure.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()) + "</Core></kelvane>";
    };

    struct Case
    {
        const char* what;
        std::function<void (const juce::File&)> damage;
    };
    const Case cases[] = {
        { "truncated", [&] (const juce::File& f) { f.replaceWithData (valid.getData(), valid.getSize() / 2); } },
        { "not zlib", [] (const juce::File& f) { f.replaceWithText ("CPRP this is not a zlib stream"); } },
        { "random", [] (const juce::File& f) {
             juce::MemoryBlock m (333);
             // A fixed seed, so every run gets the same bytes.
             juce::Random r (7);
             r.fillBitsRandomly (m.getData(), m.getSize());
             f.replaceWithData (m.getData(), m.getSize());
         } },
        { "empty", [] (const juce::File& f) { f.replaceWithText (""); } },
        { "huge count", [] (const juce::File& f) {
             // The same four leading bytes as the "not zlib" case, followed by a real gzip stream.
             // The stream holds the largest int where JUCE's compressed properties format reads
             // its entry count, followed by a single key with no value.
             juce::MemoryOutputStream out;
             out.write ("CPRP", 4);
             {
                 juce::GZIPCompressorOutputStream z (out, 9);
                 z.writeInt (0x7fffffff);
                 z.writeString ("kelvane");
             }
             f.replaceWithData (out.getData(), out.getDataSize());
         } },
        { "not XML under the key", [] (const juce::File& f) {
             // PropertiesFile saves when it is destroyed at the end of the lambda, so this writes
             // a well-formed file whose "kelvane" value is not XML.
             juce::PropertiesFile p (f, ApplicationSettings::getStorageOptions (f.getParentDirectory()));
             p.setValue ("kelvane", "<kelvane <<< &&");
         } },
        { "NaN profile", [&] (const juce::File& f) {
             juce::PropertiesFile p (f, ApplicationSettings::getStorageOptions (f.getParentDirectory()));
             p.setValue ("kelvane", nanTree());
         } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Removed first, so each case starts with only what its damage function writes.
        settingsFile.deleteFile();
        c.damage (settingsFile);

        Session s (base);
        s.root.restoreFromSettings();
        EXPECT_EQ (s.core.value, "default");

        // Only the NaN case has a readable tree; its profile is kept and made current, with the
        // unusable values replaced.
        if (juce::String (c.what) == "NaN profile")
        {
            auto* broken = s.dsp.getProfile ("Broken");
            ASSERT_NE (broken, nullptr);
            EXPECT_EQ (s.dsp.getCurrentProfile(), broken);
            EXPECT_EQ (broken->findValue ("Integrated Loudness")->getValue().value, -23.0f);
            EXPECT_EQ (broken->findValue ("Limiter AttackTime")->getValue().value, 0.0f);
        }
        else
        {
            // Every other case falls back to a fresh start, which this check expects to hold seven
            // profiles.
            EXPECT_EQ (s.dsp.getNumProfiles(), 7);
        }

        // After a damaged start, a store must produce a file that decodes again and holds the
        // current tree.
        s.root.storeState();
        ASSERT_TRUE (s.written());
        const auto pairs = decodeSettingsFile (settingsFile);
        ASSERT_TRUE (pairs.has_value());
        EXPECT_EQ (pairs->at ("kelvane"), s.root.createStateText().toStdString());
    }
}

//==============================================================================
namespace
{
/** The permission bits of a file; -1 when it cannot be examined. */
int permissionsOf (const juce::File& f)
{
    struct stat st
    {};
    // lstat examines a symlink itself rather than its target. The mask keeps the permission bits
    // together with the setuid, setgid and sticky bits.
    return ::lstat (f.getFullPathName().toRawUTF8(), &st) == 0 ? (int) (st.st_mode & 07777) : -1;
}

/** A process umask that lets every creation keep the permissions it asked for. */
struct ScopedOpenUmask
{
    // umask returns the previous mask, which the destructor puts back.
    ScopedOpenUmask()
        : saved (::umask (0))
    {}
    ~ScopedOpenUmask() { ::umask (saved); }
    mode_t saved;
};
} // namespace

// The settings hold the password hashes: the file and every file kept beside it (a backup of
// another version's tree, a damaged file set aside, the file moved from the older folder)
// are readable by their owner only, also when what was there before was not.
TEST_F (SettingsTest, SettingsAndTheFilesKeptBesideThemAreOwnerOnly)
{
    ScopedOpenUmask openUmask; // a creation with wider permissions would show them
    // Sets a file to 0644, so a later 0600 shows that the program narrowed it rather than merely
    // keeping it.
    auto widen = [] (const juce::File& f) { ASSERT_EQ (::chmod (f.getFullPathName().toRawUTF8(), 0644), 0); };

    struct Case
    {
        const char* what;
        std::function<void (const juce::File&)> before; // prepares the folder (base given)
        const char* keptPattern;                        // the file kept beside, or null
    };
    const Case cases[] = {
        { "new", [] (const juce::File&) {}, nullptr },
        { "existing file readable by all", [&] (const juce::File&) {
             {
                 Session first (base);
                 first.root.storeState();
             }
             // The first session has written the file; it is then opened to all readers.
             widen (settingsFile);
         },
          nullptr },
        { "tree of another version", [&] (const juce::File&) {
             {
                 ApplicationSettings settings (base);
                 settings.getUserSettings()->setValue ("kelvane", "<kelvane><Core value=\"old\"/></kelvane>");
             }
             widen (settingsFile);
         },
          "kelvane-*" },
        { "damaged", [&] (const juce::File&) {
             ASSERT_TRUE (settingsFile.getParentDirectory().createDirectory());
             ASSERT_TRUE (settingsFile.replaceWithText ("CPRP this is not a zlib stream"));
             widen (settingsFile);
         },
          "*.damaged-*" },
        { "moved from the older folder", [&] (const juce::File& b) {
             // The older folder lies directly under the base, without the "quorix" level.
             const auto older = b.getChildFile ("kelvane/kelvane.settings");
             ASSERT_TRUE (older.getParentDirectory().createDirectory());
             juce::PropertiesFile p (older, ApplicationSettings::getStorageOptions (older.getParentDirectory()));
             p.setValue ("kelvane", "<kelvane/>");
             // Written explicitly, and then widened while the file still exists.
             p.saveIfNeeded();
             widen (older);
         },
          nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        base.deleteRecursively();
        c.before (base);

        Session s (base);
        s.root.restoreFromSettings();
        // Every case ends in a store, so the checks below see files the program wrote in this run.
        s.core.value = "changed";
        s.root.storeState();
        ASSERT_TRUE (s.written());

        ASSERT_TRUE (settingsFile.existsAsFile());
        EXPECT_EQ (permissionsOf (settingsFile), 0600);
        int kept = 0;
        // Every file in the settings folder is checked, not just the settings file.
        for (const auto& f : settingsFile.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*"))
        {
            SCOPED_TRACE (f.getFileName());
            EXPECT_EQ (permissionsOf (f), 0600); // temporary files left behind included
            // Counts the files matching the pattern; the check after the loop expects exactly one
            // when a pattern is given and none otherwise.
            if (c.keptPattern != nullptr && f.getFileName().matchesWildcard (c.keptPattern, false))
                ++kept;
        }
        EXPECT_EQ (kept, c.keptPattern != nullptr ? 1 : 0);
    }
}

// What an earlier release left open to others is narrowed when the program starts, also
// when it then quits without changing anything (and so writes nothing).
TEST_F (SettingsTest, AStartNarrowsSettingsThatOthersCouldReadOrReplace)
{
    struct Case
    {
        const char* what;
        int fileMode, folderMode;
    };
    // The last case is already narrower than 0600/0700 and must not be widened to them.
    const Case cases[] = {
        { "file readable by all", 0644, 0700 },
        { "folder anyone may write to", 0600, 0777 },
        { "both open", 0666, 0755 },
        { "already private", 0600, 0700 },
        { "narrower than needed", 0400, 0500 }, // left as the user made it
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        base.deleteRecursively();
        {
            Session first (base);
            first.core.value = "stored";
            first.root.storeState();
        }
        // The modes are changed only after the first session has finished writing.
        ASSERT_EQ (::chmod (settingsFile.getFullPathName().toRawUTF8(), (mode_t) c.fileMode), 0);
        ASSERT_EQ (::chmod (settingsFile.getParentDirectory().getFullPathName().toRawUTF8(), (mode_t) c.folderMode), 0);
        const auto bytes = bytesOf (settingsFile);

        {
            // This session only restores, with no store and no change, and is gone before the
            // modes are read.
            Session s (base);
            s.root.restoreFromSettings();
            EXPECT_EQ (s.core.value, "stored");
        }

        const bool narrower = c.fileMode == 0400;
        EXPECT_EQ (permissionsOf (settingsFile), narrower ? 0400 : 0600);
        EXPECT_EQ (permissionsOf (settingsFile.getParentDirectory()), narrower ? 0500 : 0700);
        // Narrowing the modes must leave the contents unchanged.
        EXPECT_EQ (bytesOf (settingsFile), bytes); // nothing was written
        ::chmod (settingsFile.getParentDirectory().getFullPathName().toRawUTF8(), 0700);
    }
}

// The settings folder and the parents it needs are made for the program alone, whatever
// the umask; a folder that was there already keeps its mode.
TEST_F (SettingsTest, FoldersMadeForTheSettingsAreOwnerOnlyWhateverTheUmask)
{
    // With 0277, a folder created with the usual 0777 request would end up 0500: 0777 with the
    // 0277 bits removed leaves owner read and search only. The check below still expects 0700.
    for (mode_t mask : { 0000, 0022, 0277 })
    {
        SCOPED_TRACE (mask);
        base.deleteRecursively();
        ASSERT_TRUE (base.createDirectory());
        // base already exists with 0755, and that mode must survive.
        ASSERT_EQ (::chmod (base.getFullPathName().toRawUTF8(), 0755), 0);
        const auto configBase = base.getChildFile ("home/.config");
        {
            // The mask is put back before the session is destroyed at the end of the block.
            const auto saved = ::umask (mask);
            Session s (configBase);
            s.core.value = "changed";
            s.root.storeState();
            ::umask (saved);
        }

        EXPECT_TRUE (decodeSettingsFile (configBase.getChildFile ("quorix/kelvane/kelvane.settings")).has_value());
        // Every folder this run had to create is expected to be 0700.
        for (auto* folder : { "home", "home/.config", "home/.config/quorix", "home/.config/quorix/kelvane" })
            EXPECT_EQ (permissionsOf (base.getChildFile (folder)), 0700) << folder;
        EXPECT_EQ (permissionsOf (base), 0755);
    }
}

//==============================================================================
TEST_F (SettingsTest, MissingFolderIsCreatedWithParents)
{
    // None of these folders exist yet.
    const auto deep = base.getChildFile ("not/yet/there");
    Session s (deep);
    s.root.storeState();
    ASSERT_TRUE (s.written());
    EXPECT_TRUE (decodeSettingsFile (deep.getChildFile ("quorix/kelvane/kelvane.settings")).has_value());
}

TEST_F (SettingsTest, WriteFailureKeepsRunningAndLeavesTheOldFileIntact)
{
    Session s (base);
    s.core.value = "old";
    s.root.storeState();
    ASSERT_TRUE (s.written());
    const auto old = bytesOf (settingsFile);

    // A full disk: writes beyond 2 KB fail (EFBIG stands in for ENOSPC). The new
    // file (about 4 KB) is smaller than a stream buffer, so the failure shows only
    // when the last bytes are flushed.
    ASSERT_LT (old.getSize(), 2048u);
    // 3000 random bytes give 6000 hex characters, which compression cannot shrink back below the
    // 2048-byte limit.
    juce::MemoryBlock random (3000);
    juce::Random (3).fillBitsRandomly (random.getData(), random.getSize());
    const auto noise = juce::String::toHexString (random.getData(), (int) random.getSize(), 0);
    s.core.value = noise;

    // With SIGXFSZ ignored, a write beyond the limit fails with an error instead of terminating
    // the process, which is the signal's default action.
    const auto oldHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit saved {};
    getrlimit (RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered; the hard limit stays as it was.
    small.rlim_cur = 2048;
    setrlimit (RLIMIT_FSIZE, &small);
    s.root.storeState();
    s.root.autosave();
    const bool writtenWithoutRoom = s.written();
    // The limit and the handler are restored before any ASSERT, so an early return cannot leave
    // them in place.
    setrlimit (RLIMIT_FSIZE, &saved);
    std::signal (SIGXFSZ, oldHandler);

    ASSERT_TRUE (writtenWithoutRoom);
    // The store failed, so the settings count as unsaved, the old file is untouched and no
    // temporary file remains beside it.
    EXPECT_FALSE (s.settings.isSaved());
    EXPECT_EQ (bytesOf (settingsFile), old);
    EXPECT_EQ (settingsFile.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1);

    // Once there is room again the pending tree is written.
    s.settings.saveIfNeeded();
    ASSERT_TRUE (s.written());
    EXPECT_TRUE (s.settings.isSaved());
    // The first 64 characters are enough to show that the new value reached the file.
    EXPECT_NE (storedTree().find (noise.substring (0, 64).toStdString()), std::string::npos);
}

TEST_F (SettingsTest, UnwritableSettingsFolderIsReportedQuietly)
{
    // The settings folder's place is taken by a file: nothing can be written there.
    const auto blocker = base.getChildFile ("quorix/kelvane");
    ASSERT_TRUE (blocker.getParentDirectory().createDirectory());
    ASSERT_TRUE (blocker.replaceWithText ("in the way"));

    Session s (base);
    // The restore still reports success when the folder is unusable.
    EXPECT_TRUE (s.root.restoreFromSettings());
    s.root.storeState();
    s.settings.saveIfNeeded();
    ASSERT_TRUE (s.written());
    // Nothing was saved, and the file standing in the folder's place still holds its text.
    EXPECT_FALSE (s.settings.isSaved());
    EXPECT_EQ (blocker.loadFileAsString(), "in the way");

    if (geteuid() != 0) // root ignores permissions
    {
        const auto other = base.getChildFile ("ro");
        Session w (other);
        w.root.storeState();
        ASSERT_TRUE (w.written());
        const auto old = bytesOf (other.getChildFile ("quorix/kelvane/kelvane.settings"));
        const auto folder = other.getChildFile ("quorix/kelvane");
        // A read-only folder refuses the new file, so the rename into place cannot happen.
        ASSERT_TRUE (folder.setReadOnly (true));
        w.core.value = "changed";
        w.root.storeState();
        const bool writtenReadOnly = w.written();
        // Made writable again before the assertions, so the temporary folder can be removed
        // whatever they find.
        folder.setReadOnly (false);
        ASSERT_TRUE (writtenReadOnly);
        EXPECT_EQ (bytesOf (other.getChildFile ("quorix/kelvane/kelvane.settings")), old);
    }
}

// Each write flushes the settings folder once the new file is in place, so that the rename
// survives a power loss.
TEST_F (SettingsTest, AWriteFlushesTheFolderAfterTheRename)
{
    // Only the store, with no module tree; values are set directly.
    ApplicationSettings settings (base);
    const auto folder = settingsFile.getParentDirectory();
    juce::StringArray flushed;
    juce::String expected;
    // Runs after each folder flush. It checks that the file already holds the value just set and
    // that the folder contains exactly one entry.
    settings.setFolderSyncedHookForTesting ([&] (const juce::File& f) {
        flushed.add (f.getFullPathName());
        // The file is in place by then, and no temporary file is left beside it.
        const auto pairs = decodeSettingsFile (settingsFile);
        EXPECT_TRUE (pairs.has_value() && pairs->count ("probe") != 0 && pairs->at ("probe") == expected.toStdString());
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    });

    // Each value is written and waited for before the next one, so there are exactly two writes.
    for (auto* value : { "first", "second" })
    {
        expected = value;
        settings.getUserSettings()->setValue ("probe", value);
        ASSERT_TRUE (settings.waitUntilWritten (Session::writeWaitMs));
    }
    // One flush per write, each of the settings folder.
    EXPECT_EQ (flushed.joinIntoString ("|"), folder.getFullPathName() + "|" + folder.getFullPathName());
}

//==============================================================================
TEST_F (SettingsTest, OlderSettingsFileIsMovedOnce)
{
    struct Case
    {
        bool older, current, olderHasOtherFile;
        bool expectMoved, expectOlderFolderGone;
    };
    // In order: an older file alone is moved and its folder removed; with another file beside it,
    // it is moved but the folder stays; when a current file exists, neither file is touched; with
    // a current file alone, nothing happens.
    const Case cases[] = {
        { true, false, false, true, true },
        { true, false, true, true, false },
        { true, true, false, false, false },
        { false, true, false, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.older ? "older " : "") + (c.current ? "current " : "") + (c.olderHasOtherFile ? "other" : ""));
        // A separate folder per case, so no case sees the files of another.
        const juce::File b (juce::String (kelvane::test::makeFreshTempDir ("move")));
        const auto olderFile = b.getChildFile ("kelvane/kelvane.settings");
        const auto currentFile = b.getChildFile ("quorix/kelvane/kelvane.settings");

        if (c.older)
        {
            // create() also makes the missing parent folders.
            olderFile.create();
            olderFile.replaceWithText ("older");
        }
        if (c.olderHasOtherFile)
            olderFile.getSiblingFile ("notes.txt").replaceWithText ("x");
        if (c.current)
        {
            currentFile.create();
            currentFile.replaceWithText ("current");
        }

        // Constructing the store is all it takes to perform the move.
        ApplicationSettings settings (b);
        EXPECT_EQ (currentFile.loadFileAsString(), c.expectMoved ? "older" : (c.current ? "current" : ""));
        EXPECT_EQ (olderFile.existsAsFile(), c.older && ! c.expectMoved);
        // The older folder is gone only when the move emptied it, or when it was never made.
        EXPECT_EQ (! olderFile.getParentDirectory().exists(), c.expectOlderFolderGone || ! c.older);
    }
}

TEST (SettingsPathsTest, FolderFollowsXdgConfigHome)
{
    // Kept so the variable can be set back at the end.
    const auto savedXdg = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    const juce::File home (juce::SystemStats::getEnvironmentVariable ("HOME", {}));

    setenv ("XDG_CONFIG_HOME", "/some/where", 1);
    // An absolute XDG_CONFIG_HOME becomes the base of both the current and the older folder.
    EXPECT_EQ (SettingsPaths::getSettingsFolder().getFullPathName(), "/some/where/quorix/kelvane");
    EXPECT_EQ (SettingsPaths::getOlderSettingsFolder().getFullPathName(), "/some/where/kelvane");

    setenv ("XDG_CONFIG_HOME", "relative/path", 1); // not absolute: ignored
    EXPECT_EQ (SettingsPaths::getSettingsFolder(), home.getChildFile (".config/quorix/kelvane"));
    unsetenv ("XDG_CONFIG_HOME");
    // With the variable unset, the base falls back to ".config" under HOME.
    EXPECT_EQ (SettingsPaths::getConfigBase(), home.getChildFile (".config"));
    // Without an argument, the storage options point at the default settings folder.
    EXPECT_EQ (ApplicationSettings::getStorageOptions().getDefaultFile(),
               home.getChildFile (".config/quorix/kelvane/kelvane.settings"));

    setenv ("XDG_CONFIG_HOME", savedXdg.toRawUTF8(), 1);
}
