#pragma once
// Rules that recognise the channel files of a multi-mono group by the ending of their
// file names (Mix_L.wav, Mix.Ls.wav, ...).
#include <juce_core/juce_core.h>

#include <vector>

/** A full path taken apart the way the grouping rules see it: parent (up to the last "/"),
    name (after it, up to the last "." that follows it) and extension (that "." onwards,
    empty without one). Trailing "/" are ignored, so "/a/b/" is the entry "b" of "/a". */
struct FilePathParts
{
    static FilePathParts split (const juce::String& path);
    /** parent + "/" + newName + extension. */
    juce::String withName (const juce::String& newName) const;

    juce::String parent, name, extension;
};

/** One file-name ending and the speaker it stands for. `pattern` is a wildcard such as
    "*_L"; `speakerIndex` is the bit of that speaker in the WAVE_FORMAT_EXTENSIBLE mask. */
struct FileGroupingDiscriminator
{
    FileGroupingDiscriminator() = default;
    FileGroupingDiscriminator (juce::String patternToUse, int speaker)
        : pattern (std::move (patternToUse))
        , speakerIndex (speaker)
    {}
    FileGroupingDiscriminator (const FileGroupingDiscriminator&) = default;
    FileGroupingDiscriminator (FileGroupingDiscriminator&&) = default;
    FileGroupingDiscriminator& operator= (const FileGroupingDiscriminator&) = default;
    FileGroupingDiscriminator& operator= (FileGroupingDiscriminator&&) = default;
    virtual ~FileGroupingDiscriminator() = default;

    juce::String pattern;
    int speakerIndex = 0;
};

/** A named, ordered set of endings; the first discriminator whose pattern matches decides. */
struct FileGroupingRule
{
    FileGroupingRule() = default;
    explicit FileGroupingRule (juce::String ruleName)
        : name (std::move (ruleName))
    {}
    FileGroupingRule (const FileGroupingRule&) = default;
    FileGroupingRule (FileGroupingRule&&) = default;
    FileGroupingRule& operator= (const FileGroupingRule&) = default;
    FileGroupingRule& operator= (FileGroupingRule&&) = default;
    virtual ~FileGroupingRule() = default;

    void addDiscriminator (const FileGroupingDiscriminator& d) { discriminators.push_back (d); }

    /** Neither a name nor any discriminator: what a job carries when no rule matched. */
    bool isEmpty() const { return name.isEmpty() && discriminators.empty(); }

    /** The first discriminator matching the file's name without extension, or null. */
    const FileGroupingDiscriminator* findMatch (const juce::File& file) const;

    juce::String name;
    std::vector<FileGroupingDiscriminator> discriminators;
};

/** Names of the two built-in rule sets. */
namespace FileGroupingRuleNames
{
inline constexpr const char* standardLetterEndings = "StandardLetterEndings";
inline constexpr const char* proToolsEndings = "ProToolsEndings";
} // namespace FileGroupingRuleNames

/** "*_L" = 0, "*_R" = 1, ... in the order that decides which ending matches first. */
FileGroupingRule makeStandardLetterEndingsRule();
/** "*.L" = 0, "*.R" = 1, ... */
FileGroupingRule makeProToolsEndingsRule();

/** Appends a copy of the rule unless one of exactly the same name is already listed. */
void addFileGroupingRuleIfNew (std::vector<FileGroupingRule>& rules, const FileGroupingRule& rule);

/** The matching pattern without its "*", or an empty string when nothing matches. */
juce::String findGroupingEnding (const FileGroupingRule& rule, const juce::File& file);

/** The speaker index of the matching discriminator; 0 when nothing matches. */
int getGroupingSpeakerIndex (const FileGroupingRule& rule, const juce::File& file);

/** The file with the matching ending cut from its name (extension kept); the file itself
    when nothing matches. */
juce::File removeGroupingEnding (const FileGroupingRule& rule, const juce::File& file);

/** Less-than for sorting member paths by their speaker index under the rule. */
bool compareBySpeakerIndex (const FileGroupingRule& rule, const juce::String& a, const juce::String& b);

/** Whether both rules have the same name and the same endings with the same speakers.
    Copies of one rule share their texts, so most comparisons end at a pointer. */
bool isSameGroupingRule (const FileGroupingRule& a, const FileGroupingRule& b);
