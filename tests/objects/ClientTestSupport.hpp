#pragma once

// Driving an object's client in-process, as the binding does: a constrained parameter set,
// a source buffer, and blocks of one channel or of every channel played.
#include "client/MemoryBufferAdaptor.hpp"
#include "client/ParameterSet.hpp"
#include "client/VeskContext.hpp"
#include "support/Signals.hpp"

#include <memory>
#include <span>
#include <vector>

namespace vesk::test {

inline constexpr double kClientRate = 8000.0;

template <typename Client>
struct ClientFixture {
  client::ParameterSet<typename Client::ParamDescType> params{Client::descript};
  Client client;
  RealVector block;
  std::vector<RealVector> blocks; // one per channel played
  client::VeskContext context;

  explicit ClientFixture(Index blockSize = 64, Index channels = 1)
      : client(withChannels(params, channels)), block(blockSize) {
    params.keepConstrained(true);
    params.template set<Client::kFFTSettings>(client::FFTParams(256, 128, 256));
    for (Index c = 0; c < channels; ++c)
      blocks.emplace_back(blockSize);
  }

  static auto& withChannels(client::ParameterSet<typename Client::ParamDescType>& p,
                            Index channels) {
    p.template set<Client::kChannels>(channels);
    return p;
  }

  // A source of the given channels, all of one length.
  std::shared_ptr<client::MemoryBufferAdaptor>
  setSourceChannels(const std::vector<std::vector<double>>& channels, double rate = kClientRate) {
    const std::size_t n = channels[0].size(), count = channels.size();
    std::vector<float> interleaved(n * count);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t c = 0; c < count; ++c)
        interleaved[i * count + c] = static_cast<float>(channels[c][i]);
    auto buffer = client::MemoryBufferAdaptor::create("src", static_cast<Index>(n),
                                                      static_cast<Index>(count), rate, interleaved);
    params.template set<Client::kSource>(buffer);
    return buffer;
  }

  // Runs `count` blocks on every channel played; returns each channel's samples.
  std::vector<std::vector<double>> runChannels(int count) {
    std::vector<std::vector<double>> played(blocks.size());
    std::vector<RealVectorView> outs;
    for (RealVector& b : blocks)
      outs.push_back(b.view());
    for (int n = 0; n < count; ++n) {
      for (RealVector& b : blocks)
        b.fill(0.0);
      client.template process<double>({}, std::span<const RealVectorView>(outs), context);
      for (std::size_t c = 0; c < blocks.size(); ++c)
        played[c].insert(played[c].end(), blocks[c].data(), blocks[c].data() + blocks[c].size());
    }
    return played;
  }

  // Channel 0 is `mono`; other channels hold 0.25.
  std::shared_ptr<client::MemoryBufferAdaptor>
  setSource(const std::vector<double>& mono, Index channels = 1, double rate = kClientRate) {
    std::vector<float> interleaved(mono.size() * static_cast<std::size_t>(channels), 0.25f);
    for (std::size_t i = 0; i < mono.size(); ++i)
      interleaved[i * static_cast<std::size_t>(channels)] = static_cast<float>(mono[i]);
    auto buffer = client::MemoryBufferAdaptor::create("src", static_cast<Index>(mono.size()),
                                                      channels, rate, interleaved);
    params.template set<Client::kSource>(buffer);
    return buffer;
  }

  // Runs one block; returns its samples.
  std::vector<double> run() {
    block.fill(0.0); // as the binding zeroes blocks
    RealVectorView out = block.view();
    client.template process<double>({}, std::span<const RealVectorView>(&out, 1), context);
    return {block.data(), block.data() + block.size()};
  }
};

// The fixture sound: frames of the same tone are close, of different tones far apart.
inline std::vector<double> clientTones() {
  return alternatingTones(6, 1024, kClientRate);
}

} // namespace vesk::test
