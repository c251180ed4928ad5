// vesk.meshroam~ on long sources, driven through its client as a host drives it (default
// parameters: W = 2048, H = 512, N = 2048, 64 mel bands, Jensen-Shannon distances).
//
// Short source (1 min): "analyze" end to end, wall and CPU time. Some rows of its distance
// matrix are written out (--rows=PATH) for bench/scipy_pipeline.py to check its own against.
//
// Long source (10 min): "analyze"; then an audio thread plays the engine block by block at
// real-time pace while a second "analyze" of the same source runs beside it. Figures: both
// analyses' wall and CPU time and page faults, the peak resident memory of the process, and
// each block's time against the block's duration.
//
// CPU times are the whole process's (getrusage: every thread, user and system) over the
// analysis, less the audio thread's own during the second one, so that threads spinning
// idle show as CPU time beyond the wall time times the cores in use.
//
// --vector-path prints the path the distances take on this processor (avx512, avx2, neon,
// scalar). The sources are WAV files this program writes (--write-source PATH SECONDS), named by
// --short-source=PATH and --long-source=PATH. scripts/bench-long-sources (make bench-long)
// makes them, runs this under `taskset -c 0,1` beside the numpy/scipy pipeline and prints
// the goals; without sources this program only says so.

#include "algorithm/distance/JensenShannonMatrix.hpp"
#include "client/MemoryBufferAdaptor.hpp"
#include "objects/MeshCycleClient.hpp"
#include "objects/MeshMoteClient.hpp"
#include "objects/MeshRoamClient.hpp"

#include "BenchSignals.hpp"

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

using namespace vesk;
using Client = objects::MeshRoamClient;
using Clock = std::chrono::steady_clock;

// The host block: the smallest signal vector hosts commonly use, the tightest budget.
constexpr Index kBlockSize = 64;
constexpr double kWriteRate = 44100.0;
// Real-time priority asked for the audio thread, as hosts run theirs.
constexpr int kAudioPriority = 70;

struct Options {
  std::string shortSource, longSource, rowsOut;
  std::string object, source; // one analysis of one object, in a process of its own
  std::string largest;        // the longest source the object accepts
};
Options gOptions;

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
}

double seconds(const timespec& t) {
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The process's clocks and page faults at one moment, and their differences.
struct Usage {
  double wall = 0.0;
  double cpu = 0.0; // user + system, all threads
  long minorFaults = 0;
  long majorFaults = 0;

  static Usage now() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return {std::chrono::duration<double>(Clock::now().time_since_epoch()).count(),
            seconds(r.ru_utime) + seconds(r.ru_stime), r.ru_minflt, r.ru_majflt};
  }
  Usage operator-(const Usage& o) const {
    return {wall - o.wall, cpu - o.cpu, minorFaults - o.minorFaults, majorFaults - o.majorFaults};
  }
  Usage operator+(const Usage& o) const {
    return {wall + o.wall, cpu + o.cpu, minorFaults + o.minorFaults, majorFaults + o.majorFaults};
  }
};

// A field of /proc/self/status ("VmHWM:", "Threads:"), or -1.
double statusField(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field));
  return -1.0;
}

// The most memory the process has held resident so far (VmHWM), in bytes.
double peakResidentBytes() {
  if (const double kb = statusField("VmHWM:"); kb >= 0.0) return 1024.0 * kb;
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return 1024.0 * static_cast<double>(r.ru_maxrss);
}

Index coresAvailable() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return CPU_COUNT(&set);
  return static_cast<Index>(std::thread::hardware_concurrency());
}

double threadCpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return seconds(t);
}

struct Sound {
  std::vector<float> samples; // interleaved
  Index frames = 0;
  Index channels = 0;
  double sampleRate = 0.0;
};

std::optional<Sound> readSound(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return std::nullopt;
  Sound sound;
  sound.frames = info.frames;
  sound.channels = info.channels;
  sound.sampleRate = info.samplerate;
  sound.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  const sf_count_t read = sf_readf_float(file, sound.samples.data(), info.frames);
  sf_close(file);
  if (read != info.frames) return std::nullopt;
  return sound;
}

// A mono 32-bit float WAV of passagesSound, so that both pipelines read the same values.
bool writeSound(const std::string& path, double duration) {
  const std::vector<double> x = bench::passagesSound(duration, kWriteRate);
  SF_INFO info{};
  info.samplerate = static_cast<int>(kWriteRate);
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return false;
  sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  const auto frames = static_cast<sf_count_t>(x.size());
  const bool written = sf_writef_double(file, x.data(), frames) == frames;
  return sf_close(file) == 0 && written;
}

// The object as a host holds it: its parameters with their defaults, a source buffer, the
// sample rate and block size of signal start. Seeded, so that every run walks alike.
template <typename AnyClient = Client>
struct Object {
  client::ParameterSet<typename AnyClient::ParamDescType> params{AnyClient::descript};
  AnyClient client{params};

  explicit Object(const Sound& sound) {
    params.keepConstrained(true);
    params.template set<AnyClient::kSource>(client::MemoryBufferAdaptor::create(
        "source", sound.frames, sound.channels, sound.sampleRate, sound.samples));
    client.seedEngines(1);
    client.sampleRate(sound.sampleRate);
    client.prepare(kBlockSize);
  }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // One block on this thread, as the audio thread would: takes over a waiting engine.
  void playBlock() {
    RealVector block(kBlockSize);
    RealVectorView out = block.view();
    client::VeskContext context;
    client.template process<double>({}, std::span<const RealVectorView>(&out, 1), context);
  }
};

// "analyze", with what it cost the process; false (and the benchmark skipped) on an error.
template <typename AnyClient>
bool analyse(Object<AnyClient>& object, benchmark::State& state, Usage& used) {
  const Usage before = Usage::now();
  const client::Result result = object.client.analyze();
  used = Usage::now() - before;
  if (result.status() == client::Result::kError) {
    state.SkipWithError(result.message().c_str());
    return false;
  }
  return true;
}

// Counts the frames played that do not follow the one before: the walk's jumps (audio
// thread; allocates nothing).
class JumpCounter : public client::FrameRecordListener {
public:
  void frameRecord(Index, VeskTensorView<const double, 1> record) override {
    const auto frame = static_cast<Index>(record(0));
    if (mLast >= 0 && frame != mLast + 1) ++mJumps;
    mLast = frame;
  }
  Index jumps() const { return mJumps; }

private:
  Index mLast = -1;
  Index mJumps = 0;
};

// An audio thread as a host runs one: real-time priority where the system grants it, one
// block every block duration (back to back while late, until caught up). Each block's wall
// and thread CPU time are kept against that duration.
class Player {
public:
  struct Figures {
    bool realTime = false;
    Index blocks = 0;
    Index blocksDuringAnalysis = 0;
    Index blocksOverBudget = 0;
    Index soundingBlocks = 0;
    double worstWall = 0.0;
    double worstCpu = 0.0;
    double worstWallDuringAnalysis = 0.0;
    double worstLateness = 0.0; // of a block's start past its due time
    long minorFaults = 0;
    long majorFaults = 0;
  };

  Player(Client& client, double sampleRate)
      : mClient(client), mBudget(std::chrono::nanoseconds(
                             std::llround(1e9 * static_cast<double>(kBlockSize) / sampleRate))) {
    mClient.setFrameRecordListener(&mJumps);
    mThread = std::thread([this] { run(); });
    pthread_getcpuclockid(mThread.native_handle(), &mCpuClock);
  }
  ~Player() { stop(); }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  void stop() {
    mStop.store(true, std::memory_order_release);
    if (mThread.joinable()) mThread.join();
    mClient.setFrameRecordListener(nullptr);
  }

  // Blocks from now on count as played during an analysis, or no longer.
  void duringAnalysis(bool on) { mDuringAnalysis.store(on, std::memory_order_relaxed); }
  // The audio thread's CPU time so far, read from another thread while it runs.
  double cpuSeconds() const { return threadCpuSeconds(mCpuClock); }
  double budgetSeconds() const { return std::chrono::duration<double>(mBudget).count(); }
  // Once stopped.
  const Figures& figures() const { return mFigures; }
  Index jumps() const { return mJumps.jumps(); }

private:
  void run() {
    sched_param priority{};
    priority.sched_priority = kAudioPriority;
    mFigures.realTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) == 0;
    RealVector block(kBlockSize);
    RealVectorView out = block.view();
    client::VeskContext context;
    const double budget = budgetSeconds();
    rusage start{};
    getrusage(RUSAGE_THREAD, &start);
    auto due = Clock::now();
    while (!mStop.load(std::memory_order_acquire)) {
      std::this_thread::sleep_until(due);
      const bool analysing = mDuringAnalysis.load(std::memory_order_relaxed);
      block.fill(0.0);
      const auto t0 = Clock::now();
      const double lateness = std::chrono::duration<double>(t0 - due).count();
      due += mBudget;
      const double c0 = threadCpuSeconds(CLOCK_THREAD_CPUTIME_ID);
      mClient.process<double>({}, std::span<const RealVectorView>(&out, 1), context);
      const double cpu = threadCpuSeconds(CLOCK_THREAD_CPUTIME_ID) - c0;
      const double wall = std::chrono::duration<double>(Clock::now() - t0).count();

      Figures& f = mFigures;
      ++f.blocks;
      f.worstWall = std::max(f.worstWall, wall);
      f.worstCpu = std::max(f.worstCpu, cpu);
      f.worstLateness = std::max(f.worstLateness, lateness);
      f.blocksOverBudget += wall > budget;
      if (analysing) {
        ++f.blocksDuringAnalysis;
        f.worstWallDuringAnalysis = std::max(f.worstWallDuringAnalysis, wall);
      }
      bool sounding = false;
      for (Index i = 0; i < kBlockSize; ++i)
        sounding = sounding || block(i) != 0.0;
      f.soundingBlocks += sounding;
    }
    rusage end{};
    getrusage(RUSAGE_THREAD, &end);
    mFigures.minorFaults = end.ru_minflt - start.ru_minflt;
    mFigures.majorFaults = end.ru_majflt - start.ru_majflt;
  }

  Client& mClient;
  const std::chrono::nanoseconds mBudget;
  JumpCounter mJumps;
  std::atomic<bool> mStop{false};
  std::atomic<bool> mDuringAnalysis{false};
  Figures mFigures;
  std::thread mThread;
  clockid_t mCpuClock{};
};

// Rows spread over the matrix: each line holds the row's index, then its F distances.
void writeRows(const algorithm::FrameDistances& distances, const std::string& path) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (!out) return;
  const Index frames = distances.rows();
  for (Index k = 0; k < 5; ++k) {
    const Index row = k * (frames - 1) / 4;
    std::fprintf(out, "%lld", static_cast<long long>(row));
    for (Index c = 0; c < frames; ++c)
      std::fprintf(out, " %.9g", distances(row, c));
    std::fprintf(out, "\n");
  }
  std::fclose(out);
}

void shortSource(benchmark::State& state, const Sound& sound) {
  Object<> object(sound);
  Usage total;
  for (auto _ : state) {
    Usage used;
    if (!analyse(object, state, used)) break;
    state.SetIterationTime(used.wall);
    total = total + used;
    object.playBlock(); // the next analysis finds the last one played, as it would in a host
  }
  using benchmark::Counter;
  state.counters["wall_s"] = Counter(total.wall, Counter::kAvgIterations);
  state.counters["cpu_s"] = Counter(total.cpu, Counter::kAvgIterations);
  state.counters["minor_faults"] =
      Counter(static_cast<double>(total.minorFaults), Counter::kAvgIterations);
  state.counters["major_faults"] =
      Counter(static_cast<double>(total.majorFaults), Counter::kAvgIterations);
  state.counters["frames"] = static_cast<double>(object.client.liveEngine().numFrames());
  state.counters["source_s"] = static_cast<double>(sound.frames) / sound.sampleRate;
  state.counters["cores"] = static_cast<double>(coresAvailable());
  // Threads of the process once the analyses are done: the analysis' own have ended, and
  // nothing else (a threaded BLAS) should have started any.
  state.counters["threads_after"] = statusField("Threads:");
  if (!gOptions.rowsOut.empty() && object.client.liveEngine().initialized())
    writeRows(object.client.liveEngine().distanceMatrix(), gOptions.rowsOut);
}

void longSourceWhilePlaying(benchmark::State& state, const Sound& sound) {
  Object<> object(sound);
  for (auto _ : state) {
    Usage first, second;
    if (!analyse(object, state, first)) break;

    Player player(object.client, sound.sampleRate);
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the first engine playing alone
    player.duringAnalysis(true);
    const double audioBefore = player.cpuSeconds();
    const bool analysed = analyse(object, state, second);
    second.cpu -= player.cpuSeconds() - audioBefore;
    player.duringAnalysis(false);
    // The second engine takes over at the next block, and plays on for a while.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    player.stop();
    if (!analysed) break;
    state.SetIterationTime(first.wall);

    const Player::Figures& f = player.figures();
    auto& c = state.counters;
    c["first_wall_s"] = first.wall;
    c["first_cpu_s"] = first.cpu;
    c["first_minor_faults"] = static_cast<double>(first.minorFaults);
    c["first_major_faults"] = static_cast<double>(first.majorFaults);
    c["second_wall_s"] = second.wall;
    c["second_cpu_s"] = second.cpu;
    c["second_minor_faults"] = static_cast<double>(second.minorFaults);
    c["second_major_faults"] = static_cast<double>(second.majorFaults);
    c["block_budget_us"] = 1e6 * player.budgetSeconds();
    c["worst_block_us"] = 1e6 * f.worstWall;
    c["worst_block_cpu_us"] = 1e6 * f.worstCpu;
    c["worst_block_during_analysis_us"] = 1e6 * f.worstWallDuringAnalysis;
    c["worst_lateness_us"] = 1e6 * f.worstLateness;
    c["blocks"] = static_cast<double>(f.blocks);
    c["blocks_during_analysis"] = static_cast<double>(f.blocksDuringAnalysis);
    c["blocks_over_budget"] = static_cast<double>(f.blocksOverBudget);
    c["sounding_blocks"] = static_cast<double>(f.soundingBlocks);
    c["jumps"] = static_cast<double>(player.jumps());
    c["audio_minor_faults"] = static_cast<double>(f.minorFaults);
    c["audio_major_faults"] = static_cast<double>(f.majorFaults);
    c["audio_real_time"] = f.realTime ? 1.0 : 0.0;
  }
  state.counters["peak_rss_gb"] = peakResidentBytes() / 1e9;
  state.counters["frames"] = static_cast<double>(object.client.liveEngine().numFrames());
  state.counters["source_s"] = static_cast<double>(sound.frames) / sound.sampleRate;
  state.counters["cores"] = static_cast<double>(coresAvailable());
}

// One "analyze" of one object with its defaults: wall and CPU time, and the peak resident
// memory of a process that did nothing else (it is run in one of its own).
template <typename AnyClient>
void analyseOnce(benchmark::State& state, const Sound& sound) {
  Object<AnyClient> object(sound);
  for (auto _ : state) {
    Usage used;
    if (!analyse(object, state, used)) break;
    state.SetIterationTime(used.wall);
    state.counters["wall_s"] = used.wall;
    state.counters["cpu_s"] = used.cpu;
  }
  object.playBlock();
  state.counters["peak_rss_gb"] = peakResidentBytes() / 1e9;
  state.counters["frames"] = static_cast<double>(object.client.liveEngine().numFrames());
  state.counters["source_s"] = static_cast<double>(sound.frames) / sound.sampleRate;
  state.counters["cores"] = static_cast<double>(coresAvailable());
}

// The longest source (whole seconds at 44.1 kHz) whose "analyze" the object's memory check
// accepts on this machine now: the check is made before anything large is allocated, so a
// bisection over sources of silence only makes their jobs, never runs them.
template <typename AnyClient>
void largestSource(benchmark::State& state) {
  auto accepts = [](double seconds) {
    Sound sound;
    sound.frames = static_cast<Index>(seconds * kWriteRate);
    sound.channels = 1;
    sound.sampleRate = kWriteRate;
    sound.samples.assign(static_cast<std::size_t>(sound.frames), 0.0f);
    Object<AnyClient> object(sound);
    return object.client.makeAnalysis().status() != client::Result::kError;
  };
  double low = 1.0, high = 4 * 3600.0; // accepted, refused
  for (auto _ : state) {
    if (!accepts(low)) return state.SkipWithError("not even a 1-second source is accepted");
    while (high - low > 1.0) {
      const double mid = std::floor(0.5 * (low + high));
      (accepts(mid) ? low : high) = mid;
    }
  }
  state.counters["largest_source_s"] = low;
  state.counters["available_gb"] = client::availableMemoryBytes() / 1e9;
}

template <typename Body>
bool forObject(const std::string& name, Body&& body) {
  if (name == "meshroam") return body(static_cast<Object<objects::MeshRoamClient>*>(nullptr));
  if (name == "meshmote") return body(static_cast<Object<objects::MeshMoteClient>*>(nullptr));
  if (name == "meshcycle") return body(static_cast<Object<objects::MeshCycleClient>*>(nullptr));
  std::fprintf(stderr, "bench_long_sources: no object '%s'\n", name.c_str());
  return false;
}

// Takes --name=VALUE out of the arguments into `value`.
void takeOption(int& argc, char** argv, const char* name, std::string& value) {
  const std::string prefix = std::string("--") + name + "=";
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
      value = argv[i] + prefix.size();
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
}

// Registers the benchmark of a source given by its path, if any; false when it cannot be read.
template <typename Body>
bool registerSource(const char* name, const std::string& path, int iterations, Body body) {
  if (path.empty()) return true;
  std::optional<Sound> read = readSound(path);
  if (!read) {
    std::fprintf(stderr, "bench_long_sources: cannot read '%s'\n", path.c_str());
    return false;
  }
  auto sound = std::make_shared<const Sound>(std::move(*read));
  benchmark::RegisterBenchmark(name,
                               [sound, body](benchmark::State& state) { body(state, *sound); })
      ->Iterations(iterations)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  return true;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--vector-path") == 0) {
    std::printf("%s\n", algorithm::distanceKernelName());
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "--write-source") == 0) {
    if (writeSound(argv[2], std::atof(argv[3]))) return 0;
    std::fprintf(stderr, "bench_long_sources: cannot write '%s'\n", argv[2]);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  takeOption(argc, argv, "short-source", gOptions.shortSource);
  takeOption(argc, argv, "long-source", gOptions.longSource);
  takeOption(argc, argv, "rows", gOptions.rowsOut);
  takeOption(argc, argv, "object", gOptions.object);
  takeOption(argc, argv, "source", gOptions.source);
  takeOption(argc, argv, "largest", gOptions.largest);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!gOptions.object.empty() || !gOptions.largest.empty()) {
    bool registered = true;
    if (!gOptions.object.empty())
      registered = forObject(gOptions.object, [](auto* object) {
        using AnyClient = decltype(std::remove_pointer_t<decltype(object)>::client);
        return registerSource(("analyze/" + gOptions.object).c_str(), gOptions.source, 1,
                              analyseOnce<AnyClient>);
      });
    if (registered && !gOptions.largest.empty())
      registered = forObject(gOptions.largest, [](auto* object) {
        using AnyClient = decltype(std::remove_pointer_t<decltype(object)>::client);
        benchmark::RegisterBenchmark(("largest_source/" + gOptions.largest).c_str(),
                                     largestSource<AnyClient>)
            ->Iterations(1);
        return true;
      });
    if (!registered) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  }
  if (gOptions.shortSource.empty() && gOptions.longSource.empty()) {
    std::printf("bench_long_sources: no sources given (--short-source=WAV, --long-source=WAV); "
                "make bench-long makes them and runs this\n");
    return 0;
  }
  if (!registerSource("analyze/short_source", gOptions.shortSource, 3, shortSource) ||
      !registerSource("analyze_while_playing/long_source", gOptions.longSource, 1,
                      longSourceWhilePlaying))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
