// EBU Tech 3341 (integrated loudness, cases 1-5) and Tech 3342 (loudness range, cases 1-4),
// synthesised at 48 kHz and measured the way the application measures: through the
// normaliser in 4096-frame blocks with gates -70 LUFS, -10 LU and -20 LU.
#include "dsp/LoudnessNormalizeIf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 48000;

struct Segment
{
    double dbfs;
    double seconds;
};

struct ConformanceCase
{
    std::string name;
    std::vector<Segment> segments; // stereo 1 kHz sine, the same level on both channels
    double expected;
    double tolerance;
    bool range; // false: integrated loudness (LUFS), true: loudness range (LU)
};

struct Measured
{
    float integrated;
    float range;
};

// Creates a stereo meter at 48 kHz, feeds the segments in full 4096-frame blocks plus a final
// partial block, then reads both results and destroys the meter.
Measured measure (const std::vector<Segment>& segments)
{
    CLoudnessNormalizeIf* meter = nullptr;
    // uint64_t(kRate) * 600 is 28,800,000 frames, which is ten minutes and more than the longest
    // case (100 s).
    EXPECT_EQ (CLoudnessNormalizeIf::CreateInstance (&meter, kRate, 2, uint64_t (kRate) * 600, 4096, -70.0f, -10.0f, -20.0f), 0);
    std::vector<float> left (4096), right (4096);
    const float* channels[] = { left.data(), right.data() };
    int64_t n = 0;
    int fill = 0;
    for (const auto& s : segments)
    {
        // Converts dBFS to a linear peak: -23 dBFS gives 10^(-1.15), about 0.0708.
        const double amplitude = std::pow (10.0, s.dbfs / 20.0);
        const int64_t count = std::llround (s.seconds * kRate);
        // n keeps counting across segments, so the sine continues without a phase jump when the
        // level changes.
        for (int64_t i = 0; i < count; ++i, ++n)
        {
            left[size_t (fill)] = right[size_t (fill)] = float (amplitude * std::sin (2.0 * kPi * 1000.0 * double (n) / kRate));
            if (++fill == 4096)
            {
                meter->process (channels, fill);
                fill = 0;
            }
        }
    }
    // Without this, the last fewer-than-4096 frames would never be measured.
    if (fill > 0)
        meter->process (channels, fill);
    meter->disable();
    const Measured result { meter->getIntegratedLoudness(), meter->getLoudnessRange() };
    CLoudnessNormalizeIf::DestroyInstance (&meter);
    return result;
}
} // namespace

TEST (Conformance, EbuTech3341And3342)
{
    const std::vector<ConformanceCase> cases = {
        { "3341-1", { { -23, 20 } }, -23.0, 0.1, false },
        { "3341-2", { { -33, 20 } }, -33.0, 0.1, false },
        { "3341-3", { { -36, 10 }, { -23, 60 }, { -36, 10 } }, -23.0, 0.1, false },
        { "3341-4", { { -72, 10 }, { -36, 10 }, { -23, 60 }, { -36, 10 }, { -72, 10 } }, -23.0, 0.1, false },
        { "3341-5", { { -26, 20 }, { -20, 20.1 }, { -26, 20 } }, -23.0, 0.1, false },
        { "3342-1", { { -20, 20 }, { -30, 20 } }, 10.0, 1.0, true },
        { "3342-2", { { -20, 20 }, { -15, 20 } }, 5.0, 1.0, true },
        { "3342-3", { { -40, 20 }, { -20, 20 } }, 20.0, 1.0, true },
        { "3342-4", { { -50, 20 }, { -35, 20 }, { -20, 20 }, { -35, 20 }, { -50, 20 } }, 15.0, 1.0, true },
    };
    for (const auto& c : cases)
    {
        const Measured m = measure (c.segments);
        const double value = c.range ? m.range : m.integrated;
        EXPECT_NEAR (value, c.expected, c.tolerance) << c.name;
        // Writes the measured value into the test report, even when the check passes.
        RecordProperty (c.name, std::to_string (value));
    }
}
