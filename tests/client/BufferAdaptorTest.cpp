/*
 * Checks the buffer access contract on an in-memory buffer of known samples. A guard object takes
 * the buffer, the test reads or writes through views, and the end of the guard's scope gives the
 * buffer back; what was logged or stored is compared after that. The range check takes and drops
 * its own access, so those tests call it without a guard and then ask whether the buffer is still
 * held. Sizes and views mean something only while the buffer is held, which is why most tests open
 * a guard before they look at them. The last test has four threads compete for one sample to show
 * that access is exclusive.
 */
#include "client/BufferAdaptor.hpp"
#include "client/MemoryBufferAdaptor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace vesk;
using namespace vesk::client;

namespace {

// 100 frames x 2 channels; sample (f, c) = f * 10 + c.
std::shared_ptr<MemoryBufferAdaptor> stereo(const char* name = "src") {
  // The samples are interleaved, so 100 frames of 2 channels need 200 floats and sample (f, c)
  // sits at f * 2 + c. Frame 95 of channel 1 is at 191 and holds 951, so a value seen in a check
  // tells which frame and channel it came from.
  std::vector<float> s(200);
  for (Index f = 0; f < 100; ++f)
    for (Index c = 0; c < 2; ++c)
      s[static_cast<std::size_t>(f * 2 + c)] = float(f * 10 + c);
  return MemoryBufferAdaptor::create(name, 100, 2, 48000.0, std::move(s));
}

// Records the order of the guard calls it receives.
class RecordingAdaptor : public MemoryBufferAdaptor {
public:
  using MemoryBufferAdaptor::MemoryBufferAdaptor;
  // The call is logged and then passed on to the base class, so the buffer really is released and
  // isHeld() stays meaningful in the tests.
  void release() const override {
    log += "release;";
    MemoryBufferAdaptor::release();
  }
  void refresh() override {
    log += "refresh;";
    MemoryBufferAdaptor::refresh();
  }
  // Mutable because release() is const and still has to append to the log.
  mutable std::string log;
};

} // namespace

TEST(BufferAdaptor, SampsCorrectsOffsetCountAndChannel) {
  auto buf = stereo();
  // The views below are taken while this guard is alive; without a hold they would be empty.
  BufferAdaptor::ReadAccess access(buf.get());
  ASSERT_TRUE(access.acquired());
  const BufferAdaptor& b = *buf;

  struct Case {
    Index offset, count, channel, start, length;
  };
  // The expected start is offset * 2 + channel after correction, and the length is what remains
  // from the corrected offset. For {95, 10, 1} that is 95 * 2 + 1 = 191 and 100 - 95 = 5; for {10,
  // -1, 7} the channel falls back to 0, giving 10 * 2 + 0 = 20 and 100 - 10 = 90.
  const Case cases[] = {
      {-5, 10, 0, 0, 10},  // negative offset becomes 0
      {95, 10, 1, 191, 5}, // count reaching past the end is cut
      {10, -1, 7, 20, 90}, // negative count means to the end; bad channel becomes 0
      {100, 3, -1, 0, 3},  // offset at the end becomes 0
      {0, 500, 1, 1, 100}, // count above the length
  };
  for (const Case& c : cases) {
    auto v = b.samps(c.offset, c.count, c.channel);
    EXPECT_EQ(v.start(), c.start) << "samps(" << c.offset << ", " << c.count << ", " << c.channel
                                  << ")";
    EXPECT_EQ(v.size(), c.length) << "samps(" << c.offset << ", " << c.count << ", " << c.channel
                                  << ")";
    EXPECT_EQ(v.stride(0), 2);
  }
  // Index 4 of a view that starts at frame 95 is frame 99, and 99 * 10 + 1 = 991.
  EXPECT_EQ(b.samps(95, 10, 1)(4), 991.0f);

  // The overload with one argument takes a channel and spans the whole length: frame 42 of channel
  // 1 holds 42 * 10 + 1 = 421.
  auto ch1 = b.samps(1);
  EXPECT_EQ(ch1.size(), 100);
  EXPECT_EQ(ch1(42), 421.0f);
}

TEST(BufferAdaptor, AllFramesIsIndexedChannelThenFrameAndWritesThrough) {
  auto buf = stereo();
  {
    // The inner scope matters: the refresh happens when this guard is destroyed, so the refresh
    // count can be checked only after the closing brace.
    BufferAdaptor::Access access(buf.get());
    auto all = buf->allFrames();
    EXPECT_EQ(all.rows(), 2);
    EXPECT_EQ(all.cols(), 100);
    // Row 1 is channel 1 and column 7 is frame 7, so the value is 7 * 10 + 1 = 71. With the
    // indices swapped, the same call would mean frame 1 of channel 7, which does not exist.
    EXPECT_EQ(all(1, 7), 71.0f);
    all(0, 3) = -1.0f;
    buf->samps(1)(99) = -2.0f;
  }
  EXPECT_EQ(buf->sample(3, 0), -1.0f);
  EXPECT_EQ(buf->sample(99, 1), -2.0f);
  EXPECT_EQ(buf->refreshCount(), 1) << "ending an Access refreshes the buffer once";
}

TEST(BufferAdaptor, StreamsAsItsName) {
  auto buf = stereo("drums");
  std::ostringstream os;
  // The pointer itself is streamed, and the text must be the buffer's name rather than an address.
  os << static_cast<const BufferAdaptor*>(buf.get());
  EXPECT_EQ(os.str(), "drums");
}

TEST(BufferAdaptor, ReadAccessReleasesOnlyWhatItAcquired) {
  RecordingAdaptor buf("b", 4, 1);
  // The buffer is taken directly instead of through a guard, so nothing in this test releases it
  // until the explicit call below.
  ASSERT_TRUE(buf.acquire()); // another holder
  {
    BufferAdaptor::ReadAccess access(&buf);
    EXPECT_FALSE(access.acquired());
  }
  EXPECT_EQ(buf.log, "") << "a failed ReadAccess must not release another holder's access";
  EXPECT_TRUE(buf.isHeld());
  // The qualified call skips the recording override. The log therefore stays empty, and the single
  // "release;" checked at the end can come only from the last guard.
  buf.MemoryBufferAdaptor::release();

  {
    // A null adaptor is allowed: the guard reports that it acquired nothing and goes out of scope
    // without touching a buffer.
    BufferAdaptor::ReadAccess access(nullptr);
    EXPECT_FALSE(access.acquired());
  }
  {
    BufferAdaptor::ReadAccess access(&buf);
    EXPECT_TRUE(access.acquired());
  }
  EXPECT_EQ(buf.log, "release;");
  EXPECT_FALSE(buf.isHeld());
}

TEST(BufferAdaptor, AccessRefreshesBeforeReleasingEvenWhenNotAcquired) {
  RecordingAdaptor buf("b", 4, 1);
  { BufferAdaptor::Access access(&buf); }
  EXPECT_EQ(buf.log, "refresh;release;");

  // The first half left its calls in the log, so it is emptied before the failing case is
  // recorded.
  buf.log.clear();
  ASSERT_TRUE(buf.acquire());
  { BufferAdaptor::Access access(&buf); }
  EXPECT_EQ(buf.log, "refresh;") << "a failed Access refreshes but does not release";
  buf.MemoryBufferAdaptor::release();
}

TEST(BufferRangeCheck, ResolvesNegativeCountsToTheEnd) {
  auto buf = stereo();
  // Both counts are passed by reference and are in-out values: -1 asks for everything from the
  // start position, and the check writes the resolved number back.
  Index frames = -1, chans = -1;
  Result r = bufferRangeCheck(buf.get(), 0, frames, 0, chans);
  EXPECT_EQ(r.status(), Result::kOk) << r.message();
  EXPECT_EQ(frames, 100);
  EXPECT_EQ(chans, 2);

  // The first call overwrote both counts with 100 and 2, so they are set to -1 again. From frame
  // 30 there are 100 - 30 = 70 frames left, and from channel 1 there is 2 - 1 = 1 channel.
  frames = -1;
  chans = -1;
  EXPECT_TRUE(bufferRangeCheck(buf.get(), 30, frames, 1, chans).ok());
  EXPECT_EQ(frames, 70);
  EXPECT_EQ(chans, 1);
  EXPECT_FALSE(buf->isHeld()) << "the check must release its access";
}

TEST(BufferRangeCheck, ReportsEachFailureWithItsText) {
  auto buf = stereo();
  struct Case {
    Index startFrame, frames, startChan, chans;
    const char* message;
  };
  // Each row breaks one rule and keeps the other values valid, so the text names the rule that
  // failed. A start equal to the length is already out of range, and a count of 0 is an error,
  // unlike a negative one.
  const Case cases[] = {
      {-1, 10, 0, 1, "Input buffer src invalid start frame -1"},
      {100, 10, 0, 1, "Input buffer src invalid start frame 100"},
      {0, 10, 3, 1, "Input buffer src invalid start channel 3"},
      {0, 10, -2, 1, "Input buffer src invalid start channel -2"},
      {0, 0, 0, 1, "Input buffer src: not enough frames"},
      {0, 101, 0, 1, "Input buffer src: not enough frames"},
      // A region running past the end fails: 50 + 80 frames do not fit in 100.
      {50, 80, 0, 1, "Input buffer src: not enough frames"},
      {0, 10, 0, 0, "Input buffer src: not enough channels"},
      {0, 10, 1, 2, "Input buffer src: not enough channels"},
  };
  for (const Case& c : cases) {
    // Copies are needed because the table is const and the check takes the counts by reference.
    Index frames = c.frames, chans = c.chans;
    Result r = bufferRangeCheck(buf.get(), c.startFrame, frames, c.startChan, chans);
    EXPECT_EQ(r.status(), Result::kError) << c.message;
    EXPECT_EQ(r.message(), c.message);
  }
  // The boundary case: 50 + 50 is exactly 100 frames, and channel 1 plus one channel is exactly 2.
  Index frames = 50, chans = 1;
  EXPECT_TRUE(bufferRangeCheck(buf.get(), 50, frames, 1, chans).ok()) << "the last 50 frames fit";
  EXPECT_FALSE(buf->isHeld());
}

TEST(BufferRangeCheck, ReportsMissingUnavailableAndEmptyBuffers) {
  Index frames = -1, chans = -1;
  EXPECT_EQ(bufferRangeCheck(nullptr, 0, frames, 0, chans).message(), "Input buffer not set");

  auto buf = stereo();
  // With the buffer held here, the check cannot get its own access and reports the same text as
  // for a buffer that does not exist.
  ASSERT_TRUE(buf->acquire());
  Result busy = bufferRangeCheck(buf.get(), 0, frames, 0, chans);
  EXPECT_EQ(busy.status(), Result::kError);
  EXPECT_EQ(busy.message(), "Input buffer src not found.");
  EXPECT_TRUE(buf->isHeld()) << "a failed check must leave the other holder's access alone";
  buf->release();

  buf->setExists(false);
  EXPECT_EQ(bufferRangeCheck(buf.get(), 0, frames, 0, chans).message(),
            "Input buffer src not found.");

  // This buffer exists and can be acquired but has no frames, so it gets past the "not found"
  // stage and fails on validity instead.
  auto empty = MemoryBufferAdaptor::create("nil", 0, 1);
  Result r = bufferRangeCheck(empty.get(), 0, frames, 0, chans);
  EXPECT_EQ(r.status(), Result::kError);
  EXPECT_EQ(r.message(), "Input buffer nil invalid (possibly zero-size?)");
  EXPECT_FALSE(empty->isHeld());
}

TEST(MemoryBufferAdaptor, AccessIsExclusiveAndNonBlocking) {
  auto buf = stereo();
  EXPECT_TRUE(buf->acquire());
  EXPECT_FALSE(buf->acquire()) << "a second acquire must fail at once";
  buf->release();
  EXPECT_TRUE(buf->acquire());
  buf->release();
}

TEST(MemoryBufferAdaptor, ReportsSizesOnlyWhileHeldAndExisting) {
  auto buf = stereo();
  // Without a hold the size queries answer 0 instead of failing, so a caller that forgets to
  // acquire sees an empty buffer.
  EXPECT_FALSE(buf->valid());
  EXPECT_EQ(buf->numFrames(), 0);
  EXPECT_EQ(buf->numChans(), 0);
  EXPECT_EQ(buf->sampleRate(), 0.0);
  EXPECT_EQ(buf->samps(0, -1, 0).size(), 0) << "views while not held are empty";
  {
    BufferAdaptor::ReadAccess access(buf.get());
    EXPECT_TRUE(buf->valid());
    EXPECT_TRUE(buf->exists());
    EXPECT_EQ(buf->numFrames(), 100);
    EXPECT_EQ(buf->numChans(), 2);
    EXPECT_EQ(buf->sampleRate(), 48000.0);
  }
  // Existence is switched off between two guards. Acquiring still works afterwards, so a
  // successful acquire alone does not mean there is data; valid() has to be asked as well.
  buf->setExists(false);
  BufferAdaptor::ReadAccess access(buf.get());
  EXPECT_TRUE(access.acquired()) << "a missing buffer can still be acquired";
  EXPECT_FALSE(buf->exists());
  EXPECT_FALSE(buf->valid());
  EXPECT_EQ(buf->numFrames(), 0);
}

TEST(MemoryBufferAdaptor, ResizeKeepsWhatFitsAndReportsFailures) {
  auto buf = stereo();
  {
    BufferAdaptor::Access access(buf.get());
    // When frames and channels already match, resize succeeds without changing anything, so the
    // new rate of 22050 is ignored.
    EXPECT_TRUE(buf->resize(100, 2, 22050.0).ok());
    EXPECT_EQ(buf->sampleRate(), 48000.0) << "same size: the rate is not looked at";

    EXPECT_TRUE(buf->resize(3, 3, 44100.0).ok());
    EXPECT_EQ(buf->numFrames(), 3);
    EXPECT_EQ(buf->numChans(), 3);
    EXPECT_EQ(buf->sampleRate(), 44100.0);
    // Channel 1, frame 2 held 2 * 10 + 1 = 21 before the resize. It must still be found there
    // although going from 2 to 3 channels moves its place in the interleaved storage.
    EXPECT_EQ(buf->allFrames()(1, 2), 21.0f);
    EXPECT_EQ(buf->allFrames()(2, 2), 0.0f) << "new channels start silent";

    // A negative size is refused and leaves the buffer as it was, so the frame count is still 3
    // afterwards.
    Result bad = buf->resize(-1, 2, 44100.0);
    EXPECT_EQ(bad.status(), Result::kError);
    EXPECT_EQ(bad.message(), "Could not resize src");
    EXPECT_EQ(buf->numFrames(), 3);
  }
  buf->setExists(false);
  BufferAdaptor::Access access(buf.get());
  EXPECT_EQ(buf->resize(10, 1, 44100.0).message(), "Resize on null buffer");
}

TEST(MemoryBufferAdaptor, ZeroSizedBufferBecomesValidWhenResized) {
  auto out = MemoryBufferAdaptor::create("out");
  BufferAdaptor::Access access(out.get());
  EXPECT_FALSE(out->valid());
  EXPECT_TRUE(out->resize(2, 1, 44100.0).ok());
  EXPECT_TRUE(out->valid());
  EXPECT_EQ(out->numFrames(), 2);
  out->samps(0)(1) = 5.0f;
  EXPECT_EQ(out->channel(0), (std::vector<float>{0.0f, 5.0f}));
}

// Several threads contend for one buffer: at most one holds it at any time, nobody waits,
// and every successful holder's writes are seen by the next one.
TEST(MemoryBufferAdaptorStress, AcquireIsExclusiveAcrossThreads) {
  // A single sample serves as a shared counter. It can reach at most 4 * 20000 = 80000, which a
  // float still counts exactly in steps of 1.
  auto buf = MemoryBufferAdaptor::create("shared", 1, 1);
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<long> acquired{0};
  constexpr int kThreads = 4;
  constexpr int kIterations = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kIterations; ++i) {
        BufferAdaptor::Access access(buf.get());
        // Leaving the iteration here still destroys the guard, so a failed attempt refreshes the
        // buffer too.
        if (!access.acquired()) continue;
        // fetch_add returns the earlier value, so anything but 0 means another thread is between
        // this line and the decrement below. That decrement comes before the guard releases the
        // buffer, or the next holder could be counted as an overlap.
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        buf->samps(0)(0) += 1.0f; // plain write, ordered only by the access flag
        acquired.fetch_add(1);
        inside.fetch_sub(1);
      }
    });
  }
  // The threads capture the locals by reference, so they must be joined before the totals are read
  // and before the function returns.
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(overlaps.load(), 0) << "two holders at once";
  EXPECT_GT(acquired.load(), 0);
  EXPECT_EQ(buf->sample(0, 0), static_cast<float>(acquired.load()))
      << "every holder's write must be seen by the next holder";
  // Each iteration builds one guard and each guard refreshes once, acquired or not, which makes
  // exactly 80000 refreshes.
  EXPECT_EQ(buf->refreshCount(), long{kThreads} * kIterations);
}
