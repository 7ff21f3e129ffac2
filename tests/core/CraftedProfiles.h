#pragma once
// Profiles made by hand, as a file from outside may hold them: values left out, renamed or
// given twice. Each says whether a run can use it and, when not, what a refusal names. The
// exchange file's reader, the page's import and the engine's runs are tested on the same table.
#include "core/settings/BuiltInProfiles.h"
#include "core/settings/ProcessingProfile.h"

#include <functional>
#include <memory>
#include <vector>

namespace crafted
{
/** The target every crafted profile aims at: not the default, so a run shows which it used. */
constexpr float targetLoudness = -18.0f;

struct Case
{
    juce::String what;
    std::function<void (ProcessingProfile&)> change;
    juce::String whyNot; // empty: a run can use it; otherwise what a refusal says it lacks or repeats
};

inline void removeValue (ProcessingProfile& p, const juce::String& name)
{
    for (int i = p.values.size(); --i >= 0;)
        if (p.values.getUnchecked (i)->getName() == name)
            p.values.remove (i, true);
}

/** Gives the value `from` the name `to`, keeping its numbers (a value made through XML). */
inline void renameValue (ProcessingProfile& p, const juce::String& from, const juce::String& to)
{
    for (int i = 0; i < p.values.size(); ++i)
    {
        if (p.values.getUnchecked (i)->getName() != from)
            continue;
        auto xml = p.values.getUnchecked (i)->createXml();
        xml->setAttribute ("name", to);
        p.values.set (i, new ProcessingValue (*xml), true);
    }
}

inline void keepOnly (ProcessingProfile& p, const juce::StringArray& names)
{
    for (int i = p.values.size(); --i >= 0;)
        if (! names.contains (p.values.getUnchecked (i)->getName()))
            p.values.remove (i, true);
}

/** A user profile of "EBU R128 (2011)" aiming at targetLoudness, changed as the case says. */
inline std::unique_ptr<ProcessingProfile> make (const Case& c, const juce::String& name)
{
    auto p = ProcessingProfile::createCopy (*createProfileEbuR128_2011(), name);
    p->findValue ("Integrated Loudness")->getValue().value = targetLoudness;
    if (c.change)
        c.change (*p);
    return p;
}

inline std::vector<Case> cases()
{
    const juce::StringArray runValues { "Max. True Peak", "Integrated Loudness", "AbsoluteLoudnessThreshold",
                                        "RelativeLoudnessThreshold", "RelativeLRAThreshold", "Use True Peak Limiter",
                                        "Limiter AttackTime", "Limiter ReleaseTime" };
    std::vector<Case> all {
        { "complete", {}, {} },
        { "only the values a run reads", [runValues] (ProcessingProfile& p) { keepOnly (p, runValues); }, {} },
        { "a value of its own besides", [] (ProcessingProfile& p) { renameValue (p, "Max. Momentary", "Mine"); }, {} },
        { "two values", [] (ProcessingProfile& p) { keepOnly (p, { "Integrated Loudness", "Max. True Peak" }); },
          "lacks the values \"AbsoluteLoudnessThreshold\", \"RelativeLoudnessThreshold\", \"RelativeLRAThreshold\", "
          "\"Use True Peak Limiter\", \"Limiter AttackTime\" and \"Limiter ReleaseTime\"" },
        { "no values", [] (ProcessingProfile& p) { p.clearValues(); },
          "lacks the values \"Max. True Peak\", \"Integrated Loudness\", \"AbsoluteLoudnessThreshold\", "
          "\"RelativeLoudnessThreshold\", \"RelativeLRAThreshold\", \"Use True Peak Limiter\", \"Limiter AttackTime\" "
          "and \"Limiter ReleaseTime\"" },
        { "a value named in other letter case", [] (ProcessingProfile& p) { renameValue (p, "Max. True Peak", "max. true peak"); },
          "lacks the value \"Max. True Peak\"" },
        { "a value a run reads given twice", [] (ProcessingProfile& p) { renameValue (p, "Max. Momentary", "Integrated Loudness"); },
          "holds the value \"Integrated Loudness\" more than once" },
        { "another value given twice", [] (ProcessingProfile& p) { renameValue (p, "Max. Momentary", "Max. Short-Term"); },
          "holds the value \"Max. Short-Term\" more than once" },
        { "one value lacking and one twice",
          [] (ProcessingProfile& p) {
              removeValue (p, "AbsoluteLoudnessThreshold");
              renameValue (p, "Max. Momentary", "Integrated Loudness");
          },
          "lacks the value \"AbsoluteLoudnessThreshold\" and holds the value \"Integrated Loudness\" more than once" },
    };
    for (const auto& name : runValues)
        all.push_back ({ "without \"" + name + "\"", [name] (ProcessingProfile& p) { removeValue (p, name); },
                         "lacks the value \"" + name + "\"" });

    // Numbers a run reads beyond what it takes: it would clamp them and measure against
    // another value than the profile shows. At the edges they are taken.
    const auto number = [] (const char* name, float x, bool tolerance = false) {
        return [name, x, tolerance] (ProcessingProfile& p) {
            auto* v = p.findValue (name);
            (tolerance ? v->getTolerance() : v->getValue()).value = x;
        };
    };
    const std::vector<Case> ranges {
        { "a target of 50 LUFS", number ("Integrated Loudness", 50.0f),
          "holds 50 for \"Integrated Loudness\", where a run takes -140 to 1 LUFS" },
        { "a target of -200 LUFS", number ("Integrated Loudness", -200.0f),
          "holds -200 for \"Integrated Loudness\", where a run takes -140 to 1 LUFS" },
        { "a tolerance of 20 LU", number ("Integrated Loudness", 20.0f, true),
          "holds 20 for the tolerance of \"Integrated Loudness\", where a run takes 0 to 10 LU" },
        { "a relative gate above 0", number ("RelativeLoudnessThreshold", 3.0f),
          "holds 3 for \"RelativeLoudnessThreshold\", where a run takes at most 0 LUFS" },
        { "an attack time of 9 s", number ("Limiter AttackTime", 9.0f),
          "holds 9 for \"Limiter AttackTime\", where a run takes 0 to 5 sec" },
        { "a maximum true peak of -61 dBTP and a release time of -1 s",
          [number] (ProcessingProfile& p) {
              number ("Max. True Peak", -61.0f) (p);
              number ("Limiter ReleaseTime", -1.0f) (p);
          },
          "holds -61 for \"Max. True Peak\", where a run takes -60 to 10 dBTP and holds -1 for \"Limiter ReleaseTime\", "
          "where a run takes 0 to 5 sec" },
        { "a release time of 5 s, at the edge", number ("Limiter ReleaseTime", 5.0f), {} },
        { "a momentary limit of 5 LUFS", number ("Max. Momentary", 5.0f),
          "holds 5 for \"Max. Momentary\", where a run takes -140 to 0 LUFS" },
        { "a loudness range limit of -1 LU", number ("Max. Loudness Range", -1.0f),
          "holds -1 for \"Max. Loudness Range\", where a run takes 0 to 120 LUFS" },
    };
    all.insert (all.end(), ranges.begin(), ranges.end());
    return all;
}
} // namespace crafted
