// Measurement record: cleared state, XML round trip and format, damaged XML, LFE selection.
#include <gtest/gtest.h>

#include "chain/ResultHolder.h"
#include "tests/support/TestSupport.h"

namespace
{
// Three channels with a true-peak maximum each and overshoot lists of two, zero and one entries;
// 1.5, 480, 1.0625 and 123456789.25 are binary fractions, while 3/7 needs more than the twelve
// decimals written and 1.01f is not exact in binary.
void fill (ResultHolder& r)
{
    r.resize (3);
    r.il = -23.04f;
    r.msl = -18.5f;
    r.mml = -15.25f;
    r.lr = 7.3f;
    r.maxTruePeakPerChannel.set (0, { 0.891f, 0.0 });
    r.maxTruePeakPerChannel.set (1, { 1.122f, 0.0 });
    r.maxTruePeakPerChannel.set (2, { 0.5f, 0.0 });
    r.overShotsPerChannel[0]->add (new ResultHolder::Overshoot { 1.5f, 480.0 });
    r.overShotsPerChannel[0]->add (new ResultHolder::Overshoot { 1.0625f, 123456789.25 });
    // channel 1 keeps an empty list
    r.overShotsPerChannel[2]->add (new ResultHolder::Overshoot { 1.01f, 3.0 / 7.0 });
}

// Copies each overshoot of channel `ch` by value so that lists from two records can be compared
// with == element by element.
std::vector<ResultHolder::Overshoot> listOf (const ResultHolder& r, int ch)
{
    std::vector<ResultHolder::Overshoot> v;
    for (auto* o : *r.overShotsPerChannel[ch])
        v.push_back (*o);
    return v;
}
} // namespace

// A default-constructed record and one filled and then cleared must write the same text:
// numChannels -1, all four loudness values at the lowest float, and exactly two child elements,
// maxima first, both empty.
TEST (ResultHolder, ClearedRecordWritesTheClearedValues)
{
    ResultHolder fresh, cleared;
    fill (cleared);
    cleared.clear();

    for (auto* r : { &fresh, &cleared })
    {
        juce::XmlElement e ("ResultHolder");
        r->writeToXml (e);
        EXPECT_EQ (e.getStringAttribute ("numChannels"), "-1");

        // The lowest float is written as a double and read back through getDoubleAttribute, so the
        // cast back to float is expected to hit it exactly, with nothing lost in the text.
        for (auto* name : { "il", "msl", "mml", "lr" })
            EXPECT_EQ ((float) e.getDoubleAttribute (name), std::numeric_limits<float>::lowest()) << name;

        ASSERT_EQ (e.getNumChildElements(), 2);
        EXPECT_EQ (e.getChildElement (0)->getTagName(), "maxTruePeakPerChannel");
        EXPECT_EQ (e.getChildElement (1)->getTagName(), "overShotsPerChannel");
        EXPECT_EQ (e.getChildElement (0)->getNumChildElements(), 0);
        EXPECT_EQ (e.getChildElement (1)->getNumChildElements(), 0);
    }
}

// After fill, resize(6) gives six empty overshoot lists, an empty maxima array and il back at the
// lowest float, so a resize discards earlier measurements; a negative size gives no lists.
TEST (ResultHolder, ResizeGivesEmptyListsAndKeepsNoMaxima)
{
    ResultHolder r;
    fill (r);
    r.resize (6);
    EXPECT_EQ (r.numChannels, 6);
    EXPECT_EQ (r.overShotsPerChannel.size(), 6);
    EXPECT_TRUE (r.maxTruePeakPerChannel.isEmpty());
    for (auto* l : r.overShotsPerChannel)
        EXPECT_TRUE (l->isEmpty());
    EXPECT_EQ (r.il, std::numeric_limits<float>::lowest());

    r.resize (-4);
    EXPECT_EQ (r.overShotsPerChannel.size(), 0);
}

// Each overshoot is written as "val:pos;" with twelve decimals; 1.01f widened to double prints as
// 1.009999990463 and 3/7 as 0.428571428571, and channel 1's empty list becomes an element with no
// text.
TEST (ResultHolder, WritesTheOvershootTextFormat)
{
    ResultHolder r;
    fill (r);
    juce::XmlElement e ("OutputResults");
    r.writeToXml (e);

    EXPECT_EQ (e.getStringAttribute ("numChannels"), "3");
    auto* shots = e.getChildByName ("overShotsPerChannel");
    ASSERT_NE (shots, nullptr);
    ASSERT_EQ (shots->getNumChildElements(), 3);
    EXPECT_EQ (shots->getChildElement (0)->getTagName(), "Ch0");
    EXPECT_EQ (shots->getChildElement (0)->getAllSubText(),
               "1.500000000000:480.000000000000;1.062500000000:123456789.250000000000;");
    EXPECT_EQ (shots->getChildElement (1)->getNumChildElements(), 0); // empty list: empty element
    EXPECT_EQ (shots->getChildElement (1)->getAllSubText(), "");
    EXPECT_EQ (shots->getChildElement (2)->getAllSubText(), "1.009999990463:0.428571428571;");

    auto* maxima = e.getChildByName ("maxTruePeakPerChannel");
    ASSERT_EQ (maxima->getNumChildElements(), 3);
    EXPECT_EQ (maxima->getChildElement (1)->getTagName(), "Ch1");
    EXPECT_EQ ((float) maxima->getChildElement (1)->getDoubleAttribute ("val"), 1.122f);
    // Maxima were set with position 0.0, so the default of -1 proves a "pos" attribute is written
    // rather than left out.
    EXPECT_EQ (maxima->getChildElement (1)->getDoubleAttribute ("pos", -1.0), 0.0);

    // Existing children stay first.
    juce::XmlElement withChild ("X");
    // writeToXml appends after existing children: "Before" stays at index 0, the maxima land at 1
    // and the overshoot lists at 2.
    withChild.createNewChildElement ("Before");
    r.writeToXml (withChild);
    EXPECT_EQ (withChild.getChildElement (0)->getTagName(), "Before");
    EXPECT_EQ (withChild.getChildElement (2)->getTagName(), "overShotsPerChannel");
}

TEST (ResultHolder, RoundTripThroughXmlText)
{
    ResultHolder a;
    fill (a);
    juce::XmlElement e ("InputResults");
    a.writeToXml (e);

    // through text, as the stored job list does
    auto parsed = juce::parseXML (e.toString());
    ASSERT_NE (parsed, nullptr);

    ResultHolder b;
    // Nine channels before reading, three after, so readFromXml replaces the channel count and the
    // lists rather than merging with them.
    b.resize (9); // replaced entirely
    b.readFromXml (*parsed);

    EXPECT_EQ (b.numChannels, 3);
    EXPECT_EQ (b.il, a.il);
    EXPECT_EQ (b.msl, a.msl);
    EXPECT_EQ (b.mml, a.mml);
    EXPECT_EQ (b.lr, a.lr);
    ASSERT_EQ (b.maxTruePeakPerChannel.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (b.maxTruePeakPerChannel[i], a.maxTruePeakPerChannel[i]);

    ASSERT_EQ (b.overShotsPerChannel.size(), 3);
    // Exact equality holds because every value of channel 0 is a binary fraction with fewer than
    // twelve decimals.
    EXPECT_EQ (listOf (b, 0), listOf (a, 0)); // exact: these values need fewer than 12 decimals
    EXPECT_TRUE (listOf (b, 1).empty());
    ASSERT_EQ (listOf (b, 2).size(), 1u); // the trailing ";" adds no record
    EXPECT_EQ (listOf (b, 2)[0].val, 1.01f);
    EXPECT_NEAR (listOf (b, 2)[0].pos, 3.0 / 7.0, 1e-12);
    // 3/7 survives only to twelve decimals, 0.428571428571, which is within 1e-12 of it but not
    // equal.
    EXPECT_NE (listOf (b, 2)[0].pos, 3.0 / 7.0); // only 12 decimals survive

    // A cleared record survives too.
    ResultHolder c, d;
    juce::XmlElement ce ("ResultHolder");
    c.writeToXml (ce);
    d.readFromXml (ce);
    EXPECT_EQ (d.numChannels, -1);
    EXPECT_EQ (d.il, std::numeric_limits<float>::lowest());
    EXPECT_EQ (d.lr, std::numeric_limits<float>::lowest());
}

// In each case readFromXml returns a record without stopping: unreadable numbers read as 0, a
// 1e300 loudness becomes the largest float, and the overshoot list count follows numChannels, not
// the child elements present.
TEST (ResultHolder, DamagedXmlReadsWhatIsThereAndNeverFails)
{
    struct Case
    {
        const char* xml;
        int channels;
        float il;
        std::vector<int> listSizes;
        int maxima;
    };
    const Case cases[] = {
        // no numChannels: no lists, overshoot texts ignored; absent loudness reads 0
        { "<R><overShotsPerChannel><Ch0>1:2;</Ch0></overShotsPerChannel></R>", 0, 0.0f, {}, 0 },
        // C integer rule, case-insensitive child names, token without ':' and empty tokens
        { "<R numChannels=' 2abc' il='-23.5'><OVERSHOTSPERCHANNEL><Ch0>1:2;;7;</Ch0><Ch1>x:y</Ch1><Ch2>1:1;</Ch2>"
          "</OVERSHOTSPERCHANNEL></R>",
          2,
          -23.5f,
          { 2, 1 },
          0 },
        // missing channel element among the maxima gives {0, 0}; huge value narrows safely
        { "<R numChannels='1' il='1e300'><maxTruePeakPerChannel><Ch1 val='2'/><Other/></maxTruePeakPerChannel></R>",
          1,
          std::numeric_limits<float>::max(),
          { 0 },
          2 },
        { "<R numChannels='nonsense' il='abc'/>", 0, 0.0f, {}, 0 },
    };
    // The framework finds child names by case-insensitive comparison and complains about a
    // name whose case differs.
    const kelvane::test::AllowedFrameworkAssertions otherCase { "juce_XmlElement.cpp" };

    // For " 2abc", the leading space is skipped and the text after the digits is ignored, giving 2
    // channels; Ch2 then has no list, "1:2;;7;" gives two records with the empty token skipped,
    // and "x:y" still gives one.
    for (const auto& c : cases)
    {
        auto xml = juce::parseXML (c.xml);
        ASSERT_NE (xml, nullptr) << c.xml;
        ResultHolder r;
        r.readFromXml (*xml);
        EXPECT_EQ (r.numChannels, c.channels) << c.xml;
        EXPECT_EQ (r.il, c.il) << c.xml;
        ASSERT_EQ ((size_t) r.overShotsPerChannel.size(), c.listSizes.size()) << c.xml;
        for (size_t i = 0; i < c.listSizes.size(); ++i)
            EXPECT_EQ (r.overShotsPerChannel[(int) i]->size(), c.listSizes[i]) << c.xml;
        EXPECT_EQ (r.maxTruePeakPerChannel.size(), c.maxima) << c.xml;
    }

    // details of the second case
    auto xml = juce::parseXML (cases[1].xml);
    ResultHolder r;
    r.readFromXml (*xml);
    // The token "7" has no ':', so its only number goes to pos and val stays 0.
    EXPECT_EQ (r.overShotsPerChannel[0]->getUnchecked (1)->val, 0.0f); // "7": no ':' -> pos only
    EXPECT_EQ (r.overShotsPerChannel[0]->getUnchecked (1)->pos, 7.0);

    // details of the third: Ch0 missing -> {0,0}, Ch1 -> 2
    auto xml3 = juce::parseXML (cases[2].xml);
    // Reading the third case into the same record replaces the second case's state; the maxima
    // array has two entries although numChannels is 1, with the absent Ch0 read as {0, 0}.
    r.readFromXml (*xml3);
    EXPECT_EQ (r.maxTruePeakPerChannel[0], (ResultHolder::Overshoot { 0.0f, 0.0 }));
    EXPECT_EQ (r.maxTruePeakPerChannel[1].val, 2.0f);
}

TEST (ResultHolder, CopyThroughScratchElement)
{
    ResultHolder in, out;
    fill (in);
    // The output record is resized and cleared before the read, so the channel count and lists
    // that are checked can only come from the scratch element.
    out.resize (1);
    out.clear();
    juce::XmlElement scratch ("ResultHolder");
    in.writeToXml (scratch);
    out.readFromXml (scratch);
    EXPECT_EQ (out.numChannels, 3);
    EXPECT_EQ (listOf (out, 0), listOf (in, 0));
}

// The text made without an element is the element's text, for the cleared record, a filled
// one, one with more overshoots found than kept, and one without channels; and each double
// is written as the framework writes it, also when the same value comes again.
TEST (ResultHolder, TextWithoutAnElementIsTheElementsText)
{
    // appendXmlText builds text directly into a std::string, and for every record it must equal
    // the element's single-line text without a header.
    const auto format = juce::XmlElement::TextFormat().singleLine().withoutHeader();
    ResultHolder cleared, filled, counted, noChannels;
    fill (filled);
    fill (counted);
    // Channel 2 keeps one overshoot but counts 250000, so the count written can differ from the
    // list's length.
    counted.overShotCountPerChannel.set (2, 250000);
    noChannels.resize (0);
    for (auto* r : { &cleared, &filled, &counted, &noChannels })
    {
        juce::XmlElement e ("InputResults");
        r->writeToXml (e);
        std::string text;
        r->appendXmlText (text, "InputResults");
        EXPECT_EQ (juce::String::fromUTF8 (text.data(), (int) text.size()), e.toString (format));
    }

    // Signed zero, values near the switch between plain and exponent notation, 2^31 and larger
    // integers, infinity, NaN and the lowest float, each formatted as the framework formats an
    // attribute.
    const double values[] = { 0.0, -0.0, 1.0, -1.0, 0.5, 4.5, -20.0, 48000.0, 999999.0, -999999.0, 1.0e6, 1.0e-5, 1.0e-6,
                              (double) -23.04f, 1700000000000.0, 5000000000.0, 2147483648.0, 1.0e300, -1.0e-300,
                              std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                              (double) std::numeric_limits<float>::lowest() };
    // Two rounds: the second writes every value again and must give the same text as the first.
    for (int round = 0; round < 2; ++round)
        for (auto v : values)
        {
            juce::XmlElement e ("x");
            e.setAttribute ("v", v);
            std::string text;
            appendXmlDoubleText (text, v);
            EXPECT_EQ (juce::String (text), e.getStringAttribute ("v")) << v;
        }
}

TEST (ChannelIndicesWithoutLfe, LeavesOutTheLfeChannel)
{
    struct Case
    {
        int mask;
        juce::Array<int> expected;
    };
    // Index k is the k-th set bit of the mask; bit 0x8 is the WAVE low-frequency channel. For
    // 0x60F, the bits 0, 1, 2, 3, 9 and 10 are indices 0 to 5, and index 3, the LFE, is left out.
    const Case cases[] = {
        { 0x3, { 0, 1 } },
        { 0x3F, { 0, 1, 2, 4, 5 } },
        { 0x60F, { 0, 1, 2, 4, 5 } },
        { 0x63F, { 0, 1, 2, 4, 5, 6, 7 } },
        { 0x8, {} },
        { 0x4, { 0 } },
        { 0, {} },
        { -5, {} },
        { 0x10003, { 0, 1 } }, // bits above 15 are not channels
    };

    for (const auto& c : cases)
        EXPECT_EQ (channelIndicesWithoutLfe (c.mask), c.expected) << "mask " << c.mask;
}
