// Dropped folders are searched on the import's thread: the search looks for a stop after
// every entry, so that a cancel during a search of a large tree ends it at once, with what
// was found until then.
#include "core/Core.h"
#include "core/import/FileImport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

TEST (FolderSearch, EndsAtTheEntryAtWhichAStopWasSeen)
{
    const juce::File top (juce::String (kelvane::test::makeFreshTempDir ("folder-search")));
    for (int f = 0; f < 4; ++f)
        for (int i = 0; i < 50; ++i)
            top.getChildFile ("folder" + juce::String (f)).getChildFile (juce::String (i) + ".wav").create();

    int asked = 0;
    const auto all = collectDroppedFiles ({ top.getFullPathName() });
    const auto some = collectDroppedFiles ({ top.getFullPathName() }, [&] { return ++asked > 60; });
    EXPECT_EQ (all.size(), 200);
    EXPECT_LE (some.size(), 60);
    EXPECT_LE (asked, 62);
    for (auto& f : some)
        EXPECT_TRUE (all.contains (f));
}
