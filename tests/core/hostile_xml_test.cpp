// One table of hostile XML, read by every reader of XML from outside: the settings file's
// state tree, the iXML chunk of a WAV file and a profile exchange file. Each case is read
// by all three in a child process with a memory bound and a deadline, and each reader's
// answer is the one its use needs: the settings keep what can be read and set a damaged file
// aside; the WAV file is imported whatever its iXML holds, the chunk reaching the framework's
// parser only when that cannot run away; an exchange file is refused unless it is plain XML.
#include "tests/core/ChildProcessSupport.h"
#include "tests/core/ImportFixtures.h"

#include "KelvaneVersion.h"
#include "core/settings/ApplicationSettings.h"
#include "core/settings/DSPSettings.h"
#include "core/settings/KelvaneStateRoot.h"
#include "core/settings/ProfileExchangeFile.h"
#include "core/settings/ProfileRequirements.h"
#include "core/settings/SettingsPaths.h"
#include "tests/support/TestSupport.h"

#include <map>

namespace
{
using ProfileExchangeFile::ReadError;

struct ValueModul final : InternalStateModul
{
    explicit ValueModul (const juce::String& n)
        : InternalStateModul (n)
    {}
    void restoreState (const juce::XmlElement& e) override { value = e.getStringAttribute ("value", value); }
    void saveState (juce::XmlElement& e) override { e.setAttribute ("value", value); }
    juce::String value { "default" };
};

struct App
{
    explicit App (const juce::File& base)
        : settings (base)
        , root (&settings)
    {
        root.addChildModul (&core);
    }

    ApplicationSettings settings;
    KelvaneStateRoot root;
    ValueModul core { "Core" };
};

/** A hostile feature: what goes before the document element, and what inside it. */
struct Hostile
{
    std::string prolog, inside;
};

/** What each reader is to make of it. */
struct Expected
{
    bool settingsSetAside; // the settings file is damaged: set aside (what can be read is kept)
    bool ixmlRead;         // the chunk reached the framework's parser, which read its values
    ReadError exchange;    // none: the profile is read
};

std::string repeated (const std::string& s, int n)
{
    std::string out;
    out.reserve (s.size() * (size_t) n);
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

std::string nested (int levels) { return repeated ("<a>", levels) + repeated ("</a>", levels); }

std::string manyAttributes (int n)
{
    std::string out = "<x";
    for (int i = 0; i < n; ++i)
        out += " a" + std::to_string (i) + "=\"\"";
    return out + "/>";
}

const std::string laughs = "<!DOCTYPE d [<!ENTITY l0 \"lol\">"
                           "<!ENTITY l1 \"&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;\">"
                           "<!ENTITY l2 \"&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;\">"
                           "<!ENTITY l3 \"&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;\">"
                           "<!ENTITY l4 \"&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;\">"
                           "<!ENTITY l5 \"&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;\">"
                           "<!ENTITY l6 \"&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;\">"
                           "<!ENTITY l7 \"&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;\">"
                           "<!ENTITY l8 \"&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;\">"
                           "<!ENTITY l9 \"&l8;&l8;&l8;&l8;&l8;&l8;&l8;&l8;&l8;&l8;\">]>";

const std::map<std::string, std::pair<Hostile, Expected>>& cases()
{
    static const std::map<std::string, std::pair<Hostile, Expected>> table {
        { "plain element", { { "", "<note>fine</note>" }, { false, true, ReadError::none } } },
        { "nested 60 deep", { { "", nested (60) }, { false, true, ReadError::none } } },
        { "nested 100000 deep", { { "", nested (100000) }, { true, false, ReadError::badText } } },
        // No tags in XML, but tags to the framework's parser, which would descend into each.
        { "100000 tags named with a digit first", { { "", repeated ("<1a>", 100000) + repeated ("</1a>", 100000) }, { true, false, ReadError::badText } } },
        { "5000 attributes on one element", { { "", manyAttributes (5000) }, { true, true, ReadError::badText } } },
        { "9000 references", { { "", "<x>" + repeated ("&amp;", 9000) + "</x>" }, { false, true, ReadError::badText } } },
        { "document type", { { "<!DOCTYPE d>", "" }, { true, false, ReadError::badText } } },
        { "entity expansion", { { laughs, "<x>&l9;</x>" }, { true, false, ReadError::badText } } },
        { "unknown entity", { { "", "<x>&ext;</x>" }, { false, false, ReadError::badText } } },
        { "bad UTF-8", { { "", "<x>m\xc3\x28x</x>" }, { true, true, ReadError::badText } } },
        { "reference to NUL", { { "", "<x>&#0;</x>" }, { false, true, ReadError::badText } } },
        { "unclosed elements", { { "", "<x><y>" }, { true, false, ReadError::notXml } } },
        { "2 MiB of text", { { "", "<x>" + std::string ((size_t) 2 << 20, 'a') + "</x>" }, { false, false, ReadError::expandedTooLarge } } },
    };
    return table;
}

//==============================================================================
juce::File freshDir (const char* tag) { return juce::File (juce::String (kelvane::test::makeFreshTempDir (tag))); }

/** The settings file with the state tree holding the feature inside its "Core" element. */
void readAsSettings (const Hostile& h, const Expected& e)
{
    const auto base = freshDir ("xml-settings");
    const auto file = SettingsPaths::getSettingsFileIn (SettingsPaths::getSettingsFolder (base));
    const std::string tree = h.prolog + "<kelvane propertiesFileCreatedWithAppVersion=\"" KELVANE_VERSION_STRING "\"><Core value=\"stored\">"
        + h.inside + "</Core></kelvane>";

    file.getParentDirectory().createDirectory();
    {
        juce::FileOutputStream out (file);
        out.write ("CPRP", 4);
        juce::GZIPCompressorOutputStream z (out, 6);
        z.writeInt (2);
        for (const std::string& s : { std::string ("kelvane"), tree, std::string ("shellKey"), std::string ("kept") })
            z.write (s.data(), s.size() + 1);
    }

    App app (base);
    app.root.restoreFromSettings();
    EXPECT_EQ (app.core.value, "stored");
    EXPECT_EQ (app.settings.getUserSettings()->getValue ("shellKey"), "kept");
    const auto aside = file.getParentDirectory().findChildFiles (juce::File::findFiles, false, file.getFileName() + ".damaged-*");
    EXPECT_EQ (aside.size(), e.settingsSetAside ? 1 : 0);
}

/** A WAV file with the feature in an iXML chunk before its samples. */
void readAsIxml (const Hostile& h, const Expected& e)
{
    const std::string ixml = h.prolog + "<BWFXML><IXML_VERSION>1.0</IXML_VERSION><ASWG><project>Kelvane</project>" + h.inside + "</ASWG></BWFXML>";
    importtest::WavContent content;
    const auto plain = importtest::makeWavBytes (content); // RIFF(12) fmt(8+16) data
    juce::MemoryOutputStream out;
    out.write (plain.getData(), 36);
    out.write ("iXML", 4);
    out.writeInt ((int) ixml.size());
    out.write (ixml.data(), ixml.size());
    if ((ixml.size() & 1) != 0)
        out.writeByte (0);
    out.write (static_cast<const char*> (plain.getData()) + 36, plain.getSize() - 36);
    auto bytes = out.getMemoryBlock();
    const auto riffSize = (juce::uint32) (bytes.getSize() - 8);
    for (int b = 0; b < 4; ++b)
        static_cast<juce::uint8*> (bytes.getData())[4 + b] = (juce::uint8) (riffSize >> (8 * b));

    const auto file = freshDir ("xml-ixml").getChildFile ("take.wav");
    file.replaceWithData (bytes.getData(), bytes.getSize());
    // The framework's WAV reader makes a string of the chunk's bytes and complains when they are
    // not UTF-8; the chunk is hostile on purpose.
    const kelvane::test::AllowedFrameworkAssertions allowed { "juce_String.cpp" };
    const auto r = checkInputAudioFile (file);
    ASSERT_EQ (r.error.getErrorCode(), 0) << r.error.detail;
    EXPECT_EQ (r.streamInfo.lengthInSamples, content.frames);
    EXPECT_EQ (r.streamInfo.metaData.getValue ("project", {}), e.ixmlRead ? "Kelvane" : "");
}

/** An exchange file with the feature inside a value of its own, beside the values a run
    reads (their numbers left to the reader's defaults). */
void readAsExchangeFile (const Hostile& h, const Expected& e)
{
    std::string runValues;
    int numValues = 1;
    for (const auto* names : { &ProfileRequirements::getScanValueNames(), &ProfileRequirements::getNormaliseValueNames() })
        for (const auto& name : *names)
        {
            runValues += "<ProcessingValue name=\"" + name.toStdString() + "\"/>";
            ++numValues;
        }
    const std::string text = h.prolog + "<ProcessingProfile profileName=\"Hostile\" numValues=\"" + std::to_string (numValues) + "\">"
        + runValues + "<ProcessingValue name=\"Mine\">" + h.inside + "</ProcessingValue></ProcessingProfile>";
    juce::MemoryBlock data;
    {
        juce::MemoryOutputStream out (data, false);
        juce::GZIPCompressorOutputStream zlib (out, -1);
        zlib.write (text.data(), text.size() + 1);
    }
    ReadError error = ReadError::none;
    const auto profile = ProfileExchangeFile::readProfileData (data.getData(), data.getSize(), {}, &error);
    EXPECT_EQ ((int) error, (int) e.exchange);
    EXPECT_EQ (profile != nullptr, e.exchange == ReadError::none);
}
} // namespace

TEST (HostileXmlChild, Run)
{
    const auto name = childtest::currentCase();
    if (name.empty())
        GTEST_SKIP() << "runs only as a child of the hostile-XML test";

    const auto& c = cases().at (name);
    childtest::limitMemory (childtest::memoryBound);
    {
        SCOPED_TRACE ("settings");
        readAsSettings (c.first, c.second);
    }
    {
        SCOPED_TRACE ("iXML");
        readAsIxml (c.first, c.second);
    }
    {
        SCOPED_TRACE ("exchange file");
        readAsExchangeFile (c.first, c.second);
    }
    EXPECT_TRUE (childtest::memoryStayedWithin (childtest::memoryBound)) << name << ": " << childtest::memoryBound;
}

TEST (HostileXml, EveryReaderAnswersEveryCaseInBoundedMemoryAndTime)
{
    for (auto& c : cases())
    {
        SCOPED_TRACE (c.first);
        const auto outcome = childtest::runChild ("HostileXmlChild.Run", c.first, 120.0);
        EXPECT_TRUE (outcome.finishedInTime) << "still running after " << outcome.seconds << " s";
        EXPECT_TRUE (outcome.exitedNormally) << "crashed";
        EXPECT_EQ (outcome.exitCode, 0);
    }
}
