#pragma once

#include "dsp/KWeightingFilter.h"

#include <cstdint>

namespace qMetering
{

// The per-channel state arrays of a two-stage weighting filter (the K-weighting of type 6,
// the LEQA weighting of type 5): made zeroed with the meter, cleared by its full reset.
class WeightingFilterMemory
{
public:
    // Six zeroed arrays of numChannels floats (none for a count below 1). Allocation
    // failure frees what was made and throws std::bad_alloc.
    explicit WeightingFilterMemory (int32_t numChannels);
    ~WeightingFilterMemory();

    WeightingFilterMemory (const WeightingFilterMemory&) = delete;
    WeightingFilterMemory& operator= (const WeightingFilterMemory&) = delete;

    KWeightingState view() const { return { z1, z2, u1, u2, v1, v2 }; }
    void clear();

private:
    void release();

    int32_t numChannels;
    float* z1 = nullptr;
    float* z2 = nullptr;
    float* u1 = nullptr;
    float* u2 = nullptr;
    float* v1 = nullptr;
    float* v2 = nullptr;
};

} // namespace qMetering
