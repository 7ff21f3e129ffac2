// Grouping rules, group paths and the file location set.
#include <gtest/gtest.h>

#include "core/files/AudioFileLocationSet.h"
#include "core/files/FileGroupingRule.h"
#include "tests/support/TestSupport.h"

#include <type_traits>

namespace
{
std::vector<FileGroupingRule> builtInRules()
{
    std::vector<FileGroupingRule> rules;
    // The rules are added in a fixed order, so index 0 is the letter-endings rule and index 1 the
    // Pro Tools rule; the tests below pick them by that position.
    addFileGroupingRuleIfNew (rules, makeStandardLetterEndingsRule());
    addFileGroupingRuleIfNew (rules, makeProToolsEndingsRule());
    return rules;
}

juce::File tempDir (const char* tag)
{
    return juce::File (kelvane::test::makeFreshTempDir (tag));
}
} // namespace

TEST (FileGroupingRule, EndingsAndSpeakersOfTheBuiltInRules)
{
    const auto rules = builtInRules();
    const auto& letters = rules[0];
    const auto& proTools = rules[1];

    // The row holds a reference into `rules`, so the table is only valid while `rules` lives. Each
    // row gives what findGroupingEnding should return, the speaker index, and the path after
    // removeGroupingEnding.
    struct Case
    {
        const FileGroupingRule& rule;
        const char* path;
        const char* ending;
        int speaker;
        const char* stripped;
    };
    // Rows with an empty ending show the no-match case: speaker 0 and the path unchanged. For
    // example, "/a/Mix_l.wav" under the letter rule has no matching ending because of its
    // lower-case letter, and "/a/L.wav" matches neither rule.
    const Case cases[] = {
        { letters, "/a/Mix_Ls.wav", "_Ls", 4, "/a/Mix.wav" },
        { letters, "/a/Mix_LS.wav", "_LS", 9, "/a/Mix.wav" }, // case decides: side left
        { letters, "/a/Mix_L.wav", "_L", 0, "/a/Mix.wav" },
        { letters, "/a/Mix_LFE.wav", "_LFE", 3, "/a/Mix.wav" },
        { letters, "/a/Mix_CB.aiff", "_CB", 8, "/a/Mix.aiff" },
        { letters, "/a/Mix_l.wav", "", 0, "/a/Mix_l.wav" }, // endings compare with case
        { letters, "/a/Mix.L.wav", "", 0, "/a/Mix.L.wav" },
        { proTools, "/a/Mix.L.wav", ".L", 0, "/a/Mix.wav" }, // name "Mix.L" is matched
        { proTools, "/a/Mix.Rss.wav", ".Rss", 10, "/a/Mix.wav" },
        { letters, "/a/L.wav", "", 0, "/a/L.wav" },
        { proTools, "/a/L.wav", "", 0, "/a/L.wav" },
        { letters, "/a/_L.wav", "_L", 0, "/a/.wav" }, // a name that is only the ending
        { letters, "/a/My Mix $(x) \"q\" é_R.wav", "_R", 1, "/a/My Mix $(x) \"q\" é.wav" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        // The path is read as UTF-8 so that the last row's non-ASCII letter reaches the rule as a
        // letter.
        const juce::File file (juce::String::fromUTF8 (c.path));
        EXPECT_EQ (findGroupingEnding (c.rule, file), juce::String (c.ending));
        EXPECT_EQ (getGroupingSpeakerIndex (c.rule, file), c.speaker);
        EXPECT_EQ (removeGroupingEnding (c.rule, file).getFullPathName(), juce::String::fromUTF8 (c.stripped));
    }

    // The order comes from the speaker indices in the table: _R is 1 and _LS is 9, so R sorts
    // first and the reverse comparison is false.
    EXPECT_TRUE (compareBySpeakerIndex (letters, "/a/Mix_R.wav", "/a/Mix_LS.wav"));
    EXPECT_FALSE (compareBySpeakerIndex (letters, "/a/Mix_LS.wav", "/a/Mix_R.wav"));
}

TEST (FileGroupingRule, RuleListHoldsOneRulePerName)
{
    auto rules = builtInRules();
    ASSERT_EQ (rules.size(), 2u);
    EXPECT_EQ (rules[0].name, "StandardLetterEndings");
    // The discriminator counts pin the built-in tables: 11 endings for letters and 10 for Pro
    // Tools.
    EXPECT_EQ (rules[0].discriminators.size(), 11u);
    EXPECT_EQ (rules[1].name, "ProToolsEndings");
    EXPECT_EQ (rules[1].discriminators.size(), 10u);

    // A rule whose name is already in the list is dropped, so the first rule of a name wins and
    // keeps its ten discriminators.
    FileGroupingRule same ("ProToolsEndings");
    addFileGroupingRuleIfNew (rules, same);
    EXPECT_EQ (rules.size(), 2u);
    EXPECT_EQ (rules[1].discriminators.size(), 10u);

    addFileGroupingRuleIfNew (rules, FileGroupingRule ("protoolsendings")); // names compare with case
    EXPECT_EQ (rules.size(), 3u);
}

TEST (AudioFileLocationSet, GroupPathsExpandAndCollapse)
{
    AudioFileLocationSet set;
    // With no discriminators, a group path expands to nothing, while the output list is just the
    // output file itself.
    EXPECT_TRUE (expandGroupedFilePaths (set, "/a/Mix~.wav").isEmpty());
    set.outputFile = "/o/Take.wav";
    ASSERT_EQ (getOutputFilePaths (set).size(), 1);
    EXPECT_EQ (getOutputFilePaths (set)[0].getFullPathName(), "/o/Take.wav");

    // Each discriminator replaces the '~' in set order: "/a/Mix~.wav" with {"_L", "_R"} gives
    // Mix_L.wav, then Mix_R.wav.
    set.discriminators = { "_L", "_R" };
    const auto members = expandGroupedFilePaths (set, "/a/Mix~.wav");
    ASSERT_EQ (members.size(), 2);
    EXPECT_EQ (members[0].getFullPathName(), "/a/Mix_L.wav");
    EXPECT_EQ (members[1].getFullPathName(), "/a/Mix_R.wav");

    // Outputs take each ending after the whole stem and before the extension: "Mix_Compliant" plus
    // "_L" gives "Mix_Compliant_L.wav".
    set.outputFile = "/Users/u/Out/Mix_Compliant.wav";
    const auto outs = getOutputFilePaths (set);
    ASSERT_EQ (outs.size(), 2);
    EXPECT_EQ (outs[0].getFullPathName(), "/Users/u/Out/Mix_Compliant_L.wav");
    EXPECT_EQ (outs[1].getFullPathName(), "/Users/u/Out/Mix_Compliant_R.wav");

    // The flag keeps the tilde. Without it, "/Mix~~" becomes "/Mix", which shows a name with no
    // extension is handled too.
    EXPECT_EQ (getGroupBaseFile ("/a/Mix~.wav", false).getFullPathName(), "/a/Mix.wav");
    EXPECT_EQ (getGroupBaseFile ("/a/Mix~.wav", true).getFullPathName(), "/a/Mix~.wav");
    EXPECT_EQ (getGroupBaseFile ("/Mix~~", false).getFullPathName(), "/Mix");

    struct Case
    {
        const char* in;
        const char* out;
    };
    // Only an ending of the set, right before the extension (or at the end of the name), turns
    // into '~'. Every other path stays as it is.
    const Case g1[] = {
        { "/a/Mix_R.wav", "/a/Mix~.wav" },
        { "/a/Mix~.wav", "/a/Mix~.wav" },   // already a group path
        { "/a/Mix_C.wav", "/a/Mix_C.wav" }, // not one of the set's endings
        { "/a/_L.wav", "/a/~.wav" },        // name equal to the ending
        { "/Out/Mix_Compliant.wav", "/Out/Mix_Compliant.wav" },
        { "/a/Mix_L", "/a/Mix~" }, // no extension
    };
    for (auto& c : g1)
    {
        // toGroupPath rewrites the string in place, so each case works on a copy.
        juce::String p (c.in);
        toGroupPath (set, p);
        EXPECT_EQ (p, juce::String (c.out)) << c.in;
    }

    // Membership is checked against the expanded members, with case. The group path itself is not
    // one of its own members.
    set.inputFile = "/a/Mix~.wav";
    EXPECT_TRUE (containsInputFile (set, juce::File ("/a/Mix_R.wav")));
    EXPECT_FALSE (containsInputFile (set, juce::File ("/a/mix_R.wav")));
    EXPECT_FALSE (containsInputFile (set, juce::File ("/a/Mix~.wav")));
}

TEST (AudioFileLocationSet, IsMoveOnlyAndDeletesOnlyItsOwnTemporaryFiles)
{
    static_assert (! std::is_copy_constructible_v<AudioFileLocationSet>);
    static_assert (! std::is_copy_assignable_v<AudioFileLocationSet>);
    static_assert (std::is_nothrow_move_constructible_v<AudioFileLocationSet>);

    const auto dir = tempDir ("locset");
    const auto t1 = dir.getChildFile ("temp_1kelvTemp"), t2 = dir.getChildFile ("temp_2kelvTemp");
    const auto emptyFolder = dir.getChildFile ("emptyFolder");
    ASSERT_TRUE (t1.create().wasOk() && t2.create().wasOk() && emptyFolder.createDirectory().wasOk());

    {
        // `moved` outlives the inner block, so its destructor runs only at the outer block's end,
        // after t1 is checked to have survived.
        AudioFileLocationSet moved;
        {
            AudioFileLocationSet original;
            original.temporaryOutputFiles.add (t1);
            original.temporaryOutputFiles.add (dir.getChildFile ("gone_already"));
            // After the move the original list is empty, so the original's destructor at the end
            // of the inner block deletes nothing.
            moved = std::move (original);
            EXPECT_TRUE (original.temporaryOutputFiles.isEmpty());
        }
        EXPECT_TRUE (t1.existsAsFile()) << "the moved-from set must not delete the files it handed over";

        AudioFileLocationSet other;
        other.temporaryOutputFiles.add (t2);
        other.temporaryOutputFiles.add (emptyFolder);
        AudioFileLocationSet taken (std::move (other));
        EXPECT_TRUE (t2.existsAsFile());
    }
    // The destructors of `moved` and `taken` at the end of the block removed every entry they
    // held.
    EXPECT_FALSE (t1.exists());
    EXPECT_FALSE (t2.exists());
    EXPECT_FALSE (emptyFolder.exists());
}

TEST (AudioFileLocationSet, CopiesInputsIntoNewFoldersWithoutPartialFiles)
{
    const auto dir = tempDir ("copy");
    const auto in = dir.getChildFile ("in");
    ASSERT_TRUE (in.createDirectory().wasOk());
    ASSERT_TRUE (in.getChildFile ("Mix_L.wav").replaceWithText ("left"));
    ASSERT_TRUE (in.getChildFile ("Mix_R.wav").replaceWithText ("right"));

    AudioFileLocationSet set;
    set.discriminators = { "_L", "_R" };
    set.inputFile = in.getChildFile ("Mix~.wav").getFullPathName();
    set.outputFile = dir.getChildFile ("deep/er/Out_Compliant.wav").getFullPathName();
    // Each member is copied to the output name with its ending, and the missing "deep/er" folders
    // are created on the way.
    EXPECT_TRUE (copyInputFilesToOutputFiles (set));
    EXPECT_EQ (dir.getChildFile ("deep/er/Out_Compliant_L.wav").loadFileAsString(), "left");
    EXPECT_EQ (dir.getChildFile ("deep/er/Out_Compliant_R.wav").loadFileAsString(), "right");

    // A missing input fails and leaves nothing under the output name.
    AudioFileLocationSet broken;
    // `broken` has no discriminators, so it stands for one plain file.
    broken.inputFile = in.getChildFile ("missing.wav").getFullPathName();
    broken.outputFile = dir.getChildFile ("out/missing_Compliant.wav").getFullPathName();
    EXPECT_FALSE (copyInputFilesToOutputFiles (broken));
    EXPECT_FALSE (juce::File (broken.outputFile).exists());

    // An output folder that cannot be made (a file is in its way) is reported.
    ASSERT_TRUE (dir.getChildFile ("blocker").replaceWithText ("x"));
    // "blocker" is a file, so "blocker/sub" cannot be made. The error names it, and the file keeps
    // its text "x".
    const auto r = copyFileSafely (in.getChildFile ("Mix_L.wav"), dir.getChildFile ("blocker/sub/x.wav"));
    EXPECT_TRUE (r.failed());
    EXPECT_TRUE (r.getErrorMessage().contains ("blocker"));
    EXPECT_EQ (dir.getChildFile ("blocker").loadFileAsString(), "x");
}
