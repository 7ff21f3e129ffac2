// The main vector-table slots in both back ends (arg "backend": 0 portable, 10 accelerated)
// on 4096 floats (in L1/L2, as the detectors and meters use them).
#include "dsp/VectorFunctions.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
// Elements per call, so the items-processed rate is iterations × 4096.
constexpr int32_t n = 4096;

// Only an argument equal to kVectorBackendAccelerated selects the accelerated table. Every other
// argument, 0 included, gets the portable one.
const VectorFunctionTable& tableFor (const benchmark::State& state)
{
    return state.range (0) == kVectorBackendAccelerated ? getAcceleratedVectorFunctions() : getPortableVectorFunctions();
}

struct Data
{
    // Three arrays from a fixed seed (5), with every value in [0.01, 1), so they are positive and
    // nonzero, which suits the square root, the log and the division.
    std::vector<float> a, b, c;
    Data()
        : a (n)
        , b (n)
        , c (n)
    {
        std::mt19937 rng (5);
        std::uniform_real_distribution<float> d (0.01f, 1.0f);
        for (size_t i = 0; i < size_t (n); ++i)
        {
            a[i] = d (rng);
            b[i] = d (rng);
            c[i] = d (rng);
        }
    }
};

void finish (benchmark::State& state)
{
    state.SetItemsProcessed (int64_t (state.iterations()) * n);
}

// The data is built once per benchmark, before its loop, and reused by every iteration.
// ClobberMemory makes each iteration's writes count as observed, so the in-place operations are
// not dropped.
#define VECTOR_BENCH(name, body)                    \
    void BM_Vector_##name (benchmark::State& state) \
    {                                               \
        const auto& t = tableFor (state);           \
        Data d;                                     \
        for (auto _ : state)                        \
        {                                           \
            body;                                   \
            benchmark::ClobberMemory();             \
        }                                           \
        finish (state);                             \
    }                                               \
    BENCHMARK (BM_Vector_##name)->ArgName ("backend")->Arg (0)->Arg (10);

// The in-place benchmarks keep a close to its starting values across iterations: scaling by 1.0,
// adding 0.0, add then subtract, and multiply then divide. The square root, log and exponential
// copy a into c first, so the copy is timed with them.
VECTOR_BENCH (maxWithIndex, { float m; uint32_t i; t.maxWithIndex(d.a.data(), &m, &i, n); benchmark::DoNotOptimize(m); benchmark::DoNotOptimize(i); })
VECTOR_BENCH (minWithIndex, { float m; uint32_t i; t.minWithIndex(d.a.data(), &m, &i, n); benchmark::DoNotOptimize(m); benchmark::DoNotOptimize(i); })
VECTOR_BENCH (dotProduct, { float s; t.dotProduct(d.a.data(), d.b.data(), &s, n); benchmark::DoNotOptimize(s); })
VECTOR_BENCH (mean, { float s; t.mean(d.a.data(), &s, n); benchmark::DoNotOptimize(s); })
VECTOR_BENCH (rootMeanSquare, { float s; t.rootMeanSquare(d.a.data(), &s, n); benchmark::DoNotOptimize(s); })
VECTOR_BENCH (absolute, { t.absolute (d.a.data(), n); })
VECTOR_BENCH (scale, { t.scale (d.a.data(), n, 1.0f); })
VECTOR_BENCH (addScalar, { t.addScalar (d.a.data(), n, 0.0f); })
VECTOR_BENCH (add, { t.add(d.a.data(), d.c.data(), n); t.subtract(d.a.data(), d.c.data(), n); })
VECTOR_BENCH (multiply, { t.multiply(d.a.data(), d.b.data(), n); t.divide(d.a.data(), d.b.data(), n); })
VECTOR_BENCH (clearFloats, { t.clearFloats (d.c.data(), n); })
VECTOR_BENCH (squareRoot, { d.c = d.a; t.squareRoot(d.c.data(), n); })
VECTOR_BENCH (clampedLog, { d.c = d.a; t.clampedLog(d.c.data(), n, 1e-17f, 1e-17f); })
VECTOR_BENCH (exponential, { d.c = d.a; t.exponential(d.c.data(), n); })
VECTOR_BENCH (sineCosine, { float* s = d.b.data(); t.sineCosine(s, d.c.data(), d.a.data(), n); })
} // namespace

BENCHMARK_MAIN();
