#pragma once
// A long list of jobs as a scan leaves them, listed straight into the core without audio files:
// what the turn tests at 100,000 jobs start from.
#include "core/Core.h"
#include "tests/support/StoredJobList.h"

#include <memory>

namespace kelvane::test
{
/** Lists `count` jobs (makeScannedJob) measured with a copy of the named profile (the current
    one when empty); returns that copy. */
inline std::shared_ptr<ProcessingProfile> listScannedJobs (Core& core, int count, const juce::String& profileName = {})
{
    auto& dsp = core.getDSPSettings();
    const auto* measured = profileName.isEmpty() ? dsp.getCurrentProfile() : dsp.getProfile (profileName);
    std::shared_ptr<ProcessingProfile> profile = ProcessingProfile::createCopy (*measured, {});
    for (int i = 0; i < count; ++i)
        core.getJobList().addJob (makeScannedJob (i, profile));
    return profile;
}
} // namespace kelvane::test
