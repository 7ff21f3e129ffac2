// Copies onto output names that are stopped part way: nothing may be left under the final
// name, no temporary file may stay behind, and the sources stay as they were.
#include <gtest/gtest.h>

#include "core/files/AudioFileLocationSet.h"
#include "core/settings/IOProvider.h"
#include "core/jobs/OutputPlacement.h"
#include "core/jobs/Job.h"
#include "tests/support/TestSupport.h"

#include <unistd.h>

namespace
{
juce::File freshDir (const std::string& tag)
{
    return juce::File (juce::String (kelvane::test::makeFreshTempDir (tag)));
}

/** A file of `size` bytes: sparse (zeros) or with varied content. */
juce::File makeSource (const juce::File& file, juce::int64 size, bool sparse)
{
    file.getParentDirectory().createDirectory();
    if (sparse)
    {
        EXPECT_TRUE (file.create().wasOk());
        EXPECT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) size), 0);
    }
    else
    {
        juce::MemoryBlock data ((size_t) size);
        juce::Random random (17);
        for (size_t i = 0; i < data.getSize(); ++i)
            data[i] = (char) random.nextInt (256);
        EXPECT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
    }
    return file;
}

juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock m;
    f.loadFileAsData (m);
    return m;
}

/** Every file in the folder, hidden ones included. */
juce::StringArray filesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}

/** Answers true from its n-th question on. */
std::function<bool()> stopAtCall (int n, int& calls)
{
    return [n, &calls] { return ++calls >= n; };
}
} // namespace

// A 64 MB file copied whole and stopped after its first chunk; a file whose size is no
// multiple of the chunk arrives byte for byte; a stop keeps a file already under the name.
TEST (CopyFileSafely, StopsBetweenChunksAndLeavesNothing)
{
    const auto dir = freshDir ("copy-stop");
    const auto big = makeSource (dir.getChildFile ("in/big.wav"), 64ll * 1024 * 1024, true);
    const auto odd = makeSource (dir.getChildFile ("in/odd.wav"), 5ll * 1024 * 1024 + 7, false);

    struct Case
    {
        const char* name;
        juce::File source;
        int stopAt;
        bool existingTarget;
    };
    for (auto c : { Case { "whole 64 MB", big, 0, false },
                    Case { "whole, odd size", odd, 0, false },
                    Case { "stopped after the first chunk", big, 2, false },
                    Case { "stopped before anything", odd, 1, false },
                    Case { "stopped over an existing file", big, 2, true } })
    {
        SCOPED_TRACE (c.name);
        const auto out = dir.getChildFile (juce::String ("out-") + juce::String (c.stopAt) + (c.existingTarget ? "e" : "")
                                           + "-" + c.source.getFileNameWithoutExtension());
        const auto target = out.getChildFile ("x_Compliant.wav");
        if (c.existingTarget)
        {
            ASSERT_TRUE (out.createDirectory().wasOk());
            ASSERT_TRUE (target.replaceWithText ("earlier"));
        }

        int calls = 0;
        const auto r = copyFileSafely (c.source, target, c.stopAt > 0 ? stopAtCall (c.stopAt, calls) : std::function<bool()> {});

        if (c.stopAt == 0)
        {
            ASSERT_TRUE (r.wasOk()) << r.getErrorMessage();
            EXPECT_EQ (filesIn (out), juce::StringArray ("x_Compliant.wav"));
            EXPECT_EQ (target.getSize(), c.source.getSize());
            EXPECT_TRUE (target.hasIdenticalContentTo (c.source));
        }
        else
        {
            EXPECT_TRUE (r.failed());
            EXPECT_TRUE (r.getErrorMessage().contains (copyStoppedReason)) << r.getErrorMessage();
            EXPECT_EQ (calls, c.stopAt); // asked no further once it said stop
            if (c.existingTarget)
            {
                EXPECT_EQ (filesIn (out), juce::StringArray ("x_Compliant.wav"));
                EXPECT_EQ (target.loadFileAsString(), "earlier");
            }
            else
            {
                EXPECT_TRUE (filesIn (out).isEmpty()) << filesIn (out).joinIntoString (", ").toStdString();
            }
        }
    }
    EXPECT_EQ (big.getSize(), 64ll * 1024 * 1024);
}

// A group stopped while its second member is copied keeps neither member; placed again
// without a stop, it takes its plain names.
TEST (PlaceOutputFiles, StoppedGroupPlacementRemovesItsMembers)
{
    IOProvider::resetToDefaults();
    IOProvider provider;
    const auto dir = freshDir ("place-stop");
    const auto out = dir.getChildFile ("Out");
    provider.setOutputDir (out);

    const auto l = makeSource (dir.getChildFile ("in/Mix_L.wav"), 1000, false);
    const auto r = makeSource (dir.getChildFile ("in/Mix_R.wav"), 5ll * 1024 * 1024, false);
    const auto lBytes = bytesOf (l), rBytes = bytesOf (r);

    auto job = std::make_unique<Job>();
    job->fileLocations.inputFile = dir.getChildFile ("in/Mix~.wav").getFullPathName();
    job->fileLocations.discriminators = { "_L", "_R" };

    // L asks twice (before its only chunk and at its end), R once before its first chunk:
    // the fourth question comes after R's first chunk.
    int calls = 0;
    const auto stopped = placeOutputFiles (*job, { l, r }, stopAtCall (4, calls));
    EXPECT_TRUE (stopped.failed());
    EXPECT_TRUE (stopped.getErrorMessage().contains (copyStoppedReason)) << stopped.getErrorMessage();
    EXPECT_EQ (calls, 4);
    EXPECT_TRUE (filesIn (out).isEmpty()) << filesIn (out).joinIntoString (", ").toStdString();
    EXPECT_EQ (bytesOf (l), lBytes);
    EXPECT_EQ (bytesOf (r), rBytes);

    ASSERT_TRUE (placeOutputFiles (*job, { l, r }).wasOk());
    EXPECT_EQ (filesIn (out), juce::StringArray ("Mix_Compliant_L.wav", "Mix_Compliant_R.wav"));
    EXPECT_TRUE (out.getChildFile ("Mix_Compliant_R.wav").hasIdenticalContentTo (r));
    IOProvider::resetToDefaults();
}
