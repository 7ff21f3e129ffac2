/*
 * Builds and destroys the level meters behind the CMeteringIf interface, one concrete class for
 * each of the nine numbered types. CreateInstance checks its arguments in a fixed order: output
 * pointer, then type, then rate, then channels. It then builds the meter class for the type and
 * applies that type's attack and release times. It hands ownership to the caller as a raw pointer,
 * which DestroyInstance later deletes through the virtual destructor.
 */
#include "dsp/MeteringIf.h"

#include "dsp/LEQA.h"
#include "dsp/Leq1770.h"
#include "dsp/PPM.h"
#include "dsp/RMS.h"
#include "dsp/TruePeakMeters.h"
#include "dsp/VU.h"
#include "dsp/ResultCodes.h"

#include <memory>
#include <new>

namespace
{
constexpr int32_t truePeakMaxFrames = 32768; // largest block of the true-peak meters
}

int32_t CMeteringIf::CreateInstance (CMeteringIf** out, int32_t sampleRate, int32_t numChannels, int32_t type)
{
    if (out == nullptr)
        return dspResult::invalidArgument;
    *out = nullptr;
    // Casting to unsigned rejects negative types in the same test: -1 becomes 4294967295, which is
    // above 8.
    if (static_cast<uint32_t> (type) > 8u)
        return dspResult::invalidArgument;
    // A meter at a rate <= 0 would compute NaN coefficients, one without channels measures
    // nothing: both are refused rather than built.
    if (sampleRate <= 0)
        return dspResult::invalidSampleRate;
    if (numChannels <= 0)
        return dspResult::invalidChannelCount;

    try
    {
        // The meter stays owned by this pointer until the end, so an exception from construction
        // or from a setParameter call frees it before the catch runs.
        std::unique_ptr<CMeteringIf> meter;
        switch (type)
        {
            case typePPM10ms:
                meter = std::make_unique<qMetering::CPPM> (sampleRate, numChannels, type);
                break;
            case typePPM5ms:
                meter = std::make_unique<qMetering::CPPM> (sampleRate, numChannels, type);
                // On a type 1 meter each setParameter call runs the calibration again with the new
                // times, which allocates a sine buffer and can throw std::bad_alloc.
                meter->setParameter (0, 5.0f);
                meter->setParameter (1, 2400.0f); // the class's own default is 1800 ms
                break;
            case typePPMSlow:
                meter = std::make_unique<qMetering::CPPM> (sampleRate, numChannels, type);
                meter->setParameter (0, 10.0f);
                meter->setParameter (1, 2800.0f);
                break;
            case typeRMS:
                meter = std::make_unique<qMetering::CRMS> (sampleRate, numChannels, type);
                break;
            case typeVU:
                meter = std::make_unique<qMetering::CVU> (sampleRate, numChannels, type);
                break;
            case typeLEQA:
                meter = std::make_unique<qMetering::CLEQA> (sampleRate, numChannels, type);
                break;
            case typeLeq1770:
                meter = std::make_unique<qMetering::CLeq1770> (sampleRate, numChannels, type);
                break;
            // The true-peak detectors take at most kMaxChannels channels; a meter with more
            // would measure unrectified samples, so it is refused.
            case typeFastTruePeak:
                if (numChannels > CFastTruePeakDetector::kMaxChannels)
                    return dspResult::invalidChannelCount;
                // The true-peak adapters are given the block limit as their third argument instead
                // of the type.
                meter = std::make_unique<qMetering::CFastTruePeakMeteringAdapter> (sampleRate, numChannels,
                                                                                   truePeakMaxFrames);
                break;
            case typeTruePeak:
                if (numChannels > CAlignedTruePeakDetector::kMaxChannels)
                    return dspResult::invalidChannelCount;
                meter = std::make_unique<qMetering::CTruePeakMeteringAdapter> (sampleRate, numChannels,
                                                                               truePeakMaxFrames);
                break;
            default:
                return dspResult::invalidArgument;
        }
        *out = meter.release();
        return dspResult::success;
    }
    catch (const std::bad_alloc&)
    {
        // Only allocation failures become a result code; any other exception leaves this function.
        return dspResult::creationFailed;
    }
}

int32_t CMeteringIf::DestroyInstance (CMeteringIf** instance)
{
    if (instance == nullptr || *instance == nullptr)
        return dspResult::invalidArgument;
    // The destructor is virtual, so deleting through the base pointer reaches the concrete meter's
    // destructor. The caller's pointer is then nulled, so a second call gives invalidArgument.
    delete *instance;
    *instance = nullptr;
    return dspResult::success;
}
