// The portable back end: plain loops written so that GCC vectorises the elementwise ones.
// Reductions sum in index order (as documented), so they stay scalar without fast-math.
#include "dsp/VectorBackends.h"

#include <cmath>
#include <cstring>

namespace
{
// Start values of the max and min scans: an empty array, or one holding only NaN, reports them
// with index 0, and elements below startMax or above startMin are never chosen.
constexpr float startMax = -1e37f;
constexpr float startMin = 1e37f;
constexpr float pi = 3.14159265358979323846f;
constexpr float twoPi = 6.28318530717958647692f;

// 8-byte alignment, where the accelerated back end asks for 16.
float* allocateFloats (int32_t n) { return allocateFloatArray (n, 8); }
void freeFloats (float** array) { freeFloatArray (array); }

void clearFloats (float* a, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        a[i] = 0.0f;
}

void maxWithIndex (const float* a, float* outMax, uint32_t* outIndex, int32_t n)
{
    float m = startMax;
    uint32_t index = 0;
    // E.g. {1, 3, 3} gives 3 at index 2.
    for (int32_t i = 0; i < n; ++i)
        if (a[i] >= m) // ties: the last one wins; NaN never taken
        {
            m = a[i];
            index = uint32_t (i);
        }
    *outMax = m;
    *outIndex = index;
}

void minWithIndex (const float* a, float* outMin, uint32_t* outIndex, int32_t n)
{
    float m = startMin;
    uint32_t index = 0;
    // E.g. {2, 1, 1} gives 1 at index 1.
    for (int32_t i = 0; i < n; ++i)
        if (a[i] < m) // ties: the first one wins
        {
            m = a[i];
            index = uint32_t (i);
        }
    *outMin = m;
    *outIndex = index;
}

void elementMax (float* a, const float* b, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        a[i] = a[i] > b[i] ? a[i] : b[i];
}

float sumInOrder (const float* a, int32_t n)
{
    // Order matters in float: {1e8, 1, -1e8} sums to 0 here, because 1e8 + 1 rounds back to 1e8.
    float sum = 0.0f;
    for (int32_t i = 0; i < n; ++i)
        sum += a[i];
    return sum;
}

void mean (const float* a, float* out, int32_t n)
{
    *out = sumInOrder (a, n) / float (n);
}

void standardDeviation (const float* a, float* out, int32_t n)
{
    // Two passes: first the mean, then the squared deviations divided by n - 1; e.g. {1, 3} has
    // mean 2 and squared sum 2, giving sqrt(2).
    const float m = sumInOrder (a, n) / float (n);
    float sum = 0.0f;
    for (int32_t i = 0; i < n; ++i)
    {
        const float d = a[i] - m;
        sum += d * d;
    }
    *out = std::sqrt (sum / float (n - 1));
}

void rootMeanSquare (const float* a, float* out, int32_t n)
{
    // E.g. {3, 4}: (9 + 16) / 2 = 12.5, whose root is about 3.54.
    float sum = 0.0f;
    for (int32_t i = 0; i < n; ++i)
        sum += a[i] * a[i];
    *out = std::sqrt (sum / float (n));
}

// Two-array operations: the same loop serves aliasing (a == b) since each element only
// reads and writes its own index.
void add (float* a, const float* b, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        a[i] += b[i];
}

void addScalar (float* a, int32_t n, float s)
{
    for (int32_t i = 0; i < n; ++i)
        a[i] += s;
}

void subtract (float* a, const float* b, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        a[i] -= b[i];
}

void multiply (float* a, const float* b, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        a[i] *= b[i];
}

void scale (float* a, int32_t n, float s)
{
    for (int32_t i = 0; i < n; ++i)
        a[i] *= s;
}

void divide (float* a, const float* b, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        a[i] /= b[i];
}

void multiplyAdd (float* a, const float* b, const float* c, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        a[i] += b[i] * c[i];
}

void absolute (float* a, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        a[i] = std::fabs (a[i]);
}

void exponential (float* a, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        a[i] = std::exp (a[i]);
}

void squareRoot (float* a, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        a[i] = std::sqrt (a[i]);
}

void replaceBelow (float* a, int32_t n, float threshold, float replacement)
{
    // Written as threshold > a[i], so NaN stays unchanged because the comparison is false.
    for (int32_t i = 0; i < n; ++i)
        a[i] = threshold > a[i] ? replacement : a[i];
}

void replaceAbove (float* a, int32_t n, float threshold, float replacement)
{
    // NaN again stays, since a[i] > threshold is false for it.
    for (int32_t i = 0; i < n; ++i)
        a[i] = a[i] > threshold ? replacement : a[i];
}

void clampedLog (float* a, int32_t n, float threshold, float replacement)
{
    // Values below the threshold become the replacement before the log, so a positive replacement
    // keeps zeros and negatives from giving -inf or NaN.
    replaceBelow (a, n, threshold, replacement);
    for (int32_t i = 0; i < n; ++i)
        a[i] = std::log (a[i]);
}

void dotProduct (const float* a, const float* b, float* out, int32_t n)
{
    float sum = 0.0f;
    for (int32_t i = 0; i < n; ++i)
        sum += a[i] * b[i];
    *out = sum;
}

// Interleaved spectrum: [0] DC, [1] Nyquist, [2k], [2k+1] bin k.
void packSpectrum (float* out, const float* re, const float* im, int32_t n)
{
    // E.g. n = 8, h = 4: out[0] = re[0], out[1] = re[4], then re[1..3] and im[0..2] fill bins 1 to
    // 3.
    const int32_t h = n / 2;
    // n below 2 writes nothing.
    if (h < 1)
        return;
    out[0] = re[0];
    out[1] = re[h];
    for (int32_t k = 1; k < h; ++k)
    {
        out[2 * k] = re[k];
        out[2 * k + 1] = im[k - 1];
    }
}

void unpackSpectrum (float* re, float* im, const float* spectrum, int32_t n)
{
    const int32_t h = n / 2;
    if (h < 1)
        return;
    re[0] = spectrum[0];
    re[h] = spectrum[1];
    for (int32_t k = 1; k < h; ++k)
    {
        re[k] = spectrum[2 * k];
        im[k - 1] = spectrum[2 * k + 1];
    }
}

void complexAdd (float* a, const float* b, int32_t h)
{
    // Elementwise over all 2h floats, DC and Nyquist included, since both are real.
    add (a, b, 2 * h);
}

void complexMultiply (float* a, const float* b, int32_t h)
{
    if (h < 1)
        return;
    // DC and Nyquist are real, so [0] and [1] multiply as plain floats; the other bins take the
    // full complex product.
    a[0] *= b[0];
    a[1] *= b[1];
    for (int32_t k = 1; k < h; ++k)
    {
        // All four parts are read before a is written, so a may be the same array as b.
        const float ar = a[2 * k], ai = a[2 * k + 1];
        const float br = b[2 * k], bi = b[2 * k + 1];
        a[2 * k] = ar * br - ai * bi;
        a[2 * k + 1] = ar * bi + ai * br;
    }
}

void complexMultiplyAdd (float* a, const float* b, const float* c, int32_t h)
{
    if (h < 1)
        return;
    a[0] += b[0] * c[0];
    a[1] += b[1] * c[1];
    for (int32_t k = 1; k < h; ++k)
    {
        // Both factors are read before a is written, so a may alias b or c.
        const float br = b[2 * k], bi = b[2 * k + 1];
        const float cr = c[2 * k], ci = c[2 * k + 1];
        a[2 * k] += br * cr - bi * ci;
        a[2 * k + 1] += br * ci + bi * cr;
    }
}

void noOperation() {}

// Bin 0 reads pi whatever its sign, and a bin with a zero real part pi/2 (0 when both parts
// are 0); no caller depends on these values.
void complexPhase (float* out, const float* spectrum, int32_t h)
{
    if (h < 1)
        return;
    out[0] = pi;
    for (int32_t k = 1; k < h; ++k)
    {
        const float re = spectrum[2 * k], im = spectrum[2 * k + 1];
        if (re == 0.0f)
            out[k] = im == 0.0f ? 0.0f : pi / 2;
        else
            out[k] = std::atan2 (im, re);
    }
}

void complexMagnitude (float* out, const float* spectrum, int32_t h)
{
    if (h < 1)
        return;
    // DC's magnitude is its absolute value; the Nyquist entry at [1] is not reported, and out
    // holds h values.
    out[0] = std::fabs (spectrum[0]);
    for (int32_t k = 1; k < h; ++k)
    {
        const float re = spectrum[2 * k], im = spectrum[2 * k + 1];
        out[k] = std::sqrt (re * re + im * im);
    }
}

void complexConjugate (float* spectrum, int32_t n)
{
    const int32_t h = n / 2;
    // DC and Nyquist have no imaginary part, so only bins 1 to h - 1 flip sign.
    for (int32_t k = 1; k < h; ++k)
        spectrum[2 * k + 1] = -spectrum[2 * k + 1];
}

void wrapPhase (float* out, const float* a, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
    {
        // Maps into (-pi, pi]: e.g. a = 4 gives y ≈ 7.142, floor(-1.137) = -2, and -12.566 + 7.142
        // + 3.142 ≈ -2.283, which is 4 - 2 pi.
        const float y = a[i] + pi;
        out[i] = std::floor (-y / twoPi) * twoPi + y + pi;
    }
}

void sineCosine (float* outSine, float* outCosine, const float* a, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
    {
        const float x = a[i];
        outSine[i] = std::sin (x);
        outCosine[i] = std::cos (x);
    }
}
} // namespace

void fillPortableVectorFunctions (VectorFunctionTable& t)
{
    // Slot 0 is left null here; realIndex and imagIndex are set by getPortableVectorFunctions, not
    // by this fill.
    t.squareRootAligned = nullptr;
    t.allocateFloats = allocateFloats;
    t.freeFloats = freeFloats;
    t.clearFloats = clearFloats;
    t.maxWithIndex = maxWithIndex;
    t.elementMax = elementMax;
    t.standardDeviation = standardDeviation;
    t.mean = mean;
    t.rootMeanSquare = rootMeanSquare;
    t.add = add;
    t.addScalar = addScalar;
    t.subtract = subtract;
    t.multiply = multiply;
    t.scale = scale;
    t.divide = divide;
    t.multiplyAdd = multiplyAdd;
    t.absolute = absolute;
    t.exponential = exponential;
    t.squareRoot = squareRoot;
    t.clampedLog = clampedLog;
    t.replaceBelow = replaceBelow;
    t.replaceAbove = replaceAbove;
    t.dotProduct = dotProduct;
    t.packSpectrum = packSpectrum;
    t.unpackSpectrum = unpackSpectrum;
    t.complexAdd = complexAdd;
    t.complexMultiply = complexMultiply;
    t.noOperation = noOperation;
    t.complexPhase = complexPhase;
    t.complexMultiplyAdd = complexMultiplyAdd;
    t.complexMagnitude = complexMagnitude;
    t.complexConjugate = complexConjugate;
    t.wrapPhase = wrapPhase;
    t.sineCosine = sineCosine;
    t.createFft = createFftPortable;
    t.destroyFft = destroyFftPortable;
    t.minWithIndex = minWithIndex;
}
