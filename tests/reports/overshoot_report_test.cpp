// The overshoot table of a clipped file lists the records kept and ends with one line
// saying how many more there were; the count line gives them all.
#include "reports/FileReport.h"
#include "tests/reports/ReportTestJobs.h"

using namespace reporttest;

TEST (OvershootReport, TheTableEndsWithTheNumberNotListed)
{
    const juce::File dir (kelvane::test::makeFreshTempDir ("overshoot-report"));
    ReportManager manager;

    auto job = makeNonCompliantScan (dir);
    const auto before = job->inputResults.getNumOverShots (0) + job->inputResults.getNumOverShots (1);
    const int extra = ResultHolder::maxStoredOverShots + 2500;
    for (int i = 0; i < extra; ++i)
        job->inputResults.addOverShot (1, { 1.2f, 1000000.0 + i });
    collectResultFields (*job);

    const auto notListed = job->inputResults.getNumOverShotsNotKept();
    EXPECT_EQ (notListed, before + extra - job->inputResults.overShotsPerChannel[0]->size() - ResultHolder::maxStoredOverShots);
    ASSERT_GT (notListed, 0);

    const auto text = manager.writeReportBody (makeJobSnapshot (*job), true);
    EXPECT_TRUE (text.contains ("      Number of True Peak Errors  : " + juce::String (before + extra) + ".000000\n"));
    EXPECT_TRUE (text.endsWith (juce::String (notListed) + " more overshoots not listed\n")) << text.getLastCharacters (200);
    EXPECT_EQ (juce::StringArray::fromLines (text).size() - 1, // the text ends with a line feed
               juce::StringArray::fromLines (text).indexOf ("      Number of True Peak Errors  : " + juce::String (before + extra) + ".000000")
                   + 4 + ResultHolder::maxStoredOverShots + job->inputResults.overShotsPerChannel[0]->size() + 1 + 1)
        << "one line per kept record, then the one line";
}
