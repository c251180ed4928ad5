#include "objects/MeshRoamClient.hpp"

#include "client/MemoryCheck.hpp"

#include <cmath>
#include <new>
#include <vector>

namespace vesk::client {

MeshRoamClient::MeshRoamClient(ParamSetViewType& params)
    : mParams(&params), mSTFTProcess(params.template get<kMaxFFTSize>(), 0, 1) {
  audioChannelsIn(0);
  audioChannelsOut(1);
  controlChannelsOut(0);
}

MessageResult<void> MeshRoamClient::analyze() {
  const BufferAdaptor* source = mParams->template get<kSource>().get();
  BufferAdaptor::ReadAccess access(source);
  if (!source || !access.acquired() || !source->exists())
    return Error("Source Buffer Supplied But Invalid");
  if (source->numFrames() < 1) return Error("Empty source buffer");

  const double rate = source->sampleRate();
  const auto sampleRate = static_cast<std::int64_t>(rate);
  if (!(sampleRate >= 1))
    return Result(Result::kError, "Source buffer ", source, " has no usable sample rate (", rate,
                  ")");
  const Index numBands = mParams->template get<kNumBands>();
  if (numBands < 1) return Result(Result::kError, "numBands must be at least 1, not ", numBands);

  const Index frames = source->numFrames();
  auto channel0 = source->samps(0, frames, 0);
  std::vector<double> samples(static_cast<std::size_t>(frames));
  for (Index i = 0; i < frames; ++i) {
    samples[static_cast<std::size_t>(i)] = static_cast<double>(channel0(i));
    if (!std::isfinite(samples[static_cast<std::size_t>(i)]))
      return Result(Result::kError, "Source buffer ", source,
                    " holds a non-finite sample at frame ", i);
  }

  const FFTParams& fft = mParams->template get<kFFTSettings>();
  const Index window = fft.winSize();
  const Index hop = fft.hopSize();
  const Index fftSize = fft.fftSize();
  if (window < 1 || hop < 1 || fftSize < window)
    return Result(Result::kError, "Invalid FFT settings: window ", window, ", hop ", hop,
                  ", FFT size ", fftSize);

  // The analysis holds an F x F distance matrix: refuse up front what cannot fit.
  Result memory = checkMemoryFor(algorithm::MeshRoam::analysisBytes(frames, fftSize, hop));
  if (memory.status() == Result::kError) return memory;

  algorithm::MeshRoam engine = mSeed ? algorithm::MeshRoam(*mSeed) : algorithm::MeshRoam();
  engine.init(VeskTensorView<const double, 1>(samples.data(), 0, {frames}), sampleRate, window,
              fftSize, hop, numBands, 7, mParams->template get<kThreshold>());
  mHandOver.publish(std::move(engine));
  return OK();
}

void MeshRoamClient::synthesiseFrame(ComplexMatrixView spectra, BufferAdaptor* output,
                                     Index blockStart) {
  VeskTensorView<double, 1> position(mPosition.data(), 0, {2});
  mLive.processFrame(spectra.row(0), mParams->template get<kStart>(),
                     mParams->template get<kThreshold>(), mParams->template get<kMinDur>(),
                     mParams->template get<kMinDist>(), mParams->template get<kForget>(), position);
  if (output) {
    auto record = output->samps(0);
    record(0) = static_cast<float>(mPosition[0]);
    record(1) = 0.0f;
  }
  if (mListener)
    mListener->frameRecord(blockStart + mSTFTProcess.bufferedProcess().frameTime(), position);
}

} // namespace vesk::client
