/*
 * Tests the DSP vector-function layer: a portable and an accelerated function table, the global
 * vectorFunctionTable that initVectorFunctions fills from one of them, the allocation hook,
 * CTBuffer and ceilLog2. The installed table is process-wide state, so the install tests go
 * through a fixture that uninstalls before each test and reinstalls the best back end after it,
 * leaving every later test with the accelerated table. Most other tests call the two tables
 * directly and expect identical or near-identical results. The agreement test drives each
 * arithmetic slot through a shared list of SlotCase entries on seeded random data, odd lengths and
 * unaligned starts. Spectrum tests convert between a separate real/imaginary form and each table's
 * packed layout, so the two layouts can be compared bin by bin.
 */
#include "dsp/DspAllocation.h"
#include "dsp/TBuffer.h"
#include "dsp/VectorFunctions.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace
{
// Shorthands for the two back-end tables; the tests call these directly, and they do not depend on
// which table is installed.
const VectorFunctionTable& portable() { return getPortableVectorFunctions(); }
const VectorFunctionTable& accelerated() { return getAcceleratedVectorFunctions(); }

// Compares the tables byte for byte, so two tables match only when every function pointer in them
// is the same.
bool sameTable (const VectorFunctionTable& a, const VectorFunctionTable& b)
{
    return std::memcmp (&a, &b, sizeof (VectorFunctionTable)) == 0;
}

// Runs before any test below touches the table (each test also runs in its own process
// under CTest): the library installed the best back end during static initialisation.
TEST (VectorTable, StaticInitialisationInstalledTheBestBackEnd)
{
    EXPECT_TRUE (areVectorFunctionsInstalled());
    EXPECT_EQ (getInstalledVectorBackend(), kVectorBackendAccelerated);
    // vectorFunctionTable is the global copy that the library's callers use; here it must hold
    // exactly the accelerated table's pointers.
    EXPECT_TRUE (sameTable (vectorFunctionTable, accelerated()));
}

// Puts the process back to the state every other test expects: best back end installed.
class VectorInstallTest : public ::testing::Test
{
protected:
    // Each test starts with nothing installed, so the first initVectorFunctions call in it is the
    // one under test.
    void SetUp() override { uninstallVectorFunctionsForTesting(); }
    void TearDown() override
    {
        // Uninstalling first makes the -1 request below a fresh install instead of an early
        // return, even when the test left the portable table installed.
        uninstallVectorFunctionsForTesting();
        initVectorFunctions (-1);
    }
};

TEST_F (VectorInstallTest, BestBackendInstallsOnceAsAccelerated)
{
    // Right after uninstalling, the installed-back-end query reports -1.
    EXPECT_FALSE (areVectorFunctionsInstalled());
    EXPECT_EQ (getInstalledVectorBackend(), -1);
    initVectorFunctions (-1);
    EXPECT_EQ (getInstalledVectorBackend(), kVectorBackendAccelerated);
    EXPECT_TRUE (sameTable (vectorFunctionTable, accelerated()));
    // A second best-back-end request on an already accelerated install changes nothing.
    initVectorFunctions (-1);
    EXPECT_EQ (getInstalledVectorBackend(), kVectorBackendAccelerated);
    EXPECT_TRUE (sameTable (vectorFunctionTable, accelerated()));
    // Slot 10 is the portable operation in both tables.
    EXPECT_EQ (vectorFunctionTable.addScalar, portable().addScalar);
    // The accelerated install fills squareRootAligned, which the portable table leaves empty.
    EXPECT_NE (vectorFunctionTable.squareRootAligned, nullptr);
}

TEST_F (VectorInstallTest, PortableOnlyLeavesSlotZeroEmptyAndIsKeptByLaterBestRequest)
{
    // Requesting back end 0 installs only the portable table, so squareRootAligned stays null.
    initVectorFunctions (0);
    EXPECT_TRUE (areVectorFunctionsInstalled());
    EXPECT_EQ (getInstalledVectorBackend(), kVectorBackendPortable);
    EXPECT_EQ (vectorFunctionTable.squareRootAligned, nullptr);
    EXPECT_TRUE (sameTable (vectorFunctionTable, portable()));
    // Installed and maxBackend -1: returns at once, the portable table stays.
    initVectorFunctions (-1);
    EXPECT_EQ (getInstalledVectorBackend(), kVectorBackendPortable);
    EXPECT_TRUE (sameTable (vectorFunctionTable, portable()));
}

TEST_F (VectorInstallTest, PortableAfterAcceleratedReinstallsButKeepsSlotZero)
{
    initVectorFunctions (-1);
    // Downgrading to portable after an accelerated install replaces the other slots but keeps the
    // accelerated squareRootAligned, as the next lines check.
    initVectorFunctions (0);
    EXPECT_EQ (getInstalledVectorBackend(), kVectorBackendPortable);
    EXPECT_EQ (vectorFunctionTable.squareRootAligned, accelerated().squareRootAligned);
    EXPECT_EQ (vectorFunctionTable.maxWithIndex, portable().maxWithIndex);
    // The index slots follow the portable interleaved layout: bin 3's real part at 2 * 3 = 6 and
    // its imaginary part at 7, whatever the second argument.
    EXPECT_EQ (vectorFunctionTable.realIndex (3), 6);
    EXPECT_EQ (vectorFunctionTable.imagIndex (3, 8), 7);
}

TEST (VectorTable, EverySlotButPortableSlotZeroIsFilled)
{
    // Reads each table as an array of pointer-sized entries so that every entry can be checked
    // without naming it.
    const auto* p = reinterpret_cast<void* const*> (&portable());
    const auto* a = reinterpret_cast<void* const*> (&accelerated());
    // The accelerated table must fill all 39 entries; the portable one must fill every entry
    // except entry 0.
    for (int slot = 0; slot < 39; ++slot)
    {
        SCOPED_TRACE (slot);
        EXPECT_NE (a[slot], nullptr);
        if (slot != 0)
        {
            EXPECT_NE (p[slot], nullptr);
        }
    }
    EXPECT_EQ (p[0], nullptr);
}

TEST (CeilLog2, SmallestPowerOfTwoAtLeastN)
{
    // Each pair is (n, expected): the smallest e with 2^e >= n. For example, 1025 needs 11 because
    // 2^10 = 1024 is one short, while 1024 itself gives 10.
    const std::vector<std::pair<int32_t, int32_t>> cases = { { 1, 0 }, { 2, 1 }, { 3, 2 }, { 4, 2 }, { 5, 3 }, { 1024, 10 }, { 1025, 11 }, { 1 << 30, 30 } };
    for (auto [n, e] : cases)
        EXPECT_EQ (ceilLog2 (n), e) << n;
}

// ---- allocation -------------------------------------------------------------------------

struct HookRecorder
{
    // Shared by every test through the static member; it holds the alignment of the most recent
    // request that went through the recording hook.
    static inline int32_t lastAlignment = -1;
    static void* recording (int32_t size, int32_t alignment)
    {
        lastAlignment = alignment;
        // Ignores the alignment and only records it; the alignment of the returned block is
        // checked separately for the accelerated table.
        return std::malloc (size_t (size));
    }
    // Makes every allocation that goes through the hook fail, so the tests can see how callers
    // react to a null result.
    static void* failing (int32_t, int32_t) { return nullptr; }
};

class AllocationHookTest : public ::testing::Test
{
protected:
    // Puts back whatever hook was active when the fixture was built, so a replaced hook never
    // leaks into later tests.
    void TearDown() override { allocationHook = saved; }
    DspAllocationHook saved = allocationHook;
};

TEST_F (AllocationHookTest, NullFromHookThrowsBadAlloc)
{
    allocationHook = HookRecorder::failing;
    // A null result from the hook surfaces as std::bad_alloc, both from dspAllocate and from each
    // table's allocateFloats.
    EXPECT_THROW (dspAllocate (16, 8), std::bad_alloc);
    EXPECT_THROW (portable().allocateFloats (4), std::bad_alloc);
    EXPECT_THROW (accelerated().allocateFloats (4), std::bad_alloc);
}

TEST_F (AllocationHookTest, OversizedCountFailsInsteadOfWrapping)
{
    // INT32_MAX / 2 floats come to about 4.29e9 bytes, beyond the int32_t size the hook accepts,
    // so the request must throw instead of passing on a wrapped small size. A negative byte count
    // throws as well.
    EXPECT_THROW (portable().allocateFloats (INT32_MAX / 2), std::bad_alloc);
    EXPECT_THROW (dspAllocate (-4, 8), std::bad_alloc);
}

TEST_F (AllocationHookTest, BackEndsAskForTheirAlignment)
{
    allocationHook = HookRecorder::recording;
    for (const auto* t : { &portable(), &accelerated() })
    {
        float* a = t->allocateFloats (5);
        // The portable table asks the hook for 8-byte alignment and the accelerated table for
        // 16-byte alignment.
        EXPECT_EQ (HookRecorder::lastAlignment, t == &portable() ? 8 : 16);
        if (t == &accelerated())
        {
            EXPECT_EQ (reinterpret_cast<uintptr_t> (a) % 16, 0u);
        }
        // freeFloats takes the pointer's address and sets the pointer to null, which makes the
        // second call below a no-op.
        t->freeFloats (&a);
        EXPECT_EQ (a, nullptr);
        t->freeFloats (&a); // null: nothing happens
    }
}

// ---- buffer -----------------------------------------------------------------------------

TEST (TBuffer, InitMakesClearedChannelsAndReinitReplacesThem)
{
    CTBuffer<float> b;
    // A default-built buffer owns nothing.
    EXPECT_EQ (b.channels, nullptr);
    EXPECT_EQ (b.numChannels, 0);
    // Arguments are channels, frames and whether to clear: 3 channels of 17 zeroed frames, with a
    // spare pointer also set.
    b.init (3, 17, true);
    ASSERT_EQ (b.numChannels, 3);
    ASSERT_EQ (b.numFrames, 17);
    ASSERT_NE (b.spare, nullptr);
    for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 17; ++i)
            ASSERT_EQ (b.channels[ch][i], 0.0f);
    b.channels[2][16] = 1.0f; // the last sample is writable
    b.init (1, 4, true);      // releases the first set (the sanitizer checks for leaks)
    EXPECT_EQ (b.numChannels, 1);
    EXPECT_EQ (b.channels[0][3], 0.0f);

    // The buffer is a template, and clearing works for int samples too.
    CTBuffer<int> ints;
    ints.init (2, 5, true);
    EXPECT_EQ (ints.channels[1][4], 0);
}

TEST_F (AllocationHookTest, BufferAllocationFailureLeavesItEmpty)
{
    CTBuffer<float> b;
    // This init does not clear; it only gives the buffer something to lose when the next init
    // fails.
    b.init (2, 8, false);
    allocationHook = HookRecorder::failing;
    // The failed re-init throws and leaves the buffer with no channels instead of the old ones or
    // a partial set.
    EXPECT_THROW (b.init (4, 8, true), std::bad_alloc);
    EXPECT_EQ (b.numChannels, 0);
    EXPECT_EQ (b.channels, nullptr);
}

// ---- extremes ---------------------------------------------------------------------------

TEST (MaxMinWithIndex, PortableTiesStartValuesAndNaN)
{
    const auto& t = portable();
    float v = 0;
    uint32_t i = 99;
    const float a[] = { 1, 3, 3, 2 };
    // The index argument starts at 99, so the 2 written here proves the call sets it.
    t.maxWithIndex (a, &v, &i, 4);
    EXPECT_EQ (v, 3.0f);
    EXPECT_EQ (i, 2u); // the last of equal maxima
    const float b[] = { 2, 1, 1, 3 };
    t.minWithIndex (b, &v, &i, 4);
    EXPECT_EQ (v, 1.0f);
    EXPECT_EQ (i, 1u); // the first of equal minima

    i = 99;
    // With n = 0 the maximum keeps its start value -1e37 and the index is 0.
    t.maxWithIndex (a, &v, &i, 0);
    EXPECT_EQ (v, -1e37f);
    EXPECT_EQ (i, 0u);
    const float low[] = { -FLT_MAX, -FLT_MAX };
    // Both elements equal -FLT_MAX, which is below the start value -1e37, so neither replaces it;
    // the result is -1e37 at index 0.
    t.maxWithIndex (low, &v, &i, 2);
    EXPECT_EQ (v, -1e37f);
    EXPECT_EQ (i, 0u);
    const float high[] = { FLT_MAX };
    // Likewise the minimum's start value 1e37 sits below FLT_MAX, so it survives.
    t.minWithIndex (high, &v, &i, 1);
    EXPECT_EQ (v, 1e37f);

    const float withNaN[] = { 1, NAN, 0.5f };
    // Comparisons with NaN are false, so NaN never becomes the maximum: 1 is taken at index 0, and
    // neither NaN nor 0.5 replaces it.
    t.maxWithIndex (withNaN, &v, &i, 3);
    EXPECT_EQ (v, 1.0f);
    EXPECT_EQ (i, 0u);
}

TEST (MaxMinWithIndex, AcceleratedTakesTheFirstOfEqualExtremes)
{
    const auto& t = accelerated();
    float v = 0;
    uint32_t i = 99;
    // A length of 37 leaves a tail past any vector-width multiple. The duplicate extremes at 30
    // and 33 lie in the later part, so taking index 5 or 7 shows the accelerated table keeps the
    // first occurrence.
    std::vector<float> a (37, 0.25f);
    a[5] = a[30] = 2.0f;
    a[7] = a[33] = -2.0f;
    t.maxWithIndex (a.data(), &v, &i, 37);
    EXPECT_EQ (v, 2.0f);
    EXPECT_EQ (i, 5u);
    t.minWithIndex (a.data(), &v, &i, 37);
    EXPECT_EQ (v, -2.0f);
    EXPECT_EQ (i, 7u);
    // An empty input gives the same start value and index 0 as the portable table.
    t.maxWithIndex (a.data(), &v, &i, 0);
    EXPECT_EQ (v, -1e37f);
    EXPECT_EQ (i, 0u);
}

// ---- slot-by-slot agreement of the two back ends ----------------------------------------

enum class Range
{
    // Each value selects one input distribution in draw, matched to what the tested slot accepts.
    signedUnit,
    positive,
    exponent,
    phase,
    nonZero
};

// signedUnit gives [-4, 4], positive gives (1e-20, 100], exponent gives [-20, 20] and phase gives
// [-40, 40]. nonZero pushes x away from zero by 0.5, so |value| is at least 0.5, which keeps the
// divisions and spectrum values away from zero.
float draw (std::mt19937& rng, Range r)
{
    std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
    switch (r)
    {
        case Range::signedUnit: return unit (rng) * 4.0f;
        case Range::positive: return std::fabs (unit (rng)) * 100.0f + 1e-20f;
        case Range::exponent: return unit (rng) * 20.0f;
        case Range::phase: return unit (rng) * 40.0f;
        case Range::nonZero:
        {
            const float x = unit (rng);
            return x < 0 ? x - 0.5f : x + 0.5f;
        }
    }
    return 0.0f;
}

// One slot run: arrays a, b, c of length n (filled by the harness), outputs appended to out.
using SlotRun = std::function<void (const VectorFunctionTable&, float* a, float* b, float* c, int32_t n, std::vector<float>& out)>;

struct SlotCase
{
    // Goes into the trace message of a failing case. dotProduct is also recognised by this name to
    // widen its tolerance reference.
    std::string name;
    Range range;
    // Allowed difference per output, relative to max(1, |portable value|) unless absolute.
    float tolerance;
    // Shown in the trace: the reason the tolerance is what it is.
    const char* why;
    SlotRun run;
};

void appendArray (std::vector<float>& out, const float* a, int32_t n) { out.insert (out.end(), a, a + n); }

// Builds one entry per table slot to compare. Reductions return early for lengths they do not
// accept (standardDeviation below 2, mean and rootMeanSquare below 1), giving empty output from
// both back ends, so the size check still passes. maxWithIndex and minWithIndex push the index as
// a float, which is exact for every tested length.
std::vector<SlotCase> slotCases()
{
    // A tolerance of zero makes the harness demand bitwise equality, allowing only NaN against
    // NaN.
    const float exact = 0.0f;
    return {
        { "clearFloats", Range::signedUnit, exact, "no arithmetic",
          [] (auto& t, float* a, float*, float*, int32_t n, auto& out) { t.clearFloats(a, n); appendArray(out, a, n); } },
        { "elementMax", Range::signedUnit, exact, "comparisons only",
          [] (auto& t, float* a, float* b, float*, int32_t n, auto& out) { t.elementMax(a, b, n); appendArray(out, a, n); } },
        { "standardDeviation", Range::signedUnit, 1e-5f, "sums in another order: a few ulp per partial sum",
          [] (auto& t, float* a, float*, float*, int32_t n, auto& out) { if (n < 2) return; float v; t.standardDeviation(a, &v, n); out.push_back(v); } },
        { "mean", Range::signedUnit, 1e-5f, "sums in another order",
          [] (auto& t, float* a, float*, float*, int32_t n, auto& out) { if (n < 1) return; float v; t.mean(a, &v, n); out.push_back(v); } },
        { "rootMeanSquare", Range::signedUnit, 1e-5f, "sums in another order",
          [] (auto& t, float* a, float*, float*, int32_t n, auto& out) { if (n < 1) return; float v; t.rootMeanSquare(a, &v, n); out.push_back(v); } },
        { "add", Range::signedUnit, exact, "one rounding per element either way",
          [] (auto& t, float* a, float* b, float*, int32_t n, auto& out) { t.add(a, b, n); appendArray(out, a, n); } },
        { "addScalar", Range::signedUnit, exact, "same operation",
          [] (auto& t, float* a, float*, float*, int32_t n, auto& out) { t.addScalar(a, n, 0.375f); appendArray(out, a, n); } },
        { "subtract", Range::signedUnit, exact, "elementwise",
          [] (auto& t, float* a, float* b, float*, int32_t n, auto& out) { t.subtract(a, b, n); appendArray(out, a, n); } },
        { "multiply", Range::signedUnit, exact, "elementwise",
          [] (auto& t, float* a, float* b, float*, int32_t n, auto& out) { t.multiply(a, b, n); appendArray(out, a, n); } },
        { "multiplyInPlace", Range::signedUnit, exact, "a and b the same array",
          [] (auto& t, float* a, float*, float*, int32_t n, auto& out) { t.multiply(a, a, n); appendArray(out, a, n); } },
        { "scale", Range::signedUnit, exact, "elementwise",
          [] (auto& t, float* a, float*, float*, int32_t n, auto& out) { t.scale(a, n, -1.75f); appendArray(out, a, n); } },
        { "divide", Range::nonZero, exact, "elementwise",
          [] (auto& t, float* a, float* b, float*, int32_t n, auto& out) { t.divide(a, b, n); appendArray(out, a, n); } },
        { "multiplyAdd", Range::signedUnit, exact, "product then sum, no fused step in either",
          [] (auto& t, float* a, float* b, float* c, int32_t n, auto& out) { t.multiplyAdd(a, b, c, n); appendArray(out, a, n); } },
        { "absolute", Range::signedUnit, exact, "sign bit only",
          [] (auto& t, float* a, float*, float*, int32_t n, auto& out) { t.absolute(a, n); appendArray(out, a, n); } },
        { "exponential", Range::exponent, 4e-7f, "vector exp is within ~2 ulp of the C library's",
          [] (auto& t, float* a, float*, float*, int32_t n, auto& out) { t.exponential(a, n); appendArray(out, a, n); } },
        { "squareRoot", Range::positive, exact, "correctly rounded in both",
          [] (auto& t, float* a, float*, float*, int32_t n, auto& out) { t.squareRoot(a, n); appendArray(out, a, n); } },
        { "clampedLog", Range::signedUnit, 4e-7f, "vector log within ~2 ulp; the floor step is exact",
          [] (auto& t, float* a, float*, float*, int32_t n, auto& out) { t.clampedLog(a, n, 1e-17f, 1e-17f); appendArray(out, a, n); } },
        { "replaceBelow", Range::signedUnit, exact, "comparisons only",
          [] (auto& t, float* a, float*, float*, int32_t n, auto& out) { t.replaceBelow(a, n, 0.5f, -9.0f); appendArray(out, a, n); } },
        { "replaceAbove", Range::signedUnit, exact, "comparisons only",
          [] (auto& t, float* a, float*, float*, int32_t n, auto& out) { t.replaceAbove(a, n, 0.5f, 9.0f); appendArray(out, a, n); } },
        { "dotProduct", Range::signedUnit, 2e-5f, "sums in another order (relative to the sum of |products|)",
          [] (auto& t, float* a, float* b, float*, int32_t n, auto& out) { float v = -1; t.dotProduct(a, b, &v, n); out.push_back(v); } },
        { "wrapPhase", Range::phase, exact, "same formula",
          [] (auto& t, float* a, float* b, float*, int32_t n, auto& out) { t.wrapPhase(b, a, n); appendArray(out, b, n); } },
        { "sineCosine", Range::phase, 4e-7f, "vector sine/cosine within ~2 ulp (absolute, values in [-1, 1])",
          [] (auto& t, float* a, float* b, float* c, int32_t n, auto& out) { t.sineCosine(b, c, a, n); appendArray(out, b, n); appendArray(out, c, n); } },
        { "maxWithIndex", Range::signedUnit, exact, "distinct random values: the same element",
          [] (auto& t, float* a, float*, float*, int32_t n, auto& out) { float v; uint32_t i; t.maxWithIndex(a, &v, &i, n); out.push_back(v); out.push_back(float(i)); } },
        { "minWithIndex", Range::signedUnit, exact, "distinct random values: the same element",
          [] (auto& t, float* a, float*, float*, int32_t n, auto& out) { float v; uint32_t i; t.minWithIndex(a, &v, &i, n); out.push_back(v); out.push_back(float(i)); } },
    };
}

TEST (BackEndAgreement, EverySlotOnRandomDataOddLengthsAndUnalignedTails)
{
    // The fixed seed makes every run draw the same inputs, so a failure can be reproduced.
    std::mt19937 rng (1234);
    // The lengths cover empty input, short runs, values on either side of 8, 16, 32 and 64, and
    // long inputs with odd tails.
    const int32_t lengths[] = { 0, 1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 31, 33, 64, 100, 1023, 4097 };
    const int32_t offsets[] = { 0, 1, 3 }; // floats: breaks 16- and 32-byte alignment
    for (const auto& slot : slotCases())
        for (int32_t n : lengths)
            for (int32_t offset : offsets)
            {
                SCOPED_TRACE (slot.name + " n=" + std::to_string (n) + " offset=" + std::to_string (offset) + " (" + slot.why + ")");
                // Eight spare floats follow each run's end as a guard region. For example, n = 17
                // with offset 3 gives 28 floats, of which indices 20 to 27 are guards.
                const size_t size = size_t (n + offset + 8);
                std::vector<float> a (size), b (size), c (size);
                for (size_t i = 0; i < size; ++i)
                {
                    a[i] = draw (rng, slot.range);
                    b[i] = draw (rng, slot.range);
                    c[i] = draw (rng, slot.range);
                }
                // The copies give the accelerated run exactly the inputs the portable run gets.
                auto a2 = a, b2 = b, c2 = c;
                std::vector<float> outP, outA;
                slot.run (portable(), a.data() + offset, b.data() + offset, c.data() + offset, n, outP);
                slot.run (accelerated(), a2.data() + offset, b2.data() + offset, c2.data() + offset, n, outA);
                ASSERT_EQ (outP.size(), outA.size());
                float scaleRef = 1.0f;
                // For dotProduct the reference grows to 1 plus the sum of |a[i] * b[i]|, so
                // cancellation in a large sum is judged against the size of its terms.
                if (slot.name == "dotProduct")
                    for (int32_t i = 0; i < n; ++i)
                        scaleRef += std::fabs (a[size_t (offset + i)] * b[size_t (offset + i)]);
                for (size_t i = 0; i < outP.size(); ++i)
                {
                    // The error allowance scales with the larger of the reference and the portable
                    // output, so large outputs get a proportionally larger allowance.
                    const float ref = std::max (scaleRef, std::fabs (outP[i]));
                    if (slot.tolerance == 0.0f)
                        ASSERT_TRUE (outP[i] == outA[i] || (std::isnan (outP[i]) && std::isnan (outA[i])))
                            << "at " << i << ": " << outP[i] << " vs " << outA[i];
                    else
                        ASSERT_LE (std::fabs (outP[i] - outA[i]), slot.tolerance * ref) << "at " << i;
                }
                // Nothing outside [offset, offset + n) was written.
                for (size_t i = size_t (offset + n); i < size; ++i)
                    ASSERT_TRUE (a[i] == a2[i] && b[i] == b2[i] && c[i] == c2[i]);
            }
}

TEST (BackEndAgreement, SquareRootAlignedMatchesSquareRoot)
{
    // The accelerated allocator supplies the aligned block that squareRootAligned needs.
    float* a = accelerated().allocateFloats (12);
    std::vector<float> expected (12);
    for (int i = 0; i < 12; ++i)
        a[i] = expected[size_t (i)] = float (i) * 1.5f;
    accelerated().squareRootAligned (a, 12);
    portable().squareRoot (expected.data(), 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (a[i], expected[size_t (i)]);
    accelerated().freeFloats (&a);
}

// ---- spectrum layouts -------------------------------------------------------------------

struct SeparateSpectrum
{
    // re runs from DC to Nyquist; im covers only the inner bins 1 to h - 1, because DC and Nyquist
    // have no imaginary part.
    std::vector<float> re, im; // h + 1 and h - 1 values
};

SeparateSpectrum randomSpectrum (std::mt19937& rng, int32_t n)
{
    const int32_t h = n / 2;
    // For n = 2, h is 1: there are two reals and no imaginary parts, and max stops the size from
    // going negative.
    SeparateSpectrum s { std::vector<float> (size_t (h + 1)), std::vector<float> (size_t (std::max (h - 1, 0))) };
    for (auto* v : { &s.re, &s.im })
        for (auto& x : *v)
            x = draw (rng, Range::nonZero);
    return s;
}

std::vector<float> pack (const VectorFunctionTable& t, const SeparateSpectrum& s, int32_t n)
{
    // Pre-filled with -7, so any position packSpectrum leaves unwritten keeps a visible value that
    // the comparisons would catch.
    std::vector<float> out (size_t (n), -7.0f);
    t.packSpectrum (out.data(), s.re.data(), s.im.data(), n);
    return out;
}

SeparateSpectrum unpack (const VectorFunctionTable& t, const std::vector<float>& spectrum, int32_t n)
{
    const int32_t h = n / 2;
    SeparateSpectrum s { std::vector<float> (size_t (h + 1)), std::vector<float> (size_t (std::max (h - 1, 0))) };
    t.unpackSpectrum (s.re.data(), s.im.data(), spectrum.data(), n);
    return s;
}

TEST (Spectrum, PackUnpackRoundTripAndIndexSlotsInBothLayouts)
{
    std::mt19937 rng (7);
    for (const auto* t : { &portable(), &accelerated() })
        for (int32_t n : { 2, 4, 8, 16, 64 })
        {
            const int32_t h = n / 2;
            const auto s = randomSpectrum (rng, n);
            const auto packed = pack (*t, s, n);
            const auto back = unpack (*t, packed, n);
            EXPECT_EQ (back.re, s.re);
            EXPECT_EQ (back.im, s.im);
            // Bin k > 0 is found only through the table's own realIndex and imagIndex, which makes
            // the loop valid for both layouts.
            EXPECT_EQ (packed[0], s.re[0]); // DC first in both layouts
            for (int32_t k = 1; k < h; ++k)
            {
                EXPECT_EQ (packed[size_t (t->realIndex (k))], s.re[size_t (k)]);
                EXPECT_EQ (packed[size_t (t->imagIndex (k, h))], s.im[size_t (k - 1)]);
            }
        }
    EXPECT_EQ (portable().realIndex (3), 6);
    EXPECT_EQ (portable().imagIndex (3, 100), 7);
    // Accelerated puts real k at k and imaginary k at h + k, so imagIndex(3, 8) is 11.
    EXPECT_EQ (accelerated().realIndex (3), 3);
    EXPECT_EQ (accelerated().imagIndex (3, 8), 11);
    // The layouts differ: portable keeps Nyquist at [1], accelerated at [h].
    const SeparateSpectrum s { { 1, 2, 3, 4, 5 }, { 6, 7, 8 } };
    EXPECT_EQ (pack (portable(), s, 8), (std::vector<float> { 1, 5, 2, 6, 3, 7, 4, 8 }));
    EXPECT_EQ (pack (accelerated(), s, 8), (std::vector<float> { 1, 2, 3, 4, 5, 6, 7, 8 }));
}

TEST (Spectrum, ConjugateNegatesExactlyTheImaginaryPartsOfInnerBins)
{
    const SeparateSpectrum s { { 1, 2, 3, 4, 5 }, { 6, 7, 8 } };
    for (const auto* t : { &portable(), &accelerated() })
    {
        auto packed = pack (*t, s, 8);
        // Only the inner bins' imaginary parts may flip sign; DC and Nyquist stay as they are.
        t->complexConjugate (packed.data(), 8);
        const auto back = unpack (*t, packed, 8);
        EXPECT_EQ (back.re, s.re);
        EXPECT_EQ (back.im, (std::vector<float> { -6, -7, -8 }));
    }
}

// The complex slots give the same bins in both layouts (compared in the separate form).
TEST (Spectrum, ComplexSlotsAgreeAcrossLayouts)
{
    std::mt19937 rng (99);
    // n = 18 and n = 130 give odd h (9 and 65), which exercises tails that do not fill a vector.
    for (int32_t n : { 2, 4, 8, 18, 64, 130 })
    {
        SCOPED_TRACE (n);
        const int32_t h = n / 2;
        const auto sa = randomSpectrum (rng, n), sb = randomSpectrum (rng, n), sc = randomSpectrum (rng, n);
        // Per back end, in order: the sum, the product and the multiply-add, unpacked to the
        // separate form.
        std::vector<SeparateSpectrum> results[2];
        std::vector<std::vector<float>> phases (2), magnitudes (2);
        int which = 0;
        for (const auto* t : { &portable(), &accelerated() })
        {
            auto a = pack (*t, sa, n);
            const auto b = pack (*t, sb, n);
            const auto c = pack (*t, sc, n);
            auto sum = a;
            t->complexAdd (sum.data(), b.data(), h);
            auto product = a;
            t->complexMultiply (product.data(), b.data(), h);
            auto mac = a;
            t->complexMultiplyAdd (mac.data(), b.data(), c.data(), h);
            results[which] = { unpack (*t, sum, n), unpack (*t, product, n), unpack (*t, mac, n) };
            // Phase and magnitude fill h values, one per bin from DC to h - 1; Nyquist has no
            // slot.
            phases[size_t (which)].assign (size_t (h), 0.0f);
            magnitudes[size_t (which)].assign (size_t (h), 0.0f);
            t->complexPhase (phases[size_t (which)].data(), a.data(), h);
            t->complexMagnitude (magnitudes[size_t (which)].data(), a.data(), h);
            ++which;
        }
        for (size_t r = 0; r < 3; ++r)
        {
            EXPECT_EQ (results[0][r].re, results[1][r].re) << "result " << r; // same operations per bin
            EXPECT_EQ (results[0][r].im, results[1][r].im) << "result " << r;
        }
        // Bin 0 of the phase differs by design: portable pi, accelerated atan2(0, DC).
        EXPECT_FLOAT_EQ (phases[0][0], float (M_PI));
        // DC from nonZero is never 0, so the accelerated phase of bin 0 is either pi or 0.
        EXPECT_FLOAT_EQ (phases[1][0], sa.re[0] < 0 ? float (M_PI) : 0.0f);
        for (int32_t k = 1; k < h; ++k)
        {
            EXPECT_FLOAT_EQ (phases[0][size_t (k)], phases[1][size_t (k)]);
            EXPECT_FLOAT_EQ (phases[1][size_t (k)], std::atan2 (sa.im[size_t (k - 1)], sa.re[size_t (k)]));
        }
        EXPECT_EQ (magnitudes[0], magnitudes[1]);
        // Magnitude bin 0 is the absolute DC value, so the Nyquist value in the packed data must
        // not mix into it.
        EXPECT_EQ (magnitudes[0][0], std::fabs (sa.re[0]));
    }
}

TEST (Spectrum, ComplexMultiplyTreatsDcAndNyquistAsReals)
{
    // DC gives 2 * 5 = 10 and Nyquist gives -3 * 7 = -21, each multiplied as a plain real. Bin 1
    // is (1 + 1i)(2 + 3i) = -1 + 5i.
    const SeparateSpectrum a { { 2, 1, -3 }, { 1 } }, b { { 5, 2, 7 }, { 3 } }; // n = 4, h = 2
    for (const auto* t : { &portable(), &accelerated() })
    {
        auto pa = pack (*t, a, 4);
        const auto pb = pack (*t, b, 4);
        t->complexMultiply (pa.data(), pb.data(), 2);
        const auto r = unpack (*t, pa, 4);
        EXPECT_EQ (r.re, (std::vector<float> { 10, 1 * 2 - 1 * 3, -21 }));
        EXPECT_EQ (r.im, (std::vector<float> { 1 * 3 + 1 * 2 }));
    }
}

TEST (Spectrum, PortablePhaseOfZeroRealPart)
{
    // Portable layout: DC 1 at [0], Nyquist 0 at [1], then (re, im) pairs for bins 1 to 3: (0, 2),
    // (0, -2) and (0, 0).
    const float spectrum[] = { 1, 0, 0, 2, 0, -2, 0, 0 }; // n = 8: bins 1..3 with re 0
    float out[4];
    portable().complexPhase (out, spectrum, 4);
    // With a zero real part, the portable phase is pi/2 for both imaginary parts +2 and -2, and 0
    // when the bin is all zero.
    EXPECT_FLOAT_EQ (out[1], float (M_PI / 2));
    EXPECT_FLOAT_EQ (out[2], float (M_PI / 2));
    EXPECT_EQ (out[3], 0.0f);
}

TEST (WrapPhase, MovesIntoMinusPiToPi)
{
    for (const auto* t : { &portable(), &accelerated() })
    {
        const float in[] = { 4.0f, -float (M_PI), 0.5f, 100.0f };
        float out[4];
        t->wrapPhase (out, in, 4);
        // 4 becomes 4 - 2pi, about -2.283. -pi maps to +pi, and 100 maps to remainder(100, 2pi),
        // about -0.531, that is 100 minus 16 periods.
        EXPECT_NEAR (out[0], 4.0 - 2 * M_PI, 1e-6);
        EXPECT_NEAR (out[1], M_PI, 1e-6);
        EXPECT_NEAR (out[2], 0.5, 1e-6);
        EXPECT_NEAR (out[3], std::remainder (100.0, 2 * M_PI), 1e-5);
    }
}

} // namespace
