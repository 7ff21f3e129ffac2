#pragma once

#include "dsp/WeightedLeq.h"

namespace qMetering
{

// Meter type 6: K-weighted (ITU-R BS.1770) Leq. Its preprocessing filters without
// measuring; measuring gives the 300 ms smoothed K-weighted mean square.
class CLeq1770 : public CWeightedLeq
{
public:
    CLeq1770 (int32_t sampleRate, int32_t numChannels, int32_t type);
};

} // namespace qMetering
