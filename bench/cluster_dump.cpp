// The granular engine's clustering of a sound, laid out for checking it elsewhere: analyses
// SOURCE (its first channel) as vesk.meshmote~ does by default (window 2048, hop 512, FFT
// 2048, 64 mel bands, Jensen-Shannon distances), clusters its frames with `nClusters` and the
// engine's seed, and writes four NumPy arrays beside PREFIX:
//   PREFIX.distances.npy    F x F float64: the stored distances, decoded
//   PREFIX.labels.npy       F int64: the cluster labels, as the engine keeps them
//   PREFIX.eigenvalues.npy  float64: the eigenvalues of the embedding clustered in
//   PREFIX.levels.npy       F float64: each frame's level in dB below the loudest
//
//   cluster_dump SOURCE PREFIX [NCLUSTERS [SEED]]   (defaults 10 and 1)
//
// bench/cluster_reference.py reads them.

#include "algorithm/graph/FrameAnalysis.hpp"
#include "algorithm/engines/MeshMote.hpp"

#include <sndfile.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace vesk;
using namespace vesk::algorithm;

std::vector<double> firstChannel(const char* path, int& rate) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path, SFM_READ, &info);
  if (!file) {
    std::fprintf(stderr, "cannot read %s: %s\n", path, sf_strerror(nullptr));
    std::exit(1);
  }
  std::vector<float> all(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(file, all.data(), info.frames);
  sf_close(file);
  std::vector<double> first(static_cast<std::size_t>(info.frames));
  for (std::size_t i = 0; i < first.size(); ++i)
    first[i] = all[i * static_cast<std::size_t>(info.channels)];
  rate = info.samplerate;
  return first;
}

// A C-ordered NumPy array (version 1.0 header, padded to 64 bytes).
template <typename T>
void writeNpy(const std::string& path, const char* type, const std::vector<Index>& shape,
              const T* data) {
  std::string dims;
  Index count = 1;
  for (Index n : shape) {
    dims += std::to_string(n) + ",";
    count *= n;
  }
  std::string header =
      "{'descr': '" + std::string(type) + "', 'fortran_order': False, 'shape': (" + dims + "), }";
  header.append(63 - (10 + header.size()) % 64, ' ');
  header += '\n';
  std::ofstream out(path, std::ios::binary);
  out.write("\x93NUMPY\x01\x00", 8);
  const auto length = static_cast<std::uint16_t>(header.size());
  out.put(static_cast<char>(length & 0xFF));
  out.put(static_cast<char>(length >> 8));
  out << header;
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(count * sizeof(T)));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SOURCE PREFIX [NCLUSTERS [SEED]]\n", argv[0]);
    return 2;
  }
  const Index nClusters = argc > 3 ? std::atoll(argv[3]) : 10;
  const auto seed = static_cast<std::uint32_t>(argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 1);
  const std::string prefix = argv[2];

  int rate = 0;
  const std::vector<double> samples = firstChannel(argv[1], rate);
  const FrameSizes sizes{2048, 512, 2048};
  FrameAnalysis analysis = FrameAnalysis::of(
      {VeskTensorView<const double, 1>(samples.data(), 0, {static_cast<Index>(samples.size())}),
       rate, sizes, 64});
  const FrameDistances& distances = analysis.distances;
  const Index frames = distances.rows();
  const Eigen::ArrayXXd decoded = distances.decoded(); // symmetric: either order will do
  writeNpy(prefix + ".distances.npy", "<f8", {frames, frames}, decoded.data());

  MeshMote engine(seed);
  engine.init(std::move(analysis), 0.3, nClusters);
  writeNpy(prefix + ".labels.npy", "<i8", {frames}, engine.clusterLabels().data());
  const Eigen::VectorXd& values = engine.clusteringEigenvalues();
  writeNpy(prefix + ".eigenvalues.npy", "<f8", {values.size()}, values.data());
  const std::vector<double> levels = engine.levelsBelowLoudest();
  writeNpy(prefix + ".levels.npy", "<f8", {frames}, levels.data());
  std::printf("%lld frames, %lld eigenvalues, %lld empty clusters\n",
              static_cast<long long>(frames), static_cast<long long>(values.size()),
              static_cast<long long>(engine.emptyClusterCount()));
  return 0;
}
