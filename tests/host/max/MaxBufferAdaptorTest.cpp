// MaxBufferAdaptor over the stand-in's buffer~ objects: access, views, resizing on and off the
// main thread, notifications and destruction while held.
#include "host/max/MaxBufferAdaptor.hpp"

#include "BindingTestSupport.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace vesk::test {
namespace {

using client::Result;
using max::MaxBufferAdaptor;

// Adaptors are locals of each test body, so they are destroyed before TearDown frees the buffers
// they refer to.
class MaxBufferAdaptorTest : public BindingTest {
protected:
  // The adaptor gets only a name and no owner object; the buffer need not exist yet.
  std::unique_ptr<MaxBufferAdaptor> adaptor(const char* name) {
    return std::make_unique<MaxBufferAdaptor>(nullptr, gensym(name));
  }
  // A 100-frame stereo buffer at 44100 Hz whose sample (f, c) is f + c / 10.
  t_buffer_obj* stereo(const char* name) {
    // Interleaved by frame: frame 7 of channel 1 lies at index 7 * 2 + 1 = 15 and holds 7.1. Every
    // sample tells its own frame and channel, so a view with a wrong offset or stride shows up.
    std::vector<float> samples(200);
    for (int f = 0; f < 100; ++f)
      for (int c = 0; c < 2; ++c)
        samples[static_cast<size_t>(f * 2 + c)] = static_cast<float>(f + c / 10.0);
    return buffer(name, 100, 2, 44100.0, samples);
  }
};

TEST_F(MaxBufferAdaptorTest, AccessIsExclusiveAndNeverWaits) {
  stereo("mba.access");
  auto a = adaptor("mba.access");
  ASSERT_TRUE(a->acquire());
  EXPECT_FALSE(a->acquire()) << "a second acquire must fail at once while the first holds";
  // Starts as true so that the check fails unless the thread really stored a refusal. The join
  // makes the plain bool safe to read.
  bool fromOtherThread = true;
  std::thread([&] { fromOtherThread = a->acquire(); }).join();
  EXPECT_FALSE(fromOtherThread);
  a->release();
  EXPECT_TRUE(a->acquire()) << "access is free again after release";
  a->release();
}

TEST_F(MaxBufferAdaptorTest, ViewsReadTheLockedInterleavedSamples) {
  t_buffer_obj* b = stereo("mba.views");
  auto a = adaptor("mba.views");
  EXPECT_TRUE(a->exists());
  // A buffer can exist while the adaptor is not valid: exists answers without access, but valid
  // and the sizes need the lock that acquire takes.
  EXPECT_FALSE(a->valid()) << "not valid before access is acquired";
  EXPECT_EQ(a->numFrames(), 0);
  ASSERT_TRUE(a->acquire());
  EXPECT_EQ(maxhost_buffer_lock_count(b), 1);
  EXPECT_TRUE(a->valid());
  EXPECT_EQ(a->numFrames(), 100);
  EXPECT_EQ(a->numChans(), 2);
  EXPECT_EQ(a->sampleRate(), 44100.0);
  EXPECT_EQ(a->asString(), "mba.views");
  auto right = a->samps(1);
  ASSERT_EQ(right.size(), 100);
  EXPECT_FLOAT_EQ(right(7), 7.1f);
  // The arguments are offset, count and channel: five frames from frame 10 of channel 0, so
  // part(0) is 10.0.
  auto part = a->samps(10, 5, 0);
  ASSERT_EQ(part.size(), 5);
  EXPECT_FLOAT_EQ(part(0), 10.0f);
  auto frames = a->allFrames();
  EXPECT_FLOAT_EQ(frames(1, 99), 99.1f) << "allFrames is indexed (channel, frame)";
  a->release();
  EXPECT_EQ(maxhost_buffer_lock_count(b), 0);
  EXPECT_FALSE(a->valid());
}

TEST_F(MaxBufferAdaptorTest, MissingBufferIsNeitherValidNorExisting) {
  auto a = adaptor("mba.nowhere");
  EXPECT_FALSE(a->exists());
  // With no buffer behind it, acquire still succeeds and must still be paired with release; the
  // sizes then read as zero.
  ASSERT_TRUE(a->acquire()) << "access is about the adaptor, not the buffer";
  EXPECT_FALSE(a->valid());
  EXPECT_EQ(a->numFrames(), 0);
  EXPECT_EQ(a->numChans(), 0);
  EXPECT_EQ(a->sampleRate(), 0.0);
  EXPECT_EQ(a->samps(0).size(), 0);
  a->refresh(); // nothing to mark
  a->release();

  // The reference follows the name: a buffer made later is found.
  buffer("mba.nowhere", 4, 1, 1000.0);
  EXPECT_TRUE(a->exists());
  ASSERT_TRUE(a->acquire());
  EXPECT_EQ(a->numFrames(), 4);
  a->release();
}

TEST_F(MaxBufferAdaptorTest, ReleaseUnlocksTheBufferThatWasLocked) {
  t_buffer_obj* first = stereo("mba.replace");
  auto a = adaptor("mba.replace");
  ASSERT_TRUE(a->acquire());
  // From here the name leads to the second buffer while the adaptor still holds a lock on the
  // first. Release therefore has to go by the buffer it locked and not look the name up again.
  t_buffer_obj* second = buffer("mba.replace", 10, 1, 8000.0); // replaces the first
  a->release();
  EXPECT_EQ(maxhost_buffer_lock_count(first), 0)
      << "the replaced buffer must be unlocked, or its storage is never freed";
  EXPECT_EQ(maxhost_buffer_lock_count(second), 0);
  ASSERT_TRUE(a->acquire());
  EXPECT_EQ(a->numFrames(), 10) << "the next access reaches the new buffer";
  a->release();
}

TEST_F(MaxBufferAdaptorTest, ABufferFreedWhileHeldKeepsItsLockedSizeUntilRelease) {
  t_buffer_obj* b = stereo("mba.freed");
  auto a = adaptor("mba.freed");
  ASSERT_TRUE(a->acquire());
  object_free(b); // the host frees it; its storage stays while it is locked
  // The name is gone at once, yet the size and samples below still come from the locked storage:
  // frame 99 of channel 1 reads 99.1.
  EXPECT_FALSE(a->exists());
  EXPECT_EQ(a->numFrames(), 100) << "views keep to the storage that was locked";
  EXPECT_FLOAT_EQ(a->samps(1)(99), 99.1f);
  a->release();
  // Access can be taken again, but the lookup now finds no buffer, so the old size of 100 must not
  // linger.
  ASSERT_TRUE(a->acquire());
  EXPECT_EQ(a->numFrames(), 0);
  a->release();
}

TEST_F(MaxBufferAdaptorTest, RefreshMarksTheBufferChangedAndNotifyReachesTheReference) {
  t_buffer_obj* b = stereo("mba.dirty");
  auto a = adaptor("mba.dirty");
  maxhost_buffer_clear_dirty(b);
  a->refresh();
  EXPECT_EQ(maxhost_buffer_dirty_count(b), 1);
  // The check compares with this reading, so notifications counted earlier for the name do not
  // matter.
  const long before = maxhost_buffer_ref_notify_count("mba.dirty");
  // The call is static and names no adaptor, so the one made above has to be found without being
  // passed in.
  MaxBufferAdaptor::notifyAll(nullptr, gensym("mba.dirty"), gensym("buffer_modified"), b, nullptr);
  EXPECT_EQ(maxhost_buffer_ref_notify_count("mba.dirty"), before + 1);
  EXPECT_EQ(maxhost_buffer_ref_count("mba.dirty"), 1);
  a.reset();
  EXPECT_EQ(maxhost_buffer_ref_count("mba.dirty"), 0) << "destruction frees the reference";
}

// One resize request against a fresh 100-frame stereo buffer at 44100 Hz, with the result and the
// buffer state expected afterwards. The message must match exactly and is empty on success.
struct ResizeCase {
  const char* what;
  bool mainThread;
  long frames, channels;
  double rate;
  Result::Status status;
  const char* message;
  long framesAfter, channelsAfter;
  double rateAfter;
};

TEST_F(MaxBufferAdaptorTest, ResizeOnAndOffTheMainThread) {
  // A request for 200 frames and 3 channels is short on both counts, and the message names the
  // channels because they are checked first. Off the main thread, 50 frames of 1 channel fit into
  // the existing 100 by 2, so only the rate changes, to 8000. When the host refuses 5000 channels
  // the size stays, but the new rate of 22050 is expected all the same.
  const ResizeCase cases[] = {
      {"same size, new rate: rate untouched", true, 100, 2, 22050.0, Result::kOk, "", 100, 2,
       44100.0},
      {"same size off the main thread", false, 100, 2, 22050.0, Result::kOk, "", 100, 2, 44100.0},
      {"off main: channels checked before frames", false, 200, 3, 44100.0, Result::kError,
       "Can't resize buffers outside main thread. Not enough channels in mba.resize: has 2 need 3",
       100, 2, 44100.0},
      {"off main: too few frames", false, 200, 2, 44100.0, Result::kError,
       "Can't resize buffers outside main thread. Not enough frames in mba.resize: has 100 need "
       "200",
       100, 2, 44100.0},
      {"off main: a larger buffer is kept, its rate set", false, 50, 1, 8000.0, Result::kOk, "",
       100, 2, 8000.0},
      {"main thread: re-allocated", true, 300, 1, 22050.0, Result::kOk, "", 300, 1, 22050.0},
      {"main thread: to no frames", true, 0, 1, 22050.0, Result::kOk, "", 0, 1, 22050.0},
      {"main thread: refused by the host", true, 10, 5000, 22050.0, Result::kError,
       "Could not resize mba.resize", 100, 2, 22050.0},
  };
  for (const ResizeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case makes the buffer anew under the same name, so the size and rate left by the
    // previous case do not carry over.
    t_buffer_obj* b = stereo("mba.resize");
    auto a = adaptor("mba.resize");
    ASSERT_TRUE(a->acquire());
    maxhost_buffer_clear_dirty(b);
    // The override makes the host treat this thread as the main one or not, so no second thread is
    // needed. It is put back to -1 right after the call, before the checks.
    maxhost_set_main_thread_override(c.mainThread ? 1 : 0);
    const Result r = a->resize(c.frames, c.channels, c.rate);
    maxhost_set_main_thread_override(-1);
    EXPECT_EQ(r.status(), c.status);
    EXPECT_EQ(r.message(), c.message);
    EXPECT_EQ(buffer_getframecount(b), c.framesAfter);
    EXPECT_EQ(buffer_getchannelcount(b), c.channelsAfter);
    EXPECT_EQ(buffer_getsamplerate(b), c.rateAfter);
    // The case that shrinks to no frames skips these checks, since an empty buffer gives no
    // samples to lock.
    if (c.framesAfter > 0) {
      EXPECT_TRUE(a->valid()) << "the holder keeps working with the buffer's present size";
      EXPECT_EQ(a->numFrames(), c.framesAfter);
    }
    a->release();
    // A lock that resize took and did not give back would still be counted here after release.
    EXPECT_EQ(maxhost_buffer_lock_count(b), 0);
  }
}

TEST_F(MaxBufferAdaptorTest, ResizeOfAMissingBufferFails) {
  auto a = adaptor("mba.absent");
  ASSERT_TRUE(a->acquire());
  const Result r = a->resize(10, 1, 44100.0);
  EXPECT_EQ(r.status(), Result::kError);
  EXPECT_EQ(r.message(), "Resize on null buffer");
  a->release();
}

TEST_F(MaxBufferAdaptorTest, DestructionWaitsForTheHolder) {
  stereo("mba.destroy");
  auto a = adaptor("mba.destroy");
  ASSERT_TRUE(a->acquire());
  std::atomic<bool> destroyed{false};
  // Taken before the thread starts, because reset changes the unique_ptr itself and a must not be
  // read meanwhile. The object stays alive behind raw until release lets the destructor finish.
  MaxBufferAdaptor* raw = a.get();
  std::thread destroyer([&] {
    a.reset();
    destroyed.store(true);
  });
  // Gives the destroyer time to reach the destructor. If the thread starts late the check below
  // still passes, so a slow machine cannot make the test fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(destroyed.load()) << "the adaptor must not go while a holder uses it";
  // The adaptor may be destroyed as soon as this lets go, so raw must not be used afterwards.
  raw->release();
  destroyer.join();
  EXPECT_TRUE(destroyed.load());
}

} // namespace
} // namespace vesk::test
