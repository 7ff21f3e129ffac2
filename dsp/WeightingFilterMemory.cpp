/*
 * Owns six per-channel float arrays of filter state. The constructor allocates and zeroes them,
 * clear zeroes them again, and release frees them.
 */
#include "dsp/WeightingFilterMemory.h"

#include "dsp/VectorBackends.h"

#include <initializer_list>

namespace qMetering
{

WeightingFilterMemory::WeightingFilterMemory (int32_t numChannels_)
    : numChannels (numChannels_ > 0 ? numChannels_ : 0)
{
    try
    {
        for (float** a : { &z1, &z2, &u1, &u2, &v1, &v2 })
        {
            *a = allocateFloatArray (numChannels, 16);
            for (int32_t ch = 0; ch < numChannels; ++ch)
                (*a)[ch] = 0.0f;
        }
    }
    catch (...)
    {
        release();
        throw;
    }
}

WeightingFilterMemory::~WeightingFilterMemory()
{
    release();
}

void WeightingFilterMemory::clear()
{
    for (int32_t ch = 0; ch < numChannels; ++ch)
        z1[ch] = z2[ch] = u1[ch] = u2[ch] = v1[ch] = v2[ch] = 0.0f;
}

void WeightingFilterMemory::release()
{
    freeFloatArray (&z1);
    freeFloatArray (&z2);
    freeFloatArray (&u1);
    freeFloatArray (&u2);
    freeFloatArray (&v1);
    freeFloatArray (&v2);
}

} // namespace qMetering
