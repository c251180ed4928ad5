// Spectral clustering of the frames of a one-minute source (F = 5168 frames at 44.1 kHz with
// hop 512), with 10 clusters and with the count chosen automatically, as the granular engine
// runs it after its distance matrix. The affinity goes to the eigen-solver as a sparse matrix
// (32-bit indices) end to end. As the straightforward reference, the same Lanczos run is
// timed on the whole Laplacian held as a dense matrix (dense matrix-vector products); on a
// disconnected graph that run also loses eigenvalues 0, so it is a timing reference only.
//
// Two sources, both magnitude spectra made in code:
//  0: a sound that moves between textures - a gliding harmonic tone, a steady chord, two
//     bands of noise, each stretch with its own pitch or band - in stretches of 1 to 4 s,
//     with two stretches of silence; the graph falls apart into many components.
//  1: one tone gliding slowly through four octaves over the minute: a single long chain,
//     with closely spaced small eigenvalues, the slowest case for the Lanczos run.
//
// Run: make bench   (or build-release/bin/bench_spectral_clustering after `make bench`)
// Options: VESK_BENCH_SECONDS (default 60).

#include "algorithm/distance/JensenShannonMatrix.hpp"
#include "algorithm/graph/FrameAnalysis.hpp"
#include "algorithm/learning/SpectralClustering.hpp"
#include "algorithm/learning/SpectralEmbedding.hpp"
#include "algorithm/spectral/MelBands.hpp"

#include <Eigen/SparseCore>
#include <Spectra/MatOp/DenseSymMatProd.h>
#include <Spectra/SymEigsSolver.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using namespace vesk;
using namespace vesk::algorithm;
using Sparse = SpectralEmbedding::SparseMatrix;

constexpr Index kBands = 64;
constexpr Index kWindow = 1024;
constexpr Index kFFT = 1024;
constexpr Index kHop = 512;
constexpr Index kBins = kFFT / 2 + 1;
constexpr double kRate = 44100.0;

Index sourceFrames() {
  const char* v = std::getenv("VESK_BENCH_SECONDS");
  const double seconds = v ? std::max(1.0, std::atof(v)) : 60.0;
  return (static_cast<Index>(seconds * kRate) + kHop) / kHop;
}

// What one stretch of the source sounds like: a texture and its own settings.
struct Stretch {
  int texture;   // 0 gliding tone, 1 steady chord, 2 and 3 noise bands, 4 silence
  double pitch;  // fundamental of the tones, Hz
  double lo, hi; // edges of the noise band, Hz
};

// Magnitude frame `at` of a stretch.
void textureFrame(const Stretch& s, Index at, std::mt19937& gen, VeskTensorView<double, 1> out) {
  std::lognormal_distribution<double> jitter(0.0, 0.35);
  const double binHz = kRate / kFFT;
  auto partials = [&](double f0, int count, double tilt) {
    for (Index k = 0; k < kBins; ++k)
      out(k) = 1e-4 * jitter(gen);
    for (int h = 1; h <= count; ++h) {
      const double bin = f0 * h / binHz;
      if (bin >= kBins) break;
      for (Index k = std::max<Index>(0, Index(bin) - 3);
           k <= std::min<Index>(kBins - 1, Index(bin) + 3); ++k)
        out(k) += std::exp(-0.5 * (k - bin) * (k - bin)) * std::pow(h, -tilt) * jitter(gen);
    }
  };
  auto band = [&](double lo, double hi) {
    for (Index k = 0; k < kBins; ++k) {
      const double hz = k * binHz;
      out(k) = (hz > lo && hz < hi ? 1.0 : 0.02) * jitter(gen);
    }
  };
  switch (s.texture) {
  case 0:
    partials(s.pitch * std::pow(2.0, at / 200.0), 12, 1.0);
    break; // an octave in 200 frames
  case 1:
    partials(s.pitch, 8, 0.5);
    break;
  case 2:
    band(s.lo, s.hi);
    break;
  case 3:
    band(4.0 * s.lo, 4.0 * s.hi);
    break;
  default:
    out.fill(0.0);
    break;
  }
}

struct Source {
  Eigen::ArrayXXd distances;
  Index frames = 0;
};

Source makeSource(const RealMatrix& magnitudes) {
  Source out;
  out.frames = magnitudes.rows();
  const MelBands mel = FrameAnalysis::melBandsFor(kBands, magnitudes.cols(), kRate, kWindow, kFFT);
  RealMatrix bands(magnitudes.rows(), kBands);
  mel.processFrames(magnitudes.view(), bands.view(), true, false, false);
  out.distances = JensenShannonMatrix(bands.view());
  out.distances.matrix().diagonal().setZero();
  return out;
}

// A second source: one harmonic tone gliding slowly through four octaves over the whole
// minute. Each frame is close only to its neighbours in time, so the graph is one long,
// connected chain - the stated Lanczos run on the whole graph, with closely spaced small
// eigenvalues, its slowest case.
const Source& glideSource() {
  static const Source s = [] {
    const Index frames = sourceFrames();
    std::mt19937 gen(99);
    RealMatrix magnitudes(frames, kBins);
    for (Index f = 0; f < frames; ++f) {
      Stretch st{1, 80.0 * std::pow(2.0, 4.0 * f / frames), 0.0, 0.0};
      textureFrame(st, 0, gen, magnitudes.row(f));
    }
    return makeSource(magnitudes);
  }();
  return s;
}

const Source& source(int which = 0) {
  if (which == 1) return glideSource();
  static const Source s = [] {
    const Index frames = sourceFrames();
    std::mt19937 gen(2024);
    std::uniform_int_distribution<Index> length(86, 344); // 1 to 4 s
    std::uniform_int_distribution<int> texture(0, 3);
    std::uniform_real_distribution<double> pitch(80.0, 400.0), edge(200.0, 1500.0);
    RealMatrix magnitudes(frames, kBins);
    const Index silenceA = frames / 3, silenceB = 2 * frames / 3;
    Index f = 0;
    bool silentA = false, silentB = false;
    while (f < frames) {
      Stretch s{texture(gen), pitch(gen), 0.0, 0.0};
      const double a = edge(gen), b = edge(gen);
      s.lo = std::min(a, b);
      s.hi = std::max(a, b) + 100.0;
      if (!silentA && f >= silenceA)
        s.texture = 4, silentA = true;
      else if (!silentB && f >= silenceB)
        s.texture = 4, silentB = true;
      const Index n = std::min(frames - f, length(gen));
      for (Index i = 0; i < n; ++i)
        textureFrame(s, i, gen, magnitudes.row(f + i));
      f += n;
    }
    return makeSource(magnitudes);
  }();
  return s;
}

Sparse affinity(const Eigen::ArrayXXd& D) {
  const Index n = D.rows();
  Sparse W(n, n);
  Eigen::VectorXi perColumn(n);
  for (Index j = 0; j < n; ++j)
    perColumn(j) = static_cast<int>((D.col(j) < 0.25).count());
  W.reserve(perColumn);
  for (Index j = 0; j < n; ++j)
    for (Index i = 0; i < n; ++i)
      if (D(i, j) < 0.25) W.insert(i, j) = 1.0 - D(i, j);
  W.makeCompressed();
  return W;
}

void BM_SpectralClustering(benchmark::State& state) {
  const Source& src = source(static_cast<int>(state.range(1)));
  const Index nClusters = state.range(0);
  Index used = 0;
  for (auto _ : state) {
    SpectralClustering clustering(1u);
    VeskTensor<std::int64_t, 1> labels = clustering.cluster(src.distances, nClusters);
    benchmark::DoNotOptimize(labels.data());
    used = clustering.kmeans().model().k();
  }
  const Sparse W = affinity(src.distances);
  state.counters["frames"] = static_cast<double>(src.frames);
  state.counters["clusters"] = static_cast<double>(used);
  state.counters["affinity_nnz"] = static_cast<double>(W.nonZeros());
  state.counters["density_pct"] = 100.0 * W.nonZeros() / (double(src.frames) * src.frames);
}

void BM_AffinityOnly(benchmark::State& state) {
  const Source& src = source();
  for (auto _ : state) {
    Sparse W = affinity(src.distances);
    benchmark::DoNotOptimize(W.valuePtr());
  }
}

void BM_EmbeddingSparse(benchmark::State& state) {
  const Sparse W = affinity(source(static_cast<int>(state.range(1))).distances);
  const Index nDims = state.range(0);
  for (auto _ : state) {
    SpectralEmbedding se;
    Eigen::ArrayXXd out = se.train(W, nDims);
    benchmark::DoNotOptimize(out.data());
    state.counters["pairs"] = static_cast<double>(se.eigenvalues().rows());
    // One eigenvalue 0 per connected component (as far as the pairs reach).
    state.counters["zero_pairs"] =
        static_cast<double>((se.eigenvalues().array().abs() < 1e-9).count());
    state.counters["lambda_last"] =
        se.eigenvalues().rows() ? se.eigenvalues()(se.eigenvalues().rows() - 1) : -1.0;
  }
  state.counters["density_pct"] = 100.0 * W.nonZeros() / (double(W.rows()) * W.rows());
}

// The reference: the stated Lanczos run on the whole Laplacian held as a dense matrix.
void BM_EmbeddingDenseReference(benchmark::State& state) {
  const Sparse W = affinity(source(static_cast<int>(state.range(1))).distances);
  const Index nDims = state.range(0);
  const Index n = W.rows();
  Eigen::VectorXd d = Eigen::VectorXd::Zero(n);
  for (Index k = 0; k < W.outerSize(); ++k)
    for (Sparse::InnerIterator it(W, k); it; ++it)
      d(it.row()) += it.value();
  d = d.cwiseSqrt().cwiseInverse();
  for (auto _ : state) {
    Eigen::MatrixXd L = -(d.asDiagonal() * Eigen::MatrixXd(W) * d.asDiagonal());
    L.diagonal().array() += 1.0;
    Spectra::DenseSymMatProd<double> op(L);
    const Index ncv = std::max<Index>(2 * nDims + 3, std::lround(std::sqrt(double(n))));
    Spectra::SymEigsSolver<Spectra::DenseSymMatProd<double>> solver(op, nDims + 1, ncv);
    const Eigen::VectorXd ones = Eigen::VectorXd::Ones(n);
    solver.init(ones.data());
    solver.compute(Spectra::SortRule::SmallestMagn, n, 1e-4, Spectra::SortRule::SmallestMagn);
    Eigen::MatrixXd v = solver.eigenvectors();
    benchmark::DoNotOptimize(v.data());
    state.counters["pairs"] = static_cast<double>(solver.eigenvalues().size());
  }
}

} // namespace

// Arguments: (nClusters or nDims, source: 0 textures with silences, 1 slow glide).
BENCHMARK(BM_SpectralClustering)
    ->Args({10, 0})
    ->Args({0, 0})
    ->Args({10, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_AffinityOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EmbeddingSparse)
    ->Args({10, 0})
    ->Args({50, 0})
    ->Args({10, 1})
    ->Args({50, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_EmbeddingDenseReference)
    ->Args({10, 0})
    ->Args({50, 0})
    ->Args({10, 1})
    ->Args({50, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK_MAIN();
