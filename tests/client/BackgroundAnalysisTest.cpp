// The worker-thread analysis of the Pd binding, with jobs that wait for the test's word: one
// job at a time, the latest request kept while one runs, failures as results, and a caller
// that goes away while its worker runs.
#include "client/BackgroundAnalysis.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace vesk::client;

namespace {

struct Gate {
  std::atomic<bool> open{false};
  std::atomic<int> running{0};
  std::atomic<int> freed{0};
};

struct GatedJob {
  GatedJob(Gate* g, std::string n, bool t = false) : gate(g), name(std::move(n)), throws(t) {}
  GatedJob(const GatedJob&) = delete;
  GatedJob& operator=(const GatedJob&) = delete;

  Gate* gate;
  std::string name;
  bool throws;

  ~GatedJob() { gate->freed.fetch_add(1); }
  vesk::client::Result run(vesk::client::VeskTask*) {
    gate->running.fetch_add(1);
    while (!gate->open.load())
      std::this_thread::yield();
    gate->running.fetch_sub(1);
    if (throws) throw std::runtime_error("no engine");
    return vesk::client::Result(vesk::client::Result::kOk, name);
  }
};

using Analysis = impl::BackgroundAnalysis<GatedJob>;

// Polls until nothing runs; returns what finished, in order.
std::vector<std::string> drain(Analysis& analysis) {
  std::vector<std::string> finished;
  while (analysis.poll(
      [&](GatedJob&, const vesk::client::Result& r) { finished.push_back(r.message()); }))
    std::this_thread::yield();
  return finished;
}

TEST(BackgroundAnalysisConcurrent, RunsOneJobAtATimeAndKeepsTheLatestRequest) {
  Gate gate;
  Analysis analysis;
  analysis.request(std::make_unique<GatedJob>(&gate, "first"));
  analysis.request(std::make_unique<GatedJob>(&gate, "second"));
  analysis.request(std::make_unique<GatedJob>(&gate, "third"));
  EXPECT_EQ(gate.freed.load(), 1) << "the replaced request is dropped at once";
  while (gate.running.load() == 0)
    std::this_thread::yield();
  EXPECT_TRUE(analysis.poll(
      [](GatedJob&, const vesk::client::Result&) { ADD_FAILURE() << "nothing has finished yet"; }));
  EXPECT_EQ(gate.running.load(), 1) << "one worker at a time";
  gate.open.store(true);
  EXPECT_EQ(drain(analysis), (std::vector<std::string>{"first", "third"}));
  EXPECT_FALSE(analysis.busy());
}

TEST(BackgroundAnalysisConcurrent, AJobThatThrowsEndsWithAnError) {
  Gate gate;
  gate.open.store(true);
  Analysis analysis;
  analysis.request(std::make_unique<GatedJob>(&gate, "job", true));
  EXPECT_EQ(drain(analysis), (std::vector<std::string>{"analyze: no engine"}));
}

TEST(BackgroundAnalysisConcurrent, TheWorkerOutlivesItsCaller) {
  Gate gate;
  {
    Analysis analysis;
    analysis.request(std::make_unique<GatedJob>(&gate, "orphan"));
    analysis.request(std::make_unique<GatedJob>(&gate, "kept"));
    while (gate.running.load() == 0)
      std::this_thread::yield();
  }
  EXPECT_EQ(gate.freed.load(), 1) << "the kept request goes with its caller";
  gate.open.store(true);
  while (gate.freed.load() < 2)
    std::this_thread::yield();
  EXPECT_EQ(gate.running.load(), 0);
}

} // namespace
