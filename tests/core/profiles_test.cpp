// Processing values, profiles, the built-in standards and the "MeasureSettings" module.
#include <gtest/gtest.h>

#include "core/settings/BuiltInProfiles.h"
#include "core/settings/DSPSettings.h"

#include <cmath>
#include <limits>

namespace
{
// The most negative finite float, which the built-in profiles use as the lower bound of the
// threshold values and as FreeTV OP-59's absolute gate.
constexpr float lowestFloat = std::numeric_limits<float>::lowest();

// Parses text as XML and records a non-fatal failure that names the text when parsing yields null,
// so a bad case shows up in the output.
std::unique_ptr<juce::XmlElement> xml (const juce::String& text)
{
    auto e = juce::parseXML (text);
    EXPECT_NE (e, nullptr) << text;
    return e;
}

// Looks up a value by name and, if it is missing, records a failure and returns a shared empty
// value, so the calling test can keep reading fields instead of following a null pointer.
const ProcessingValue& valueOf (const ProcessingProfile& p, const juce::String& name)
{
    auto* v = p.findValue (name);
    EXPECT_NE (v, nullptr) << name;
    static const ProcessingValue none ("", "", {});
    return v != nullptr ? *v : none;
}

// Copies EBU R128 (2011) under a new name and gives it the description "mine" and its own
// integrated target, so the copy differs from the built-in in ways the tests can check.
std::unique_ptr<ProcessingProfile> userProfile (const juce::String& name, float integratedLoudness = -16.0f)
{
    auto p = ProcessingProfile::createCopy (*createProfileEbuR128_2011(), name);
    p->description = "mine";
    p->findValue ("Integrated Loudness")->getValue().value = integratedLoudness;
    return p;
}

// Writes the profile as one line without an XML header, so two profiles can be compared as plain
// strings.
juce::String profileXmlText (const ProcessingProfile& p)
{
    juce::XmlElement e ("ProcessingProfile");
    DSPSettings::writeProfileToXml (p, e);
    return e.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}
} // namespace

//==============================================================================
TEST (BuiltInProfiles, SevenStandardsInOrderWithEbu2011Current)
{
    // A fresh DSPSettings holds only the built-in standards, and EBU R128 (2011) is the current
    // one.
    DSPSettings settings;
    const juce::StringArray expected { "EBU R128 (2011)", "EBU R128 (2014)", "EBU R128 (2020)", "ATSC 85",
                                       "ARIB TR-B32", "FreeTV OP-59", "ITU-R BS. 1770-3" };
    // This is an assert, not an expect, so the loop below never asks for an index past the end of
    // the list.
    ASSERT_EQ (settings.getNumProfiles(), 7);
    EXPECT_EQ (settings.getCurrentProfileName(), "EBU R128 (2011)");

    for (int i = 0; i < 7; ++i)
    {
        const auto& p = *settings.getProfileAt (i);
        EXPECT_EQ (p.name, expected[i]);
        EXPECT_TRUE (p.description.isEmpty());
        EXPECT_TRUE (p.isStandardProfile);
        EXPECT_FALSE (p.isRemovable);
        // Every standard has the same 13 values, in the order given by getValueNames; the assert
        // guards the inner loop.
        ASSERT_EQ (p.values.size(), 13);

        for (int v = 0; v < 13; ++v)
            EXPECT_EQ (p.values[v]->getName(), BuiltInProfiles::getValueNames()[v]) << p.name;
    }
}

TEST (BuiltInProfiles, ValuesUnitsRangesAndFlagsFollowTheStandards)
{
    // One row per standard: its factory, its loudness unit, the integrated target with its
    // tolerance and tolerance unit, the absolute gate, the true-peak, momentary and short-term
    // maxima with whether each is checked, the limiter switch (1 or 0) and the limiter threshold.
    struct Row
    {
        std::unique_ptr<ProcessingProfile> (*make)();
        const char* unit;
        float il, tol;
        const char* tolUnit;
        float absGate, maxTp;
        bool tpOn;
        float maxM;
        bool mOn;
        float maxS;
        bool sOn;
        float limiter, limiterThreshold;
    };
    // For example, ATSC 85 uses LKFS with a -24 target, a 2 dB tolerance and a -2 dBTP maximum.
    // ITU-R BS. 1770-3 turns off the true-peak check and the limiter (0), yet keeps a -1 dBFS
    // threshold.
    const Row rows[] = {
        { createProfileEbuR128_2011, "LUFS", -23, 1, "LU", -70, -1, true, -15, false, -18, false, 1, -1 },
        { createProfileEbuR128_2014, "LUFS", -23, 0.5f, "LU", -70, -1, true, -15, true, -18, true, 1, -1 },
        { createProfileEbuR128_2020, "LUFS", -23, 1, "LU", -70, -1, true, -15, true, -18, true, 1, -1 },
        { createProfileAtsc85, "LKFS", -24, 2, "dB", -70, -2, true, -23, false, -23, false, 1, -2 },
        { createProfileAribTrB32, "LKFS", -24, 1, "dB", -70, -1, true, -23, false, -23, false, 1, -1 },
        { createProfileFreeTvOp59, "LKFS", -24, 1, "dB", lowestFloat, -2, true, -23, false, -23, false, 1, -2 },
        { createProfileItuBs1770_3, "LUFS", -23, 1, "LU", -70, 0, false, -23, false, -23, false, 0, -1 },
    };

    for (const auto& r : rows)
    {
        const auto p = r.make();
        SCOPED_TRACE (p->name.toStdString());

        // Both flags are expected to match `on`. Every value except the integrated loudness must
        // carry an all-zero tolerance with an empty unit.
        auto check = [&p] (const char* name, float value, const juce::String& unit, float min, float max, bool on) {
            const auto& v = valueOf (*p, name);
            SCOPED_TRACE (name);
            EXPECT_EQ (v.getValue().value, value);
            EXPECT_EQ (v.getValue().unit, unit);
            EXPECT_EQ (v.getValue().min, min);
            EXPECT_EQ (v.getValue().max, max);
            EXPECT_EQ (v.isActivOnScanning(), on);
            EXPECT_EQ (v.isActivOnNormalizing(), on);

            // Only the integrated loudness has a tolerance, and it is checked against the row
            // after the calls below.
            if (juce::String (name) != "Integrated Loudness")
            {
                EXPECT_EQ (v.getTolerance().value, 0.0f);
                EXPECT_TRUE (v.getTolerance().unit.isEmpty());
                EXPECT_EQ (v.getTolerance().min, 0.0f);
                EXPECT_EQ (v.getTolerance().max, 0.0f);
            }
        };

        // The values not taken from the row, such as Ignore Heads (3 s, range 0 to 1000) and the
        // limiter times, are shared by all seven standards.
        check ("Ignore Heads", 3, "sec", 0, 1000, true);
        check ("Integrated Loudness", r.il, r.unit, -140, 1, true);
        check ("AbsoluteLoudnessThreshold", r.absGate, r.unit, lowestFloat, 0, true);
        check ("RelativeLoudnessThreshold", -10, r.unit, lowestFloat, 0, true);
        // The LRA threshold stays in LUFS even for the LKFS standards, unlike the other loudness
        // values, which take r.unit.
        check ("RelativeLRAThreshold", -20, "LUFS", lowestFloat, 0, true);
        check ("Max. True Peak", r.maxTp, "dBTP", -60, 10, r.tpOn);
        check ("Max. Momentary", r.maxM, r.unit, -140, 0, r.mOn);
        check ("Max. Short-Term", r.maxS, r.unit, -140, 0, r.sOn);
        check ("Max. Loudness Range", 10, r.unit, 0, 120, false);
        check ("Use True Peak Limiter", r.limiter, "OnOff", 0, 1, true);
        check ("Limiter Threshold", r.limiterThreshold, "dBFS", -160, 0, true);
        check ("Limiter AttackTime", 0.01f, "sec", 0, 5, true);
        check ("Limiter ReleaseTime", 0.15f, "sec", 0, 5, true);

        // Every standard's tolerance range is 0 to 10; the value and unit come from the row, for
        // example 0.5 LU for EBU R128 (2014).
        const auto& tol = valueOf (*p, "Integrated Loudness").getTolerance();
        EXPECT_EQ (tol.value, r.tol);
        EXPECT_EQ (tol.unit, r.tolUnit);
        EXPECT_EQ (tol.min, 0.0f);
        EXPECT_EQ (tol.max, 10.0f);
        EXPECT_EQ (valueOf (*p, "Use True Peak Limiter").getDescription(),
                   "Use True Peak Limiter to avoid true peak overshots");
    }
}

TEST (BuiltInProfiles, JobCopyIsRemovableUserProfileWithSameValues)
{
    const auto builtIn = createProfileAtsc85();
    // An empty name keeps the source's name, "ATSC 85", and the copy becomes a removable,
    // non-standard profile.
    const auto copy = ProcessingProfile::createCopy (*builtIn, {});
    EXPECT_EQ (copy->name, "ATSC 85");
    EXPECT_FALSE (copy->isStandardProfile);
    EXPECT_TRUE (copy->isRemovable);
    EXPECT_TRUE (copy->hasSameValues (*builtIn));

    // The written flags are "0" and "1", and numValues equals the number of child elements, 13.
    juce::XmlElement e ("ProcessingProfile");
    DSPSettings::writeProfileToXml (*copy, e);
    EXPECT_EQ (e.getStringAttribute ("isStandardProfile"), "0");
    EXPECT_EQ (e.getStringAttribute ("isRemovable"), "1");
    EXPECT_EQ (e.getStringAttribute ("numValues"), "13");
    EXPECT_EQ (e.getNumChildElements(), 13);
}

//==============================================================================
TEST (ProcessingValueXml, NumbersAndAttributesAreWrittenInTheFixedForm)
{
    const auto p = createProfileEbuR128_2011();
    // The integrated loudness is written with its attributes in a fixed order, followed by a Value
    // child and then a Tolerance child.
    const auto e = valueOf (*p, "Integrated Loudness").createXml();
    EXPECT_EQ (e->getTagName(), "ProcessingValue");
    ASSERT_EQ (e->getNumAttributes(), 4);
    EXPECT_EQ (e->getAttributeName (0), "name");
    EXPECT_EQ (e->getAttributeName (1), "description");
    EXPECT_EQ (e->getAttributeName (2), "isActivOnScanning");
    EXPECT_EQ (e->getAttributeName (3), "isActivOnNormalizing");

    auto* v = e->getChildElement (0);
    auto* t = e->getChildElement (1);
    ASSERT_TRUE (v != nullptr && t != nullptr);
    EXPECT_EQ (v->getTagName(), "Value");
    EXPECT_EQ (t->getTagName(), "Tolerance");
    EXPECT_EQ (v->getAttributeName (0), "value");
    EXPECT_EQ (v->getAttributeName (1), "unit");
    EXPECT_EQ (v->getAttributeName (2), "range");
    EXPECT_EQ (v->getStringAttribute ("value"), "-23.0");
    // The range is "min;max", each bound written with 20 decimals; the value itself is written in
    // short form ("-23.0").
    EXPECT_EQ (v->getStringAttribute ("range"), "-140.00000000000000000000;1.00000000000000000000");

    const auto attack = valueOf (*p, "Limiter AttackTime").createXml();
    // The 0.01f attack time is written as the exact value the float holds, not as 0.01, so reading
    // it back gives the same float.
    EXPECT_EQ (attack->getChildElement (0)->getStringAttribute ("value"), "0.009999999776482582");

    // toString lists the same fields as "name (value);" pairs, ending with the value's own unit
    // and range.
    EXPECT_EQ (valueOf (*p, "Ignore Heads").toString(),
               "name (Ignore Heads);description (Ignores a given time at the begin of the measured file);"
               "isActivOnScanning (1);isActivOnNormalizing (1);value (3.0);unit (sec);"
               "range (0.00000000000000000000;1000.00000000000000000000);");
}

TEST (ProcessingValueXml, LowestFloatBoundRoundTrips)
{
    // A range whose minimum is lowestFloat keeps its first token at 48 characters or fewer and
    // reads back as exactly lowestFloat.
    const auto e = writeProcessingValueValueToXml ({ 0.0f, "LUFS", lowestFloat, 0.0f }, "Value");
    const auto range = e->getStringAttribute ("range");
    EXPECT_LE (range.upToFirstOccurrenceOf (";", false, false).length(), 48);
    EXPECT_EQ (readProcessingValueValueFromXml (*e).min, lowestFloat);

    // FreeTV OP-59 holds lowestFloat as its absolute gate value, so cloning each of its values
    // checks that this extreme survives as well.
    const auto freeTv = createProfileFreeTvOp59();
    for (auto* v : freeTv->values)
    {
        auto c = v->clone();
        ASSERT_NE (c, nullptr);
        EXPECT_TRUE (c->isEqual (*v)) << v->getName();
        EXPECT_EQ (c->getValue().value, v->getValue().value) << v->getName();
    }
}

TEST (ProcessingValueXml, ReaderTakesMissingTokensAsZero)
{
    struct Case
    {
        const char* text;
        float value, min, max;
    };
    // Cases read in order: a full element; a missing value read as 0, where the single range token
    // "5" becomes min 5 and max 0; unparsable text read as 0; an empty range giving 0 and 0; and
    // "1;2;3", whose third token is ignored.
    const Case cases[] = {
        { R"(<Value value="-18.5" unit="LU" range="-140;1"/>)", -18.5f, -140, 1 },
        { R"(<Value unit="LU" range="5"/>)", 0, 5, 0 },
        { R"(<Value value="x" range="a;b"/>)", 0, 0, 0 },
        { R"(<Value value="2" range=""/>)", 2, 0, 0 },
        { R"(<Value value="2" range="1;2;3"/>)", 2, 1, 2 },
    };

    for (const auto& c : cases)
    {
        const auto v = readProcessingValueValueFromXml (*xml (c.text));
        EXPECT_EQ (v.value, c.value) << c.text;
        EXPECT_EQ (v.min, c.min) << c.text;
        EXPECT_EQ (v.max, c.max) << c.text;
    }

    // Child tags compare ignoring case; flags read as the framework reads a bool.
    const ProcessingValue v (*xml (R"(<x name="n" isActivOnScanning=" yes" isActivOnNormalizing="0">
                                        <TOLERANCE value="2"/><value value="3"/><Value value="4"/></x>)"));
    // The first child that matches wins: the lower-case "value" gives 3 and the later "Value" with
    // 4 is not read, while "TOLERANCE" is taken even though it comes first.
    EXPECT_EQ (v.getName(), "n");
    EXPECT_EQ (v.getValue().value, 3.0f);
    EXPECT_EQ (v.getTolerance().value, 2.0f);
    EXPECT_TRUE (v.isActivOnScanning());
    EXPECT_FALSE (v.isActivOnNormalizing());
}

TEST (ProcessingValueXml, EqualityToleranceIsBelowOneTenThousandth)
{
    // Only the number varies between the values made here; the name, description, unit and 0-to-1
    // range are the same.
    auto make = [] (float x) { return ProcessingValue ("a", "b", { x, "LU", 0, 1 }); };
    // Numbers 0.00009 apart count as equal and 0.0001 apart as different. NaN is never equal, not
    // even to NaN.
    EXPECT_TRUE (make (1.0f).isEqual (make (1.00009f)));
    EXPECT_FALSE (make (1.0f).isEqual (make (1.0001f)));
    EXPECT_FALSE (make (std::nanf ("")).isEqual (make (std::nanf (""))));

    auto flagged = make (1.0f);
    // The scanning and normalizing flags also take part in equality.
    flagged.setActivOnNormalizing (false);
    EXPECT_FALSE (flagged.isEqual (make (1.0f)));

    // Profiles: different counts differ; values without a namesake are not compared.
    ProcessingProfile a, b;
    EXPECT_TRUE (a.hasSameValues (b));
    // With x against nothing the counts differ. With x against y the counts match and no name is
    // shared, so nothing is compared. With x=1 against x=2 the profiles differ; set() with true
    // deletes the replaced y.
    a.values.add (new ProcessingValue ("x", "", { 1, "", 0, 0 }));
    EXPECT_FALSE (a.hasSameValues (b));
    b.values.add (new ProcessingValue ("y", "", { 9, "", 0, 0 }));
    EXPECT_TRUE (a.hasSameValues (b));
    b.values.set (0, new ProcessingValue ("x", "", { 2, "", 0, 0 }), true);
    EXPECT_FALSE (a.hasSameValues (b));
}

//==============================================================================
TEST (ProfileXml, ReadingFollowsTheAttributeRules)
{
    // A profile with no profileName is rejected. The tag name does not matter ("P" is read), and a
    // missing isRemovable reads as false.
    EXPECT_EQ (DSPSettings::readProfileFromXml (*xml (R"(<ProcessingProfile numValues="0"/>)"), {}), nullptr);

    const auto empty = DSPSettings::readProfileFromXml (*xml (R"(<P profileName="E"/>)"), {});
    ASSERT_NE (empty, nullptr);
    EXPECT_EQ (empty->values.size(), 0);
    EXPECT_FALSE (empty->isRemovable);

    // numValues says 3 but only 2 ProcessingValue children follow, so the profile is rejected.
    const auto two = R"(<P profileName="T" numValues="3"><ProcessingValue name="a"/><ProcessingValue name="b"/></P>)";
    EXPECT_EQ (DSPSettings::readProfileFromXml (*xml (two), {}), nullptr);

    // A non-empty name argument overrides the stored profileName. A standard profile is never
    // removable, even when its XML says isRemovable="1".
    const auto std1 = DSPSettings::readProfileFromXml (
        *xml (R"(<P profileName="S" isStandardProfile="1" isRemovable="1" profileDescription="d"/>)"), "Other");
    ASSERT_NE (std1, nullptr);
    EXPECT_EQ (std1->name, "Other");
    EXPECT_EQ (std1->description, "d");
    EXPECT_TRUE (std1->isStandardProfile);
    EXPECT_FALSE (std1->isRemovable);

    auto standard = createProfileAtsc85();
    standard->isRemovable = true;
    // Writing applies the same rule: a standard profile is stored with isRemovable="0", whatever
    // its flag holds in memory.
    EXPECT_TRUE (profileXmlText (*standard).contains ("isRemovable=\"0\""));
}

TEST (ProfileXml, UserProfileRoundTripsExactly)
{
    auto p = userProfile ("Podcast", -16.0f);
    // Changing one flag makes sure the flags themselves survive the round trip, not just the
    // numbers.
    p->findValue ("Max. True Peak")->setActivOnScanning (false);
    juce::XmlElement e ("ProcessingProfile");
    DSPSettings::writeProfileToXml (*p, e);

    const auto back = DSPSettings::readProfileFromXml (e, {});
    ASSERT_NE (back, nullptr);
    EXPECT_EQ (back->name, "Podcast");
    EXPECT_EQ (back->description, "mine");
    EXPECT_TRUE (back->isRemovable);
    EXPECT_TRUE (back->hasSameValues (*p));
    EXPECT_EQ (profileXmlText (*back), profileXmlText (*p));
}

// Damaged or hand-edited numbers never reach a job: they are clamped into the
// built-in range of that value's name, or take the "EBU R128 (2011)" value.
TEST (ProfileXml, UnsafeNumbersAreClampedOrReplacedByTheEbuDefault)
{
    struct Case
    {
        const char* name;
        const char* valueXml;
        float value, min, max;
    };
    // Cases use the built-in range of the named value. NaN, a missing value or "abc" takes the EBU
    // target, -23. 1e300 is clamped to 1. -inf becomes -140, and the stored -1e9;1e9 range is
    // replaced by -140;1, as is the reversed 5;-5. An unknown name keeps 1e6 outside its own -7;2
    // range.
    const Case cases[] = {
        { "Integrated Loudness", R"(<Value value="nan" unit="LUFS" range="-140;1"/>)", -23, -140, 1 },
        { "Integrated Loudness", R"(<Value unit="LUFS" range="-140;1"/>)", -23, -140, 1 },
        { "Integrated Loudness", R"(<Value value="abc" unit="LUFS" range="-140;1"/>)", -23, -140, 1 },
        { "Integrated Loudness", R"(<Value value="1e300" unit="LUFS" range="-140;1"/>)", 1, -140, 1 },
        { "Integrated Loudness", R"(<Value value="-inf" unit="LUFS" range="-1e9;1e9"/>)", -140, -140, 1 },
        { "Integrated Loudness", R"(<Value value="-20" unit="LUFS" range="5;-5"/>)", -20, -140, 1 },
        { "Integrated Loudness", R"(<Value value="-20" unit="LUFS" range="-50"/>)", -20, -50, 1 },
        { "Limiter AttackTime", R"(<Value value="-0.5" unit="sec" range="0;5"/>)", 0, 0, 5 },
        { "Limiter ReleaseTime", R"(<Value value="99" unit="sec" range="0;5"/>)", 5, 0, 5 },
        { "Max. True Peak", R"(<Value value="NaN" unit="dBTP" range="nan;nan"/>)", -1, -60, 10 },
        { "AbsoluteLoudnessThreshold", R"(<Value value="-inf" unit="LUFS" range="-inf;0"/>)", lowestFloat,
          lowestFloat, 0 },
        { "Unknown", R"(<Value value="nan" unit="x" range="inf;2"/>)", 0, 0, 2 },
        { "Unknown", R"(<Value value="1e6" unit="x" range="-7;2"/>)", 1e6f, -7, 2 },
    };

    for (const auto& c : cases)
    {
        // Each case is wrapped in a one-value profile whose tolerance is 1e30, so every case also
        // checks that the tolerance ends up finite.
        const auto text = juce::String ("<ProcessingProfile profileName=\"P\" numValues=\"1\">"
                                        "<ProcessingValue name=\"")
            + c.name + "\">" + c.valueXml
            + "<Tolerance value=\"1e30\" range=\"0;1e30\"/></ProcessingValue></ProcessingProfile>";
        const auto p = DSPSettings::readProfileFromXml (*xml (text), {});
        ASSERT_NE (p, nullptr) << text;
        const auto& v = *p->values[0];
        SCOPED_TRACE (text.toStdString());
        EXPECT_EQ (v.getValue().value, c.value);
        EXPECT_EQ (v.getValue().min, c.min);
        EXPECT_EQ (v.getValue().max, c.max);
        EXPECT_TRUE (std::isfinite (v.getTolerance().value));
    }

    // Tolerances are clamped too: 0 to 10 for the integrated loudness, 0 elsewhere;
    // a missing one takes the EBU tolerance.
    const auto p = DSPSettings::readProfileFromXml (*xml (R"(<P profileName="T" numValues="2">
        <ProcessingValue name="Integrated Loudness"><Value value="-23"/><Tolerance value="50" unit="LU" range="0;10"/></ProcessingValue>
        <ProcessingValue name="Integrated Loudness"><Value value="-23"/></ProcessingValue></P>)"),
                                                    {});
    ASSERT_NE (p, nullptr);
    // The tolerance of 50 is clamped to 10. The second value has no tolerance and gets EBU R128
    // (2011)'s 1 LU, with a range maximum of 10.
    EXPECT_EQ (p->values[0]->getTolerance().value, 10.0f);
    EXPECT_EQ (p->values[1]->getTolerance().value, 1.0f);
    EXPECT_EQ (p->values[1]->getTolerance().max, 10.0f);
}

//==============================================================================
TEST (DSPSettingsProfiles, AddProfileReplaceAndRenameRules)
{
    DSPSettings s;
    auto p = userProfile ("N");
    // The arguments are the profile, then replace, then rename. On success the settings take
    // ownership and leave the caller's pointer null, so the count goes from 7 to 8.
    ASSERT_TRUE (s.addProfile (p, false, false));
    EXPECT_EQ (p, nullptr);
    EXPECT_EQ (s.getNumProfiles(), 8);

    auto clash = userProfile ("N");
    // Adding a name that is already taken, without either flag, is refused, and the caller keeps
    // the profile.
    EXPECT_FALSE (s.addProfile (clash, false, false));
    ASSERT_NE (clash, nullptr);
    EXPECT_EQ (s.getNumProfiles(), 8);

    auto n1 = userProfile ("N_1");
    ASSERT_TRUE (s.addProfile (n1, false, false));
    auto renamed = userProfile ("N");
    // Because N and N_1 are taken, renaming picks N_2. The renamed profile comes out with an empty
    // description, not "mine".
    ASSERT_TRUE (s.addProfile (renamed, false, true));
    ASSERT_NE (s.getProfile ("N_2"), nullptr);
    EXPECT_TRUE (s.getProfile ("N_2")->description.isEmpty());
    EXPECT_TRUE (s.getProfile ("N_2")->isRemovable);

    // Both flags: replace wins; the old one is deleted, the new one appended at the end.
    auto replacement = userProfile ("N", -14.0f);
    // The raw pointer is kept because ownership moves away on success, and the test needs to check
    // which object ended up in the list.
    auto* raw = replacement.get();
    ASSERT_TRUE (s.addProfile (replacement, true, true));
    EXPECT_EQ (s.getProfile ("N"), raw);
    EXPECT_EQ (s.getProfileAt (s.getNumProfiles() - 1), raw);
    // There are 7 built-ins plus N, N_1 and N_2, which makes 10; replacing N deletes one profile
    // and appends another, so the count does not change.
    EXPECT_EQ (s.getNumProfiles(), 10);

    std::unique_ptr<ProcessingProfile> none;
    // A null profile is refused, even with both flags set.
    EXPECT_FALSE (s.addProfile (none, true, true));

    // Every candidate N_1 ... N_1000 taken: refused, the caller keeps the profile.
    DSPSettings full;
    // The loop adds F and then F_1 to F_1000, all with distinct names, so each one is accepted.
    for (int n = 0; n <= 1000; ++n)
    {
        auto q = std::make_unique<ProcessingProfile> (n == 0 ? juce::String ("F") : "F_" + juce::String (n), "", false, true);
        ASSERT_TRUE (full.addProfile (q, false, false));
    }
    auto f = std::make_unique<ProcessingProfile> ("F", "", false, true);
    EXPECT_FALSE (full.addProfile (f, false, true));
    EXPECT_NE (f, nullptr);
}

TEST (DSPSettingsProfiles, ReplacingOrRemovingTheCurrentProfileNeverLeavesItDangling)
{
    DSPSettings s;
    auto p = userProfile ("Mine", -16.0f);
    ASSERT_TRUE (s.addProfile (p, false, false));
    s.setCurrentProfileName ("Mine");

    auto replacement = userProfile ("Mine", -14.0f);
    auto* raw = replacement.get();
    // Replacing the current profile moves the current one to the new object, which carries the -14
    // target.
    ASSERT_TRUE (s.addProfile (replacement, true, false));
    EXPECT_EQ (s.getCurrentProfile(), raw);
    EXPECT_EQ (s.getCurrentProfile()->findValue ("Integrated Loudness")->getValue().value, -14.0f);

    // The built-in current profile replaced by a user profile of the same name.
    s.setCurrentProfileName ("EBU R128 (2011)");
    auto shadow = userProfile ("EBU R128 (2011)", -20.0f);
    // The name stays current, but it now belongs to the user's copy (target -20) instead of the
    // deleted built-in.
    ASSERT_TRUE (s.addProfile (shadow, true, true));
    EXPECT_EQ (s.getCurrentProfileName(), "EBU R128 (2011)");
    EXPECT_FALSE (s.getCurrentProfile()->isStandardProfile);
    EXPECT_EQ (s.getCurrentProfile()->findValue ("Integrated Loudness")->getValue().value, -20.0f);

    // Removing: out of range does nothing; the current one hands over to its predecessor.
    const int count = s.getNumProfiles();
    // An index equal to the count, and -1, are both out of range and leave the list as it was.
    s.removeProfile (count);
    s.removeProfile (-1);
    EXPECT_EQ (s.getNumProfiles(), count);
    // The list is now EBU 2014, EBU 2020, ATSC 85, ..., Mine and the user's EBU 2011. Removing the
    // current ATSC 85 at index 2 makes EBU 2020, at index 1, current.
    s.setCurrentProfileName ("ATSC 85");
    s.removeProfile (2); // "ATSC 85" moved up to index 2 after the built-in EBU 2011 was replaced
    EXPECT_EQ (s.getCurrentProfileName(), "EBU R128 (2020)");

    // Profiles are removed from the front until only one is left; the call that follows tries to
    // remove that last one.
    while (s.getNumProfiles() > 1)
        s.removeProfile (0);
    s.removeProfile (0); // the last profile stays: there is always a current one
    ASSERT_EQ (s.getNumProfiles(), 1);
    EXPECT_EQ (s.getCurrentProfile(), s.getProfileAt (0));
}

TEST (DSPSettingsProfiles, SaveAndRestoreKeepOnlyUserProfiles)
{
    DSPSettings s;
    s.setCurrentProfileName ("ATSC 85");
    juce::XmlElement onlyBuiltIns ("MeasureSettings");
    // Built-in profiles are not stored, so the state holds only the current name and no child
    // elements.
    s.saveState (onlyBuiltIns);
    EXPECT_EQ (onlyBuiltIns.getNumAttributes(), 1);
    EXPECT_EQ (onlyBuiltIns.getStringAttribute ("currentProfileName"), "ATSC 85");
    EXPECT_EQ (onlyBuiltIns.getNumChildElements(), 0);

    auto a = userProfile ("A", -18.0f);
    auto shadow = userProfile ("EBU R128 (2014)", -21.0f);
    ASSERT_TRUE (s.addProfile (a, false, false));
    // The shadow replaces the built-in EBU R128 (2014) and becomes a user profile, so it is saved
    // together with A: two children.
    ASSERT_TRUE (s.addProfile (shadow, true, false));
    s.setCurrentProfileName ("EBU R128 (2014)");
    juce::XmlElement stored ("MeasureSettings");
    s.saveState (stored);
    EXPECT_EQ (stored.getNumChildElements(), 2);

    // Add junk a damaged file might hold: a standard profile, a count mismatch,
    // one without a name, and a NaN target.
    auto* fake = stored.createNewChildElement ("ProcessingProfile");
    // Child 1 is the second value, the integrated loudness, and its child 0 is its Value. Setting
    // it to 0 shows whether a stored standard profile could overwrite the built-in one.
    DSPSettings::writeProfileToXml (*createProfileAtsc85(), *fake);
    fake->getChildElement (1)->getChildElement (0)->setAttribute ("value", "0");
    // The first junk element has no name and the second claims 5 values but has none; reading
    // rejects both.
    stored.createNewChildElement ("ProcessingProfile")->setAttribute ("numValues", "0");
    auto* bad = stored.createNewChildElement ("ProcessingProfile");
    bad->setAttribute ("profileName", "Bad");
    bad->setAttribute ("numValues", "5");
    // The tag name "whatever" is still read as a profile, and its NaN target comes back as the EBU
    // -23.
    auto* nanProfile = stored.createNewChildElement ("whatever");
    DSPSettings::writeProfileToXml (*userProfile ("NaN"), *nanProfile);
    nanProfile->getChildElement (1)->getChildElement (0)->setAttribute ("value", "nan");

    DSPSettings restored;
    restored.restoreState (stored);
    // The 6 remaining built-ins come first (the stored EBU R128 (2014) takes the built-in's
    // place), followed by A, the shadow and NaN in their stored order: 9 profiles.
    ASSERT_EQ (restored.getNumProfiles(), 9);
    const juce::StringArray order { "EBU R128 (2011)", "EBU R128 (2020)", "ATSC 85", "ARIB TR-B32", "FreeTV OP-59",
                                    "ITU-R BS. 1770-3", "A", "EBU R128 (2014)", "NaN" };
    for (int i = 0; i < order.size(); ++i)
        EXPECT_EQ (restored.getProfileAt (i)->name, order[i]);

    EXPECT_EQ (restored.getProfile ("NaN")->findValue ("Integrated Loudness")->getValue().value, -23.0f);
    EXPECT_EQ (restored.getProfile ("ATSC 85")->findValue ("Integrated Loudness")->getValue().value, -24.0f);
    EXPECT_TRUE (restored.getProfile ("ATSC 85")->isStandardProfile);

    // The stored user profile shadowing a built-in one is current, not a deleted one.
    EXPECT_EQ (restored.getCurrentProfileName(), "EBU R128 (2014)");
    EXPECT_FALSE (restored.getCurrentProfile()->isStandardProfile);
    EXPECT_EQ (restored.getCurrentProfile()->findValue ("Integrated Loudness")->getValue().value, -21.0f);

    // A stored current name that names no profile leaves the current one unchanged.
    juce::XmlElement unknown ("MeasureSettings");
    // Restoring a state whose current name matches no profile keeps the current profile as it is.
    unknown.setAttribute ("currentProfileName", "gone");
    restored.restoreState (unknown);
    EXPECT_EQ (restored.getCurrentProfileName(), "EBU R128 (2014)");
}

TEST (DSPSettingsProfiles, ChangeMessageFollowsTheCurrentProfile)
{
    // Counts the change callbacks that DSPSettings delivers through its change listener.
    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    } counter;

    DSPSettings s;
    // Pending messages are dispatched before the listener is added, so messages sent during
    // construction are not counted.
    s.dispatchPendingMessages();
    s.addChangeListener (&counter);
    auto p = userProfile ("X");
    // Adding a profile that is not current sends no change message.
    s.addProfile (p, false, false);
    s.dispatchPendingMessages();
    EXPECT_EQ (counter.count, 0);

    // A name that matches no profile leaves the current profile unchanged and sends nothing.
    s.setCurrentProfileName ("nothing");
    s.dispatchPendingMessages();
    EXPECT_EQ (counter.count, 0);

    // Two changes made before a dispatch reach the listener as a single callback, because JUCE
    // change broadcasts are coalesced.
    s.setCurrentProfileName ("X");
    s.setCurrentProfileName ("ATSC 85");
    s.dispatchPendingMessages();
    EXPECT_EQ (counter.count, 1);
    s.removeChangeListener (&counter);
}
