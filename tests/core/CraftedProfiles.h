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
    return all;
}
} // namespace crafted
