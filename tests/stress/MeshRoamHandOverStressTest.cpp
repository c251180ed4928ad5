// One thread analyses again and again while another runs audio blocks: the hand-over must
// never let the two touch the same engine (run under ThreadSanitizer).
#include "objects/MeshRoamClient.hpp"

#include "client/MemoryBufferAdaptor.hpp"
#include "support/Signals.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

using namespace vesk;
using namespace vesk::client;
using namespace vesk::objects;
using Client = MeshRoamClient;

TEST(MeshRoamHandOverStress, AnalysingWhilePlayingIsSafe) {
  ParameterSet<Client::ParamDescType> params(Client::descript);
  params.keepConstrained(true);
  params.set<Client::kFFTSettings>(FFTParams(256, 128, 256));
  auto sound = test::alternatingTones(4, 1024, 8000.0);
  params.set<Client::kSource>(MemoryBufferAdaptor::create("src", static_cast<Index>(sound.size()),
                                                          1, 8000.0, test::toFloat(sound)));
  Client client(params);

  std::atomic<bool> done{false};
  std::atomic<long> blocks{0};
  bool finite = true;
  std::thread audio([&] {
    RealVector block(64);
    VeskContext context;
    RealVectorView out = block.view();
    while (!done.load(std::memory_order_acquire)) {
      block.fill(0.0);
      client.process<double>({}, std::span<const RealVectorView>(&out, 1), context);
      for (Index i = 0; i < block.size(); ++i)
        finite = finite && std::isfinite(block(i));
      blocks.fetch_add(1, std::memory_order_relaxed);
    }
  });
  for (int analyses = 0; analyses < 40; ++analyses) {
    const Result result = client.analyze();
    EXPECT_EQ(result.status(), Result::kOk) << result.message();
    if (result.status() != Result::kOk) break; // the audio thread still ends below
  }
  // The second block to end from here began after the last hand-over, and so took it over.
  const long published = blocks.load();
  while (blocks.load() < std::max(published + 2, 2000L))
    std::this_thread::yield();
  done.store(true, std::memory_order_release);
  audio.join();
  EXPECT_TRUE(finite);
  EXPECT_TRUE(client.liveEngine().initialized());
}
