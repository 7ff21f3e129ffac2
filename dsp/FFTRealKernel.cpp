#include "dsp/FFTRealKernel.h"

#include <cmath>
#include <utility>

namespace fftKernel
{
namespace
{
// Complex twiddles e^(-2*pi*i*j/m) of the m-point FFT: radix-4 stages need j < 3m/4.
int32_t complexTwiddleCount (int32_t m)
{
    return m >= 4 ? 3 * (m / 4) : 1;
}

int32_t log2Exact (int32_t m)
{
    int32_t order = 0;
    while ((int32_t (1) << order) < m)
        ++order;
    return order;
}

// In-place forward complex FFT of m points (negative exponent, unnormalised).
// Called with re and im exchanged it computes the unnormalised inverse transform,
// since swapping the parts conjugates both input and output up to the factor i.
template <int S>
void complexForward (float* re, float* im, int32_t m, const float* tw)
{
    for (int32_t i = 0, j = 0; i < m - 1; ++i)
    {
        if (i < j)
        {
            std::swap (re[i * S], re[j * S]);
            std::swap (im[i * S], im[j * S]);
        }
        int32_t k = m >> 1;
        while (k <= j)
        {
            j -= k;
            k >>= 1;
        }
        j += k;
    }

    int32_t q = 1;
    if (log2Exact (m) & 1)
    {
        for (int32_t b = 0; b < m; b += 2)
        {
            const float ar = re[b * S], ai = im[b * S];
            const float cr = re[(b + 1) * S], ci = im[(b + 1) * S];
            re[b * S] = ar + cr;
            im[b * S] = ai + ci;
            re[(b + 1) * S] = ar - cr;
            im[(b + 1) * S] = ai - ci;
        }
        q = 2;
    }

    // Radix-4 decimation in time. After the bit reversal the four length-q sub-spectra of
    // a block of 4q lie in the residue order 0, 2, 1, 3; the outputs go in natural order.
    for (; q < m; q *= 4)
    {
        const int32_t span = 4 * q;
        const int32_t step = m / span;
        // Blocks outside, butterflies inside: each block is walked once, in memory order.
        for (int32_t b = 0; b < m; b += span)
        {
            float* r0 = re + b * S;
            float* i0 = im + b * S;
            for (int32_t j = 0; j < q; ++j)
            {
                const float w1r = tw[2 * (j * step)], w1i = tw[2 * (j * step) + 1];
                const float w2r = tw[2 * (2 * j * step)], w2i = tw[2 * (2 * j * step) + 1];
                const float w3r = tw[2 * (3 * j * step)], w3i = tw[2 * (3 * j * step) + 1];
                const int32_t p0 = j * S, p2 = (j + q) * S, p1 = (j + 2 * q) * S, p3 = (j + 3 * q) * S;

                const float a0r = r0[p0], a0i = i0[p0];
                const float x2r = r0[p2], x2i = i0[p2];
                const float x1r = r0[p1], x1i = i0[p1];
                const float x3r = r0[p3], x3i = i0[p3];

                const float a2r = x2r * w2r - x2i * w2i, a2i = x2r * w2i + x2i * w2r;
                const float a1r = x1r * w1r - x1i * w1i, a1i = x1r * w1i + x1i * w1r;
                const float a3r = x3r * w3r - x3i * w3i, a3i = x3r * w3i + x3i * w3r;

                const float t0r = a0r + a2r, t0i = a0i + a2i;
                const float t1r = a0r - a2r, t1i = a0i - a2i;
                const float t2r = a1r + a3r, t2i = a1i + a3i;
                const float t3r = a1r - a3r, t3i = a1i - a3i;

                r0[p0] = t0r + t2r;
                i0[p0] = t0i + t2i;
                r0[p2] = t1r + t3i; // t1 - i*t3
                i0[p2] = t1i - t3r;
                r0[p1] = t0r - t2r;
                i0[p1] = t0i - t2i;
                r0[p3] = t1r - t3i; // t1 + i*t3
                i0[p3] = t1i + t3r;
            }
        }
    }
}

// Z = FFT of the pairs z[j] = x[2j] + i*x[2j+1]. With E[k] = (Z[k] + conj Z[m-k]) / 2 (the
// spectrum of the even samples) and O[k] = (Z[k] - conj Z[m-k]) / 2i (the odd samples),
// X[k] = E[k] + W^k O[k] and X[m-k] = conj(E[k] - W^k O[k]), W = e^(-2*pi*i/n).
template <int S>
void splitForward (float* re, float* im, int32_t m, const float* splitTw)
{
    const float z0r = re[0], z0i = im[0];
    re[0] = z0r + z0i;
    im[0] = z0r - z0i;
    for (int32_t k = 1; k <= m / 2; ++k)
    {
        const int32_t mk = m - k;
        const float ar = re[k * S], ai = im[k * S];
        const float br = re[mk * S], bi = im[mk * S];
        const float er = 0.5f * (ar + br), ei = 0.5f * (ai - bi);
        const float orr = 0.5f * (ai + bi), oi = -0.5f * (ar - br);
        const float wr = splitTw[2 * (k - 1)], wi = splitTw[2 * (k - 1) + 1];
        const float pr = wr * orr - wi * oi, pi = wr * oi + wi * orr;
        re[mk * S] = er - pr;
        im[mk * S] = -(ei - pi);
        re[k * S] = er + pr;
        im[k * S] = ei + pi;
    }
}

// The inverse of splitForward: E = (X[k] + conj X[m-k]) / 2, O = (X[k] - conj X[m-k]) / 2W,
// Z[k] = E + iO, Z[m-k] = conj E + i conj O; bin 0 and bin m come from re[0] and im[0].
template <int S>
void splitInverse (float* re, float* im, int32_t m, const float* splitTw)
{
    const float x0 = re[0], xm = im[0];
    re[0] = 0.5f * (x0 + xm);
    im[0] = 0.5f * (x0 - xm);
    for (int32_t k = 1; k <= m / 2; ++k)
    {
        const int32_t mk = m - k;
        const float ar = re[k * S], ai = im[k * S];
        const float br = re[mk * S], bi = im[mk * S];
        const float er = 0.5f * (ar + br), ei = 0.5f * (ai - bi);
        const float dr = 0.5f * (ar - br), di = 0.5f * (ai + bi);
        const float wr = splitTw[2 * (k - 1)], wi = splitTw[2 * (k - 1) + 1];
        const float orr = dr * wr + di * wi, oi = di * wr - dr * wi;
        re[mk * S] = er + oi;
        im[mk * S] = -ei + orr;
        re[k * S] = er - oi;
        im[k * S] = ei + orr;
    }
}
} // namespace

int32_t twiddleFloatCount (int32_t n)
{
    const int32_t m = n / 2;
    return 2 * complexTwiddleCount (m) + 2 * (m / 2);
}

void computeTwiddles (float* table, int32_t n)
{
    // Computed in double and rounded once, so the table adds no error of its own.
    const double twoPi = 6.283185307179586476925286766559;
    const int32_t m = n / 2;
    const int32_t complexCount = complexTwiddleCount (m);
    for (int32_t j = 0; j < complexCount; ++j)
    {
        const double angle = twoPi * double (j) / double (m > 0 ? m : 1);
        table[2 * j] = float (std::cos (angle));
        table[2 * j + 1] = float (-std::sin (angle));
    }
    float* splitTw = table + 2 * complexCount;
    for (int32_t k = 1; k <= m / 2; ++k)
    {
        const double angle = twoPi * double (k) / double (n);
        splitTw[2 * (k - 1)] = float (std::cos (angle));
        splitTw[2 * (k - 1) + 1] = float (-std::sin (angle));
    }
}

void realForwardInterleaved (float* data, int32_t n, const float* table)
{
    const int32_t m = n / 2;
    complexForward<2> (data, data + 1, m, table);
    splitForward<2> (data, data + 1, m, table + 2 * complexTwiddleCount (m));
}

void realInverseInterleaved (float* data, int32_t n, const float* table)
{
    const int32_t m = n / 2;
    splitInverse<2> (data, data + 1, m, table + 2 * complexTwiddleCount (m));
    complexForward<2> (data + 1, data, m, table);
}

void realForwardSplit (float* re, float* im, int32_t n, const float* table)
{
    const int32_t m = n / 2;
    complexForward<1> (re, im, m, table);
    splitForward<1> (re, im, m, table + 2 * complexTwiddleCount (m));
}

void realInverseSplit (float* re, float* im, int32_t n, const float* table)
{
    const int32_t m = n / 2;
    splitInverse<1> (re, im, m, table + 2 * complexTwiddleCount (m));
    complexForward<1> (im, re, m, table);
}
} // namespace fftKernel
