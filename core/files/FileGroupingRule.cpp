/*
 * Matches a file's name, without folder and extension, against a rule's wildcard endings in the
 * order they were added, and from the first hit derives the ending text, the speaker index or the
 * name with the ending cut off. FilePathParts::split takes paths apart and withName puts them
 * back, so removeGroupingEnding keeps the folder and extension. The two built-in rules are filled
 * from fixed lists, and rules are listed and compared by name and by discriminators in order.
 */
#include "core/files/FileGroupingRule.h"

FilePathParts FilePathParts::split (const juce::String& path)
{
    auto p = path;
    // The loop stops at one character, so "/" stays "/" while "/a/b/" becomes "/a/b".
    while (p.length() > 1 && p.endsWithChar ('/'))
        p = p.dropLastCharacters (1);

    FilePathParts parts;
    const int slash = p.lastIndexOfChar ('/');
    parts.parent = slash >= 0 ? p.substring (0, slash) : juce::String();
    const auto fileName = p.substring (slash + 1);
    // Only the last dot counts: "Mix.Ls.wav" gives name "Mix.Ls" and extension ".wav", which is
    // what lets the ProTools patterns see their ending; ".cfg" gives an empty name and extension
    // ".cfg".
    const int dot = fileName.lastIndexOfChar ('.');
    parts.name = dot >= 0 ? fileName.substring (0, dot) : fileName;
    parts.extension = dot >= 0 ? fileName.substring (dot) : juce::String();
    return parts;
}

juce::String FilePathParts::withName (const juce::String& newName) const
{
    return parent + "/" + newName + extension;
}

const FileGroupingDiscriminator* FileGroupingRule::findMatch (const juce::File& file) const
{
    const auto fileName = FilePathParts::split (file.getFullPathName()).name;
    // Case-sensitive (the second argument is false), so "*_Ls" and "*_LS" match different files,
    // and the first matching entry in list order wins.
    for (auto& d : discriminators)
        if (fileName.matchesWildcard (d.pattern, false))
            return &d;
    return nullptr;
}

FileGroupingRule makeStandardLetterEndingsRule()
{
    FileGroupingRule rule (FileGroupingRuleNames::standardLetterEndings);
    for (auto& [pattern, speaker] : { std::pair<const char*, int> { "*_L", 0 }, { "*_R", 1 }, { "*_C", 2 }, { "*_LFE", 3 }, { "*_Ls", 4 }, { "*_Rs", 5 }, { "*_LB", 4 }, { "*_RB", 5 }, { "*_LS", 9 }, { "*_RS", 10 }, { "*_CB", 8 } })
        rule.addDiscriminator ({ pattern, speaker });
    return rule;
}

FileGroupingRule makeProToolsEndingsRule()
{
    FileGroupingRule rule (FileGroupingRuleNames::proToolsEndings);
    for (auto& [pattern, speaker] : { std::pair<const char*, int> { "*.L", 0 }, { "*.R", 1 }, { "*.C", 2 }, { "*.LFE", 3 }, { "*.Ls", 4 }, { "*.Rs", 5 }, { "*.Lsr", 4 }, { "*.Rsr", 5 }, { "*.Lss", 9 }, { "*.Rss", 10 } })
        rule.addDiscriminator ({ pattern, speaker });
    return rule;
}

void addFileGroupingRuleIfNew (std::vector<FileGroupingRule>& rules, const FileGroupingRule& rule)
{
    for (auto& r : rules)
        if (r.name == rule.name) // juce::String == compares with case
            return;
    rules.push_back (rule);
}

juce::String findGroupingEnding (const FileGroupingRule& rule, const juce::File& file)
{
    if (auto* d = rule.findMatch (file))
        return d->pattern.removeCharacters ("*");
    return {};
}

int getGroupingSpeakerIndex (const FileGroupingRule& rule, const juce::File& file)
{
    if (auto* d = rule.findMatch (file))
        return d->speakerIndex;
    return 0;
}

juce::File removeGroupingEnding (const FileGroupingRule& rule, const juce::File& file)
{
    auto* d = rule.findMatch (file);
    if (d == nullptr)
        return file;

    const auto parts = FilePathParts::split (file.getFullPathName());
    // Example: "/x/Mix_LFE.wav" matches "*_LFE", so k = 4, the name becomes "Mix" and the result
    // is "/x/Mix.wav".
    const int k = d->pattern.removeCharacters ("*").length();
    return juce::File (parts.withName (parts.name.dropLastCharacters (k)));
}

bool compareBySpeakerIndex (const FileGroupingRule& rule, const juce::String& a, const juce::String& b)
{
    // A path that matches nothing counts as index 0, so it sorts together with the "L" member
    // rather than after every member.
    return getGroupingSpeakerIndex (rule, juce::File (a)) < getGroupingSpeakerIndex (rule, juce::File (b));
}

namespace
{
bool sameText (const juce::String& a, const juce::String& b)
{
    // Equal buffer addresses settle the comparison without walking the characters; otherwise it
    // falls back to a full text comparison.
    return a.getCharPointer().getAddress() == b.getCharPointer().getAddress() || a == b;
}
} // namespace

bool isSameGroupingRule (const FileGroupingRule& a, const FileGroupingRule& b)
{
    if (&a == &b)
        return true;
    if (! sameText (a.name, b.name) || a.discriminators.size() != b.discriminators.size())
        return false;
    for (size_t i = 0; i < a.discriminators.size(); ++i)
        if (a.discriminators[i].speakerIndex != b.discriminators[i].speakerIndex
            || ! sameText (a.discriminators[i].pattern, b.discriminators[i].pattern))
            return false;
    return true;
}
