#pragma once

#include "dsp/DspAllocation.h"
#include "dsp/VectorFunctions.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

// The library's multichannel buffer: one array of numFrames samples per channel. Clients
// read the channel pointers and both counts directly. The buffer owns every array.
template <typename T>
class CTBuffer
{
public:
    CTBuffer() = default;
    virtual ~CTBuffer() { release(); }

    CTBuffer (const CTBuffer&) = delete;
    CTBuffer& operator= (const CTBuffer&) = delete;

    // Releases what an earlier init made, then makes numChannels arrays of numFrames
    // samples (zeroed when clear is true). Allocation failure throws std::bad_alloc from
    // dspAllocate; the arrays made so far stay owned and are released by the destructor.
    // numChannels <= 0 leaves the buffer empty.
    void init (int32_t newNumChannels, int32_t newNumFrames, bool clear)
    {
        release();
        if (newNumChannels <= 0)
            return;

        initVectorFunctions (-1);
        numChannels = newNumChannels;
        numFrames = newNumFrames;
        const auto pointerBytes = static_cast<int32_t> (static_cast<int64_t> (newNumChannels) * int32_t (sizeof (T*)));
        try
        {
            channels = static_cast<T**> (dspAllocate (pointerBytes, 8));
            std::memset (channels, 0, size_t (pointerBytes));
            spare = static_cast<T**> (dspAllocate (pointerBytes, 8));
            std::memset (spare, 0, size_t (pointerBytes));
            for (int32_t ch = 0; ch < numChannels; ++ch)
            {
                channels[ch] = allocateSamples (numFrames);
                if (clear && numFrames > 0)
                    std::memset (channels[ch], 0, size_t (numFrames) * sizeof (T));
            }
        }
        catch (...)
        {
            // Keep the object in its documented state: empty, nothing leaked.
            release();
            throw;
        }
    }

    T** channels = nullptr; // numChannels pointers to numFrames samples each
    T** spare = nullptr;    // made and released with channels; not filled here
    int32_t numChannels = 0;
    int32_t numFrames = 0;

private:
    static T* allocateSamples (int32_t frames)
    {
        if constexpr (std::is_same_v<T, float>)
            return vectorFunctionTable.allocateFloats (frames);
        else
            return static_cast<T*> (dspAllocate (static_cast<int32_t> (static_cast<int64_t> (frames) * int32_t (sizeof (T))), 8));
    }

    void release()
    {
        if (channels != nullptr)
        {
            for (int32_t ch = 0; ch < numChannels; ++ch)
                dspFree (channels[ch]);
            dspFree (channels);
            channels = nullptr;
        }
        if (spare != nullptr)
        {
            dspFree (spare);
            spare = nullptr;
        }
        numChannels = 0;
        numFrames = 0;
    }
};
