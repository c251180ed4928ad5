// RTPGHI: quality of the generated phases on a real recording, and the cost of one frame.
//
// Quality: the magnitude frames of a recording (W = 2048, H = 512, N = 2048), given in their
// own order, get phases from RTPGHI, from a uniform random source, or keep the recorded ones.
// Each stream of frames is resynthesised by the streaming path (inverse STFT, overlap-add,
// division by the summed squared windows) in host-sized blocks, analysed again, and compared with
// the recording's magnitudes by spectral convergence, 20 log10(|| |STFT(y)| - |STFT(x)| || / ||
// |STFT(x)| ||), in dB (lower is better).
//
// The recording: the speech files of alsa-utils (/usr/share/sounds/alsa), one after the other,
// or the files named in VESK_BENCH_SOUND (separated by ':').

#include "algorithm/phase/RTPGHI.hpp"
#include "algorithm/spectral/STFT.hpp"
#include "client/STFTBufferedProcess.hpp"
#include "client/VeskContext.hpp"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

using namespace vesk;
using vesk::algorithm::ISTFT;
using vesk::algorithm::RTPGHI;
using vesk::algorithm::STFT;

namespace {

constexpr double kTolerance = 1e-5;
constexpr double kTwoPi = 6.283185307179586;

struct Sound {
  std::vector<double> samples;
  double sampleRate = 0.0;
  std::string description;
};

std::vector<std::string> soundPaths() {
  std::vector<std::string> paths;
  if (const char* env = std::getenv("VESK_BENCH_SOUND"); env && *env) {
    std::string list(env);
    std::size_t begin = 0;
    while (begin <= list.size()) {
      std::size_t end = list.find(':', begin);
      if (end == std::string::npos) end = list.size();
      if (end > begin) paths.push_back(list.substr(begin, end - begin));
      begin = end + 1;
    }
    return paths;
  }
  for (const char* path :
       {"/usr/share/sounds/alsa/Front_Center.wav", "/usr/share/sounds/alsa/Front_Left.wav",
        "/usr/share/sounds/alsa/Front_Right.wav", "/usr/share/sounds/alsa/Rear_Center.wav",
        "/usr/share/sounds/alsa/Rear_Left.wav", "/usr/share/sounds/alsa/Rear_Right.wav",
        "/usr/share/sounds/alsa/Side_Left.wav", "/usr/share/sounds/alsa/Side_Right.wav"})
    paths.emplace_back(path);
  return paths;
}

// Channel 0 of every readable file, one after the other (files of another rate are skipped).
const Sound& recording() {
  static const Sound sound = [] {
    Sound s;
    int files = 0;
    for (const std::string& path : soundPaths()) {
      SF_INFO info{};
      SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
      if (!f) continue;
      if (s.sampleRate == 0.0) s.sampleRate = info.samplerate;
      if (info.samplerate == s.sampleRate && info.channels > 0) {
        std::vector<double> frames(static_cast<std::size_t>(info.frames * info.channels));
        const sf_count_t read = sf_readf_double(f, frames.data(), info.frames);
        for (sf_count_t i = 0; i < read; ++i)
          s.samples.push_back(frames[static_cast<std::size_t>(i * info.channels)]);
        ++files;
      }
      sf_close(f);
    }
    s.description = std::to_string(files) + " file(s), " + std::to_string(s.samples.size()) +
                    " samples at " + std::to_string(static_cast<int>(s.sampleRate)) + " Hz";
    return s;
  }();
  return sound;
}

struct Sizes {
  Index window, fft, hop;
  Index bins() const { return fft / 2 + 1; }
};

ComplexMatrix spectrogram(const std::vector<double>& x, const Sizes& s) {
  STFT stft({s.window, s.hop, s.fft});
  const Index n = static_cast<Index>(x.size());
  ComplexMatrix out(stft.numFrames(n), s.bins());
  stft.process(VeskTensorView<const double, 1>(x.data(), 0, {n}), out.view());
  return out;
}

RealMatrix magnitudes(const ComplexMatrix& spec) {
  RealMatrix m(spec.rows(), spec.cols());
  for (Index l = 0; l < spec.rows(); ++l)
    for (Index k = 0; k < spec.cols(); ++k)
      m(l, k) = std::abs(spec(l, k));
  return m;
}

// Plays frames through the streaming resynthesis in host blocks of 64 samples, as a client
// does: fill(j, row) writes the spectrum of the j-th frame due. Frame j starts sounding at
// output sample j * H, so the analysed signal comes out delayed by W/2 plus `lag` frames; the
// result is the n samples after that delay.
template <typename Fill>
std::vector<double> stream(Index n, const Sizes& s, Index lag, Fill&& fill) {
  constexpr Index kBlock = 64;
  client::StreamingResynthesis process(s.fft, 0, 1);
  client::ResynthesisTransforms transforms({s.window, s.hop, s.fft}, 1);
  client::VeskContext context;
  const Index delay = s.window / 2 + lag * s.hop;
  const Index blocks = (n + delay + kBlock - 1) / kBlock;
  std::vector<double> out(static_cast<std::size_t>(blocks * kBlock));
  Index next = 0;
  auto callback = [&](ComplexMatrixView spectra) { fill(next++, spectra.row(0)); };
  for (Index b = 0; b < blocks; ++b) {
    const std::array<RealVectorView, 1> outputs{RealVectorView(out.data(), b * kBlock, {kBlock})};
    process.processOutput(transforms, std::span<const RealVectorView>(outputs), context, callback);
  }
  return std::vector<double>(out.begin() + delay, out.begin() + delay + n);
}

double spectralConvergenceDb(const RealMatrix& reference, const std::vector<double>& y,
                             const Sizes& s) {
  const RealMatrix got = magnitudes(spectrogram(y, s));
  double diff = 0.0, ref = 0.0;
  for (Index l = 0; l < reference.rows(); ++l)
    for (Index k = 0; k < reference.cols(); ++k) {
      const double d = got(l, k) - reference(l, k);
      diff += d * d;
      ref += reference(l, k) * reference(l, k);
    }
  return 10.0 * std::log10(diff / ref);
}

void reportQuality() {
  const Sound& sound = recording();
  if (sound.samples.empty()) {
    std::printf("Phase quality: no recording found (install alsa-utils, or set "
                "VESK_BENCH_SOUND to a sound file)\n\n");
    return;
  }
  const Sizes s{2048, 2048, 512};
  const auto start = std::chrono::steady_clock::now();
  const Index n = static_cast<Index>(sound.samples.size());
  const RealMatrix mags = magnitudes(spectrogram(sound.samples, s));
  // The frames played: the analysis of the recording followed by W zeros, so that the frames
  // overlapping its end are those of the padded signal and the recorded phases resynthesise it
  // exactly. The comparison is with the analysis of the recording alone.
  std::vector<double> padded = sound.samples;
  padded.resize(padded.size() + static_cast<std::size_t>(s.window), 0.0);
  const ComplexMatrix played = spectrogram(padded, s);
  const RealMatrix playedMags = magnitudes(played);
  const Index frames = played.rows();
  auto magnitudesOf = [&](Index j) {
    return playedMags.row(std::min(j, frames - 1)); // past the end: silence anyway
  };

  auto recordedPhases = [&](Index j, ComplexVectorView row) {
    if (j < frames)
      row.copyFrom(played.row(j));
    else
      row.fill(0.0);
  };
  std::mt19937 gen(1);
  std::uniform_real_distribution<double> phase(0.0, kTwoPi);
  auto randomPhases = [&](Index j, ComplexVectorView row) {
    const auto m = magnitudesOf(j);
    for (Index k = 0; k < row.size(); ++k)
      row(k) = std::polar(m(k), phase(gen));
  };
  // RTPGHI runs in the frame callback as in the granular engine; its output lags by one frame.
  RTPGHI rtpghi(1);
  rtpghi.init(s.fft);
  auto rtpghiPhases = [&](Index j, ComplexVectorView row) {
    rtpghi.processFrame(magnitudesOf(j), row, s.window, s.fft, s.hop, kTolerance);
  };
  const double scRecorded = spectralConvergenceDb(mags, stream(n, s, 0, recordedPhases), s);
  const double scRandom = spectralConvergenceDb(mags, stream(n, s, 0, randomPhases), s);
  const double scRTPGHI = spectralConvergenceDb(mags, stream(n, s, 1, rtpghiPhases), s);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf("Phase quality on %s (%.2f s, %lld frames), W = %lld, H = %lld, N = %lld\n",
              sound.description.c_str(), static_cast<double>(n) / sound.sampleRate,
              static_cast<long long>(mags.rows()), static_cast<long long>(s.window),
              static_cast<long long>(s.hop), static_cast<long long>(s.fft));
  std::printf("  spectral convergence, recorded phases: %8.2f dB\n", scRecorded);
  std::printf("  spectral convergence, RTPGHI phases:   %8.2f dB\n", scRTPGHI);
  std::printf("  spectral convergence, random phases:   %8.2f dB\n", scRandom);
  std::printf("  RTPGHI is %.2f dB below random phases (measured in %.2f s)\n\n",
              scRandom - scRTPGHI, seconds);
}

// Magnitude frames to cycle through in the timing loops: the recording analysed at the
// benchmark's size, or seeded noise frames when no recording is found.
const RealMatrix& timingFrames(const Sizes& s) {
  static std::map<Index, RealMatrix> cache;
  auto it = cache.find(s.fft);
  if (it != cache.end()) return it->second;
  const Sound& sound = recording();
  RealMatrix frames;
  if (!sound.samples.empty()) {
    frames = magnitudes(spectrogram(sound.samples, s));
  } else {
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> dist(0.0, 10.0);
    frames.resize(64, s.bins());
    for (Index l = 0; l < frames.rows(); ++l)
      for (Index k = 0; k < frames.cols(); ++k)
        frames(l, k) = dist(gen);
  }
  return cache.emplace(s.fft, std::move(frames)).first->second;
}

Sizes sizesFor(const benchmark::State& state) {
  const Index n = state.range(0);
  return Sizes{n, n, n / 4};
}

void BM_RTPGHIProcessFrame(benchmark::State& state) {
  const Sizes s = sizesFor(state);
  const RealMatrix& frames = timingFrames(s);
  RTPGHI r(1);
  r.init(s.fft);
  ComplexVector out(s.bins());
  Index l = 0;
  for (auto _ : state) {
    r.processFrame(frames.row(l), out.view(), s.window, s.fft, s.hop, kTolerance);
    benchmark::DoNotOptimize(out.data());
    l = (l + 1) % frames.rows();
  }
  state.SetItemsProcessed(state.iterations());
}

// The same late in a long play: a steady frame (every bin significant, so every phase is carried
// on by time integration) after state.range(1) minutes of play at 44.1 kHz, when the top bin's
// phase has grown by pi a sample (about 1e8 rad after 13 minutes). The minutes are played in
// 2000 frames of a hop that advances the phases as far.
void BM_RTPGHIProcessFrameLate(benchmark::State& state) {
  const Sizes s = sizesFor(state);
  std::mt19937 gen(9);
  std::uniform_real_distribution<double> dist(0.1, 2.0);
  RealVector steady(s.bins());
  for (Index k = 0; k < s.bins(); ++k)
    steady(k) = dist(gen);
  RTPGHI r(1);
  r.init(s.fft);
  ComplexVector out(s.bins());
  constexpr Index kWarmUpFrames = 2000;
  const auto played = static_cast<Index>(state.range(1)) * 60 * 44100;
  for (Index l = 0; l < kWarmUpFrames; ++l)
    r.processFrame(steady.view(), out.view(), s.window, s.fft, played / kWarmUpFrames, kTolerance);
  for (auto _ : state) {
    r.processFrame(steady.view(), out.view(), s.window, s.fft, s.hop, kTolerance);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// The floor any phase source pays: one uniform draw and one complex exponential per bin.
void BM_RandomPhaseFrame(benchmark::State& state) {
  const Sizes s = sizesFor(state);
  const RealMatrix& frames = timingFrames(s);
  std::mt19937 gen(1);
  ComplexVector out(s.bins());
  Index l = 0;
  for (auto _ : state) {
    for (Index k = 0; k < s.bins(); ++k) {
      const double phase = static_cast<double>(gen()) * (kTwoPi / 4294967295.0);
      out(k) = frames(l, k) * std::complex<double>(std::cos(phase), std::sin(phase));
    }
    benchmark::DoNotOptimize(out.data());
    l = (l + 1) % frames.rows();
  }
  state.SetItemsProcessed(state.iterations());
}

// The other per-frame cost of resynthesis, for scale.
void BM_ISTFTFrame(benchmark::State& state) {
  const Sizes s = sizesFor(state);
  const RealMatrix& frames = timingFrames(s);
  ComplexVector spectrum(s.bins());
  for (Index k = 0; k < s.bins(); ++k)
    spectrum(k) = frames(0, k);
  ISTFT istft({s.window, s.hop, s.fft});
  RealVector out(s.window);
  for (auto _ : state) {
    istft.processFrame(spectrum.view(), out.view());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_RTPGHIProcessFrame)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RTPGHIProcessFrameLate)
    ->Args({2048, 0})
    ->Args({2048, 13})
    ->Args({2048, 60})
    ->Args({2048, 240})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RandomPhaseFrame)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ISTFTFrame)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);

// Keeps each run's time per frame for the summary printed after the table.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
  std::map<std::string, double> microseconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration)
        microseconds[run.benchmark_name()] =
            run.GetAdjustedRealTime() * 1e6 / benchmark::GetTimeUnitMultiplier(run.time_unit);
    ConsoleReporter::ReportRuns(runs);
  }
};

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  reportQuality();

  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const double rate = recording().sampleRate > 0.0 ? recording().sampleRate : 44100.0;
  for (int n : {2048, 4096}) {
    auto find = [&](const char* name) {
      std::string key(name);
      key += '/';
      key += std::to_string(n);
      auto it = reporter.microseconds.find(key);
      return it == reporter.microseconds.end() ? -1.0 : it->second;
    };
    const double rtpghi = find("BM_RTPGHIProcessFrame");
    const double floor = find("BM_RandomPhaseFrame");
    const double istft = find("BM_ISTFTFrame");
    if (rtpghi < 0.0) continue;
    const double hopMicroseconds = 1e6 * (n / 4) / rate;
    std::printf("RTPGHI::processFrame, N = W = %d, H = %d: %.1f us per frame", n, n / 4, rtpghi);
    if (floor > 0.0) std::printf(", %.2fx the random-phase floor", rtpghi / floor);
    if (istft > 0.0) std::printf(", %.2fx one ISTFT frame", rtpghi / istft);
    std::printf(", %.2f%% of the hop's %.0f us at %.0f Hz\n", 100.0 * rtpghi / hopMicroseconds,
                hopMicroseconds, rate);
  }
  for (const auto& [name, microseconds] : reporter.microseconds)
    if (name.rfind("BM_RTPGHIProcessFrameLate/", 0) == 0)
      std::printf("RTPGHI::processFrame, N = W = 2048, H = 512, after %s minutes of play: %.1f us "
                  "per frame, %.2f ms per output second at 44.1 kHz\n",
                  name.substr(name.rfind('/') + 1).c_str(), microseconds,
                  microseconds * 1e-3 * 44100.0 / 512.0);
  return 0;
}
