// "analyze" in the background, with a client whose jobs wait for the test's word: the copy in
// steps that hold the host thread briefly, a newer request and the runner's end cancelling
// the analysis under way (its reservation released at once, the new one not waiting for it),
// failures as results, the host woken after each wait, and everything large freed on another
// thread than the host's.
#include "client/BackgroundAnalysis.hpp"
#include "client/MemoryCheck.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace vesk::client;
using vesk::Index;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kReservedBytes = 1e6;
constexpr auto kCopyCallTime = std::chrono::microseconds(200); // a slow source's, at least
// Shared by all jobs and never reset, so a test must compare it with an earlier reading.
std::atomic<int> gCopyCalls{0};

// Where the things the runner frees were freed.
struct Frees {
  std::atomic<int> count{0};
  std::atomic<int> onHostThread{0};
  // The thread that builds this object counts as the host, so the client must be created on the
  // thread that calls step().
  std::thread::id host = std::this_thread::get_id();

  void note() {
    // The host count goes up before the total: a test that has seen the total it waited for also
    // sees any host-thread free among those.
    if (std::this_thread::get_id() == host) onHostThread.fetch_add(1);
    count.fetch_add(1);
  }
  // Gives up after ten seconds without failing; the caller has to check the count itself.
  void waitFor(int n) const {
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (count.load() < n && Clock::now() < until)
      std::this_thread::yield();
  }
};

// A move-only token that stands for something large and reports the thread on which it is
// destroyed. Moving hands the report on and leaves the source empty, so one token reports once
// however often it changes hands.
struct Freed {
  Frees* frees = nullptr;
  explicit Freed(Frees* f = nullptr) : frees(f) {}
  Freed(Freed&& o) noexcept : frees(std::exchange(o.frees, nullptr)) {}
  Freed& operator=(Freed&& o) noexcept {
    // The old token goes to the source and is reported when that one is destroyed, not here.
    std::swap(frees, o.frees);
    return *this;
  }
  ~Freed() {
    if (frees) frees->note();
  }
};

struct FakeClient {
  // The script for one request: how many frames the copy needs, whether run() throws, whether it
  // goes on after a cancel until the gate opens, and whether the copy fails at its last frame.
  struct Plan {
    std::string name;
    Index toCopy = 1;
    bool throws = false;
    bool ignoresCancel = false;
    bool badSample = false;
  };

  // The job as the runner sees it: copySource() until sourceCopied(), then run() on a worker. Its
  // pointers lead into the client, which must outlive it.
  struct AnalysisJob {
    Plan plan;
    Frees* frees;
    std::atomic<bool>* open;
    std::atomic<int>* running;
    Index copied = 0;
    std::unique_ptr<MemoryReservation> reservation;
    // Not among the values makeAnalysis() gives, so it takes this initialiser, which needs frees
    // to be declared before it.
    Freed freed{frees};

    Result copySource(Index frames) {
      std::this_thread::sleep_for(kCopyCallTime);
      gCopyCalls.fetch_add(1);
      // Clamped to what is left: with 3 frames to copy, a call for 1000 adds 3, and copied never
      // passes toCopy.
      copied += std::min(frames, plan.toCopy - copied);
      if (plan.badSample && copied == plan.toCopy) return Result(Result::kError, "bad sample");
      return OK();
    }
    bool sourceCopied() const { return copied == plan.toCopy; }
    Index frames() const { return plan.toCopy; }
    void prepareSamples() {}
    // Frees the reserved bytes while the job lives on, so a replaced job need not end before its
    // memory is given up.
    void releaseReservation() { reservation->release(); }

    // Holds the worker until the test opens the gate or the task is cancelled. The running count
    // lets a test know that a worker has truly got here.
    Result run(VeskTask* task) {
      running->fetch_add(1);
      while (!open->load() && (plan.ignoresCancel || !task->cancelled()))
        std::this_thread::yield();
      // Counted down before the returns and the throw, so every way out leaves the count right.
      running->fetch_sub(1);
      if (task->cancelled() && !plan.ignoresCancel) return Result(Result::kCancelled, "stopped");
      if (plan.throws) throw std::runtime_error("no engine");
      // The plan's name travels as the message, which is how the tests tell whose result was
      // reported.
      return Result(Result::kOk, plan.name);
    }
  };

  // Its jobs point into it: it waits for every thread that may still hold one.
  ~FakeClient() {
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (processState().analysisThreads().load() > 0 && Clock::now() < until)
      std::this_thread::yield();
  }

  std::vector<Plan> plans; // what the next requests make, in order
  std::vector<std::string> published;
  Frees frees;
  // The gate starts closed, and a test that wants its jobs to finish must open it.
  std::atomic<bool> open{false};
  std::atomic<int> running{0};

  // Each call uses up one plan, so a test must list at least as many plans as it makes requests. A
  // refusal comes before the reservation is made and leaves nothing to release.
  MessageResult<std::unique_ptr<AnalysisJob>> makeAnalysis() {
    Plan plan = plans.front();
    plans.erase(plans.begin());
    if (plan.name == "refused") return Error("refused");
    auto job = std::make_unique<AnalysisJob>(AnalysisJob{
        plan, &frees, &open, &running, 0, std::make_unique<MemoryReservation>(kReservedBytes)});
    return MessageResult<std::unique_ptr<AnalysisJob>>(OK(), std::move(job));
  }
  // Only reads the job and does not move from it, so the job's own token is still reported
  // wherever the runner destroys it.
  Freed publish(AnalysisJob&& job) {
    published.push_back(job.plan.name);
    return Freed(&frees); // the engine it replaced
  }
  // Gives a token back at every call, so each call adds one to the frees a test expects.
  std::optional<Freed> takeReturned() { return Freed(&frees); }
};

using Analysis = BackgroundAnalysis<FakeClient>;

// Steps until nothing is under way; returns the results reported, in order.
std::vector<std::string> drain(Analysis& analysis, FakeClient& client) {
  std::vector<std::string> finished;
  while (analysis.step(client, [&](const Result& r) { finished.push_back(r.message()); }))
    std::this_thread::yield();
  return finished;
}

// Steps until that many workers are inside run(). A result arriving meanwhile is a failure, since
// the gate should still be holding them.
void stepUntilRunning(Analysis& analysis, FakeClient& client, int running) {
  while (client.running.load() < running)
    analysis.step(client, [](const Result& r) { ADD_FAILURE() << "ended: " << r.message(); });
}

} // namespace

TEST(BackgroundAnalysisConcurrent, CopiesInShortStepsThenRunsAndHandsOver) {
  FakeClient client;
  client.plans = {{"long", 40 * Analysis::kCopyFrames}};
  client.open.store(true);
  Analysis analysis;
  // The total belongs to the whole process, so the tests compare it with its value at the start
  // and not with zero.
  const double reservedBefore = reservedMemoryBytes();
  ASSERT_TRUE(analysis.request(client).ok());
  EXPECT_EQ(reservedMemoryBytes(), reservedBefore + kReservedBytes);
  int steps = 0;
  int mostCalls = 0;
  std::vector<std::string> finished;
  // The step that reports the end is counted too, because steps goes up after the body.
  for (bool busy = true; busy; ++steps) {
    const int before = gCopyCalls.load();
    busy = analysis.step(client, [&](const Result& r) { finished.push_back(r.message()); });
    mostCalls = std::max(mostCalls, gCopyCalls.load() - before);
  }
  EXPECT_GT(steps, 4) << "the copy took several steps";
  // Each step copies until its time is up: no more calls start than fit in it.
  EXPECT_LE(mostCalls, static_cast<int>(Analysis::kStepTime / kCopyCallTime) + 1)
      << "calls to copySource in one step";
  EXPECT_EQ(finished, std::vector<std::string>{"long"});
  EXPECT_EQ(client.published, std::vector<std::string>{"long"});
  EXPECT_EQ(reservedMemoryBytes(), reservedBefore) << "run() gave up the reservation";
  // The engine given back before the request, the one the hand-over replaced, and the job.
  client.frees.waitFor(3);
  EXPECT_EQ(client.frees.count.load(), 3);
  EXPECT_EQ(client.frees.onHostThread.load(), 0) << "nothing large freed on the host thread";
}

TEST(BackgroundAnalysisConcurrent, ANewerRequestCancelsTheRunningOneWithoutWaitingForIt) {
  FakeClient client;
  // The first plan ignores its cancel and stays in run() until the gate opens; the second obeys
  // and leaves at once when replaced.
  client.plans = {{"stubborn", 1, false, true}, {"cancelled"}, {"latest"}};
  Analysis analysis;
  const double reservedBefore = reservedMemoryBytes();
  ASSERT_TRUE(analysis.request(client).ok());
  stepUntilRunning(analysis, client, 1);
  ASSERT_TRUE(analysis.request(client).ok());
  EXPECT_EQ(reservedMemoryBytes(), reservedBefore + kReservedBytes)
      << "the replaced analysis' reservation goes at once, though its worker goes on";
  stepUntilRunning(analysis, client, 2); // the stubborn one still runs beside it
  ASSERT_TRUE(analysis.request(client).ok());
  EXPECT_EQ(reservedMemoryBytes(), reservedBefore + kReservedBytes);
  // Opened only now, so the stubborn worker ends normally with a good result, which must still be
  // dropped.
  client.open.store(true);
  EXPECT_EQ(drain(analysis, client), std::vector<std::string>{"latest"})
      << "only the latest reports, and only it is handed over";
  EXPECT_EQ(client.published, std::vector<std::string>{"latest"});
  EXPECT_EQ(reservedMemoryBytes(), reservedBefore);
}

TEST(BackgroundAnalysisConcurrent, ItsEndCancelsTheAnalysisAndReleasesItsReservation) {
  FakeClient client;
  client.plans = {{"copying", 100 * Analysis::kCopyFrames}, {"running"}};
  const double reservedBefore = reservedMemoryBytes();
  {
    Analysis analysis;
    ASSERT_TRUE(analysis.request(client).ok());
    // A single step leaves the long copy unfinished when the runner goes out of scope.
    analysis.step(client, [](const Result&) {});
  }
  EXPECT_EQ(reservedMemoryBytes(), reservedBefore) << "a job being copied";
  {
    Analysis analysis;
    ASSERT_TRUE(analysis.request(client).ok());
    // The gate stays closed throughout this test, so only the cancel from the runner's end can let
    // the worker leave.
    stepUntilRunning(analysis, client, 1);
  }
  EXPECT_EQ(reservedMemoryBytes(), reservedBefore) << "a job running";
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (client.running.load() > 0 && Clock::now() < until)
    std::this_thread::yield();
  EXPECT_EQ(client.running.load(), 0) << "the worker stopped, told to by the cancel";
  client.frees.waitFor(4); // two engines given back, two jobs
  EXPECT_EQ(client.frees.onHostThread.load(), 0);
  EXPECT_TRUE(client.published.empty());
}

TEST(BackgroundAnalysisConcurrent, FailuresEndAsErrorsAndWakeTheHost) {
  FakeClient client;
  client.plans = {
      {"refused"}, {"bad", 3, false, false, true}, {"throws", 2 * Analysis::kShortFrames, true}};
  client.open.store(true);
  std::atomic<int> wakes{0};
  std::atomic<bool> wokenOnHostThread{false};
  const auto host = std::this_thread::get_id();
  Analysis analysis;
  // Called from a worker thread, hence the atomics. The flag keeps only the latest wake's answer.
  analysis.wakeWith([&] {
    wokenOnHostThread.store(std::this_thread::get_id() == host);
    wakes.fetch_add(1);
  });
  const double reservedBefore = reservedMemoryBytes();
  // A refusal comes straight back from request(), with no step needed and nothing left under way.
  EXPECT_EQ(analysis.request(client).message(), "refused");
  EXPECT_FALSE(analysis.busy());
  ASSERT_TRUE(analysis.request(client).ok());
  EXPECT_EQ(drain(analysis, client), std::vector<std::string>{"bad sample"});
  EXPECT_EQ(reservedMemoryBytes(), reservedBefore);
  EXPECT_EQ(wakes.load(), 0) << "a short source is copied at once, no worker ran";
  ASSERT_TRUE(analysis.request(client).ok());
  // The exception thrown on the worker arrives as an ordinary result, with "analyze: " put before
  // its text.
  EXPECT_EQ(drain(analysis, client), std::vector<std::string>{"analyze: no engine"});
  EXPECT_EQ(wakes.load(), 2) << "once the memory for a long copy was made, then at the end";
  EXPECT_FALSE(wokenOnHostThread.load());
  EXPECT_TRUE(client.published.empty());
  EXPECT_EQ(reservedMemoryBytes(), reservedBefore);
}
