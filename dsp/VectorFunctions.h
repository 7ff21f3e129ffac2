#pragma once

#include <cstdint>

class CqrxfFFT_If;

// The library's float vector operations behind one process-wide table of 39 slots.
// Two back ends: id 0 portable (plain loops), id 10 accelerated (our own explicitly
// vectorised routines). Arrays are 32-bit floats, counts signed 32-bit; an operation
// naming one array works in place, one with several arrays writes the first and reads
// the others. Counts below 1 do nothing, except where a slot says otherwise.
//
// Spectrum slots (23-31, 37, 38) work on the half spectrum of a real transform of even
// length n held in n floats, h = n/2:
//   portable (interleaved): [0] DC, [1] Nyquist, [2k] re, [2k+1] im of bin k = 1..h-1
//   accelerated (split):    [0..h-1] re with [0] DC, [h] Nyquist, [h+k] im of bin k
// The separate form of slots 23/24: re holds h+1 values (bins 0..h), im holds h-1 values
// (im[j] = imaginary part of bin j+1).
struct VectorFunctionTable
{
    /*  0 */ void (*squareRootAligned) (float* a, int32_t n); // accelerated only; null in portable
    /*  1 */ float* (*allocateFloats) (int32_t n);
    /*  2 */ void (*freeFloats) (float** array);
    /*  3 */ void (*clearFloats) (float* a, int32_t n);
    /*  4 */ void (*maxWithIndex) (const float* a, float* outMax, uint32_t* outIndex, int32_t n);
    /*  5 */ void (*elementMax) (float* a, const float* b, int32_t n);
    /*  6 */ void (*standardDeviation) (const float* a, float* out, int32_t n);
    /*  7 */ void (*mean) (const float* a, float* out, int32_t n);
    /*  8 */ void (*rootMeanSquare) (const float* a, float* out, int32_t n);
    /*  9 */ void (*add) (float* a, const float* b, int32_t n);
    /* 10 */ void (*addScalar) (float* a, int32_t n, float s);
    /* 11 */ void (*subtract) (float* a, const float* b, int32_t n);
    /* 12 */ void (*multiply) (float* a, const float* b, int32_t n);
    /* 13 */ void (*scale) (float* a, int32_t n, float s);
    /* 14 */ void (*divide) (float* a, const float* b, int32_t n);
    /* 15 */ void (*multiplyAdd) (float* a, const float* b, const float* c, int32_t n);
    /* 16 */ void (*absolute) (float* a, int32_t n);
    /* 17 */ void (*exponential) (float* a, int32_t n);
    /* 18 */ void (*squareRoot) (float* a, int32_t n);
    /* 19 */ void (*clampedLog) (float* a, int32_t n, float threshold, float replacement);
    /* 20 */ void (*replaceBelow) (float* a, int32_t n, float threshold, float replacement);
    /* 21 */ void (*replaceAbove) (float* a, int32_t n, float threshold, float replacement);
    /* 22 */ void (*dotProduct) (const float* a, const float* b, float* out, int32_t n);
    /* 23 */ void (*packSpectrum) (float* outSpectrum, const float* re, const float* im, int32_t n);
    /* 24 */ void (*unpackSpectrum) (float* outRe, float* outIm, const float* spectrum, int32_t n);
    /* 25 */ void (*complexAdd) (float* a, const float* b, int32_t h);
    /* 26 */ void (*complexMultiply) (float* a, const float* b, int32_t h);
    /* 27 */ void (*noOperation)();
    /* 28 */ void (*complexPhase) (float* out, const float* spectrum, int32_t h);
    /* 29 */ void (*complexMultiplyAdd) (float* a, const float* b, const float* c, int32_t h);
    /* 30 */ void (*complexMagnitude) (float* out, const float* spectrum, int32_t h);
    /* 31 */ void (*complexConjugate) (float* spectrum, int32_t n);
    /* 32 */ void (*wrapPhase) (float* out, const float* a, int32_t n);
    /* 33 */ void (*sineCosine) (float* outSine, float* outCosine, const float* a, int32_t n);
    /* 34 */ int32_t (*createFft) (CqrxfFFT_If** out, int32_t blockLength, int32_t zeroPadFactor, int32_t windowType);
    /* 35 */ int32_t (*destroyFft) (CqrxfFFT_If** instance);
    /* 36 */ void (*minWithIndex) (const float* a, float* outMin, uint32_t* outIndex, int32_t n);
    /* 37 */ int32_t (*realIndex) (int32_t k);
    /* 38 */ int32_t (*imagIndex) (int32_t k, int32_t h);
};

static_assert (sizeof (VectorFunctionTable) == 39 * sizeof (void*), "the table has exactly 39 slots");

constexpr int32_t kVectorBackendPortable = 0;
constexpr int32_t kVectorBackendAccelerated = 10;

// Process-wide; written by initVectorFunctions before any thread starts, read-only afterwards.
extern VectorFunctionTable vectorFunctionTable;

// -1: best back end available; 0: portable only. Only the first call does work; a later
// call returns at once when the table is installed and (maxBackend is -1 or the installed
// id <= maxBackend).
void initVectorFunctions (int32_t maxBackend);

bool areVectorFunctionsInstalled();

// Tests only: empties the table and clears the installed flag, as in a fresh process (the
// library installs the best back end during static initialisation).
void uninstallVectorFunctionsForTesting();
int32_t getInstalledVectorBackend(); // -1 before the first initVectorFunctions

// The complete slot sets of both back ends, as initVectorFunctions would install them
// (the accelerated set with slot 10 from the portable one). For tests and benchmarks
// that compare the back ends; the library itself only uses vectorFunctionTable.
const VectorFunctionTable& getPortableVectorFunctions();
const VectorFunctionTable& getAcceleratedVectorFunctions();

// For n > 0: the smallest e with 2^e >= n.
int32_t ceilLog2 (int32_t n);

// Transform factories of the two back ends (slots 34, 35), defined with the FFT.
int32_t createFftPortable (CqrxfFFT_If** out, int32_t blockLength, int32_t zeroPadFactor, int32_t windowType);
int32_t destroyFftPortable (CqrxfFFT_If** instance);
int32_t createFftAccelerated (CqrxfFFT_If** out, int32_t blockLength, int32_t zeroPadFactor, int32_t windowType);
int32_t destroyFftAccelerated (CqrxfFFT_If** instance);
