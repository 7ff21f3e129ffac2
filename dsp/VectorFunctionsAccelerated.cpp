// The accelerated back end (id 10): our own vectorised layer, compiled twice (AVX2 and the
// x86-64 baseline) and chosen by a CPU check when the table is filled. Vector exp and log
// come from glibc's libmvec; square roots use the correctly rounded vector instruction.
#include "dsp/VectorBackends.h"

#include <cmath>
#include <cstring>
#include <limits>

#if ! defined(__x86_64__)
#error "The accelerated vector back end is written for x86-64"
#endif

// Vector types in the form that libmvec's entry points take and return; 16 bytes hold four floats.
typedef float v4fAbi __attribute__ ((vector_size (16)));

// glibc's vector expf and logf on four floats, under the SSE variant names.
extern "C" v4fAbi _ZGVbN4v_expf (v4fAbi);
extern "C" v4fAbi _ZGVbN4v_logf (v4fAbi);

#pragma GCC push_options
#pragma GCC target("avx2")

// Eight floats, declared inside the AVX2 target region so that the 256-bit variants can take them.
typedef float v8fAbi __attribute__ ((vector_size (32)));
extern "C" v8fAbi _ZGVdN8v_expf (v8fAbi);
extern "C" v8fAbi _ZGVdN8v_logf (v8fAbi);

namespace acceleratedAvx2
{
namespace
{
// Copying in and out with memcpy lets p have any alignment.
template <v8fAbi (*fn) (v8fAbi)>
void inPlace8 (float* p)
{
    v8fAbi x;
    __builtin_memcpy (&x, p, sizeof (x));
    x = fn (x);
    __builtin_memcpy (p, &x, sizeof (x));
}
} // namespace
// These macros adapt the shared kernels to this build: lane count, square-root instruction, and
// eight-float exp and log. They are undefined after the include so the baseline build can define
// them afresh.
#define VF_LANES 8
#define VF_SQRT(v) __builtin_ia32_sqrtps256 (v)
#define VF_EXP8(p) inPlace8<_ZGVdN8v_expf> (p)
#define VF_LOG8(p) inPlace8<_ZGVdN8v_logf> (p)
namespace
{
#include "dsp/VectorFunctionsAcceleratedKernels.inc"
}
#undef VF_LANES
#undef VF_SQRT
#undef VF_EXP8
#undef VF_LOG8
} // namespace acceleratedAvx2

#pragma GCC pop_options

#pragma GCC push_options

namespace acceleratedBaseline
{
namespace
{
// In the baseline build, the eight floats a kernel hands over go through two four-float calls, so
// the kernels see the same eight-float step in both builds.
template <v4fAbi (*fn) (v4fAbi)>
void inPlace8 (float* p)
{
    for (int half = 0; half < 2; ++half)
    {
        v4fAbi x;
        __builtin_memcpy (&x, p + 4 * half, sizeof (x));
        x = fn (x);
        __builtin_memcpy (p + 4 * half, &x, sizeof (x));
    }
}
} // namespace
#define VF_LANES 4
#define VF_SQRT(v) __builtin_ia32_sqrtps (v)
#define VF_EXP8(p) inPlace8<_ZGVbN4v_expf> (p)
#define VF_LOG8(p) inPlace8<_ZGVbN4v_logf> (p)
namespace
{
#include "dsp/VectorFunctionsAcceleratedKernels.inc"
}
#undef VF_LANES
#undef VF_SQRT
#undef VF_EXP8
#undef VF_LOG8
} // namespace acceleratedBaseline

#pragma GCC pop_options

namespace
{
// 16-byte alignment here, against 8 in the portable back end.
float* allocateFloats (int32_t n) { return allocateFloatArray (n, 16); }
void freeFloats (float** array) { freeFloatArray (array); }
void noOperation() {}
// Split layout: bin k's real part sits at k and its imaginary part at h + k.
int32_t realIndexSplit (int32_t k) { return k; }
int32_t imagIndexSplit (int32_t k, int32_t h) { return k + h; }

// Covers every slot the kernels provide; slot 0 and slot 18 both take the kernels' squareRoot.
#define FILL_ACCELERATED(ns)                       \
    t.squareRootAligned = ns::squareRoot;          \
    t.clearFloats = ns::clearFloats;               \
    t.maxWithIndex = ns::maxWithIndex;             \
    t.elementMax = ns::elementMax;                 \
    t.standardDeviation = ns::standardDeviation;   \
    t.mean = ns::mean;                             \
    t.rootMeanSquare = ns::rootMeanSquare;         \
    t.add = ns::add;                               \
    t.subtract = ns::subtract;                     \
    t.multiply = ns::multiply;                     \
    t.scale = ns::scale;                           \
    t.divide = ns::divide;                         \
    t.multiplyAdd = ns::multiplyAdd;               \
    t.absolute = ns::absolute;                     \
    t.exponential = ns::exponential;               \
    t.squareRoot = ns::squareRoot;                 \
    t.clampedLog = ns::clampedLog;                 \
    t.replaceBelow = ns::replaceBelow;             \
    t.replaceAbove = ns::replaceAbove;             \
    t.dotProduct = ns::dotProduct;                 \
    t.packSpectrum = ns::packSpectrum;             \
    t.unpackSpectrum = ns::unpackSpectrum;         \
    t.complexAdd = ns::complexAdd;                 \
    t.complexMultiply = ns::complexMultiply;       \
    t.complexPhase = ns::complexPhase;             \
    t.complexMultiplyAdd = ns::complexMultiplyAdd; \
    t.complexMagnitude = ns::complexMagnitude;     \
    t.complexConjugate = ns::complexConjugate;     \
    t.wrapPhase = ns::wrapPhase;                   \
    t.sineCosine = ns::sineCosine;                 \
    t.minWithIndex = ns::minWithIndex;
} // namespace

void fillAcceleratedVectorFunctions (VectorFunctionTable& t)
{
    // __builtin_cpu_init must run before __builtin_cpu_supports, since this can execute during
    // static initialisation through the installer.
    __builtin_cpu_init();
    // The choice is made once, when the table is first built, because
    // getAcceleratedVectorFunctions caches it.
    if (__builtin_cpu_supports ("avx2"))
    {
        FILL_ACCELERATED (acceleratedAvx2)
    }
    else
    {
        FILL_ACCELERATED (acceleratedBaseline)
    }
    t.allocateFloats = allocateFloats;
    t.freeFloats = freeFloats;
    t.noOperation = noOperation;
    t.createFft = createFftAccelerated;
    t.destroyFft = destroyFftAccelerated;
    t.realIndex = realIndexSplit;
    t.imagIndex = imagIndexSplit;
    // addScalar (slot 10) is the portable operation in both tables: set by the caller.
}
