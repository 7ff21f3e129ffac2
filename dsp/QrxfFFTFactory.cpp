// The transform factories of the two vector back ends (slots 34 and 35). Kept apart from
// the transform classes so that the classes can be used on their own.
#include "dsp/QrxfFFTAltiVec.h"
#include "dsp/QrxfFFTGen.h"

int32_t createFftPortable (CqrxfFFT_If** out, int32_t blockLength, int32_t zeroPadFactor, int32_t windowType)
{
    return CqrxfFFTGen::create (out, blockLength, zeroPadFactor, windowType);
}

int32_t destroyFftPortable (CqrxfFFT_If** instance)
{
    return CqrxfFFTGen::destroy (instance);
}

int32_t createFftAccelerated (CqrxfFFT_If** out, int32_t blockLength, int32_t zeroPadFactor, int32_t windowType)
{
    return CqrxfFFTAltiVec::create (out, blockLength, zeroPadFactor, windowType);
}

int32_t destroyFftAccelerated (CqrxfFFT_If** instance)
{
    return CqrxfFFTAltiVec::destroy (instance);
}
