// The stand-in host's buffer~ objects, their named registry and buffer references.
#include "HostTestSupport.hpp"

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace vesk::test {
namespace {

// Sends a message written as text. The first atom is the selector and the rest are its arguments:
// "sizeinsamps 6 1" parses into three atoms, of which two are passed on. The text must hold at
// least a selector and at most 8 atoms.
t_max_err sendBuffer(t_buffer_obj* b, const char* message) {
  t_atom atoms[8];
  const long n = maxhost_parse(message, atoms, 8);
  return object_method_typed(b, atom_getsym(atoms), n - 1, atoms + 1, nullptr);
}

std::vector<float> contents(t_buffer_obj* b) {
  std::vector<float> samples(
      static_cast<size_t>(buffer_getframecount(b) * buffer_getchannelcount(b)));
  // Cut to the number of samples really read, so a short read shows as a different length and not
  // as trailing zeros.
  samples.resize(static_cast<size_t>(maxhost_buffer_read(b, samples.data(), samples.size())));
  return samples;
}

// TearDown frees only the objects put into mObjects; buffers and references are freed by the tests
// themselves.
class MaxHostBuffer : public ::testing::Test {
protected:
  void SetUp() override { loadToy(); }
  void TearDown() override {
    for (t_object* x : mObjects)
      object_free(x);
  }
  std::vector<t_object*> mObjects;
};

TEST_F(MaxHostBuffer, NamedBuffersAreCreatedFoundReplacedAndFreed) {
  const float samples[] = {1, 2, 3, 4, 5, 6, 7, 8};
  t_buffer_obj* b = maxhost_buffer_new("reg.a", 4, 2, 44100.0, samples);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(maxhost_buffer_find("reg.a"), b);
  EXPECT_STREQ(maxhost_buffer_name(b), "reg.a");
  // gensym returns the same pointer for the same text, so comparing the symbols as pointers is
  // enough.
  EXPECT_EQ(object_method(b, gensym("getname")), gensym("reg.a"));
  EXPECT_EQ(buffer_getframecount(b), 4);
  EXPECT_EQ(buffer_getchannelcount(b), 2);
  EXPECT_EQ(buffer_getsamplerate(b), 44100.0);
  EXPECT_EQ(contents(b), std::vector<float>(samples, samples + 8));

  t_buffer_obj* replacement = maxhost_buffer_new("reg.a", 3, 1, 48000.0, nullptr);
  ASSERT_NE(replacement, nullptr);
  EXPECT_EQ(maxhost_buffer_find("reg.a"), replacement);
  // Null samples give a buffer filled with zeros.
  EXPECT_EQ(contents(replacement), std::vector<float>(3, 0.0f));
  EXPECT_EQ(buffer_getframecount(b), 0) << "the replaced buffer is gone";

  object_free(replacement);
  EXPECT_EQ(maxhost_buffer_find("reg.a"), nullptr);
  EXPECT_EQ(maxhost_buffer_find("never.made"), nullptr);

  // Negative frames, no channels, and a zero or NaN rate each give null, and none of them may
  // leave the name registered. Zero frames, in contrast, are allowed, as the empty buffer in the
  // lock test shows.
  EXPECT_EQ(maxhost_buffer_new("reg.bad", -1, 1, 44100.0, nullptr), nullptr);
  EXPECT_EQ(maxhost_buffer_new("reg.bad", 10, 0, 44100.0, nullptr), nullptr);
  EXPECT_EQ(maxhost_buffer_new("reg.bad", 10, 1, 0.0, nullptr), nullptr);
  EXPECT_EQ(maxhost_buffer_new("reg.bad", 10, 1, std::nan(""), nullptr), nullptr);
  EXPECT_EQ(maxhost_buffer_find("reg.bad"), nullptr);
}

TEST_F(MaxHostBuffer, ReferencesFollowTheName) {
  // Made before any buffer of that name: the reference holds on to the name and finds whichever
  // buffer carries it when asked.
  t_buffer_ref* ref = buffer_ref_new(nullptr, gensym("ref.a"));
  EXPECT_EQ(maxhost_buffer_ref_count("ref.a"), 1);
  EXPECT_FALSE(buffer_ref_exists(ref));
  EXPECT_EQ(buffer_ref_getobject(ref), nullptr);

  t_buffer_obj* first = maxhost_buffer_new("ref.a", 2, 1, 44100.0, nullptr);
  EXPECT_TRUE(buffer_ref_exists(ref));
  EXPECT_EQ(buffer_ref_getobject(ref), first);
  t_buffer_obj* second = maxhost_buffer_new("ref.a", 2, 1, 44100.0, nullptr);
  EXPECT_EQ(buffer_ref_getobject(ref), second);
  // Freeing the buffer must leave the reference usable; it reports that nothing exists and does
  // not return the old pointer.
  object_free(second);
  EXPECT_FALSE(buffer_ref_exists(ref));

  object_free(ref);
  EXPECT_EQ(maxhost_buffer_ref_count("ref.a"), 0);
}

TEST_F(MaxHostBuffer, APluginReadsTheBufferItsReferenceNames) {
  t_object* x = maxhost_new_text(kToyClass, "1 @mode 2 @buffer ref.toy");
  ASSERT_NE(x, nullptr);
  mObjects.push_back(x);
  // A block of 4 samples matches the 4 frames of the buffer made below, so one block should play
  // the whole buffer.
  t_object* chain = maxhost_dsp_start(x, 44100.0, 4, nullptr, 0);
  std::vector<double> in(4, 0.0), out(4);
  const double* ins[] = {in.data()};
  double* outs[] = {out.data()};

  maxhost_dsp_perform(chain, 1, ins, outs);
  EXPECT_EQ(out, std::vector<double>(4, 0.0)) << "no buffer yet";
  const float samples[] = {0.25f, 0.5f, 0.75f, 1.0f};
  t_buffer_obj* b = maxhost_buffer_new("ref.toy", 4, 1, 44100.0, samples);
  // The chain is not restarted: the buffer made after the start has to be found during the next
  // block.
  maxhost_dsp_perform(chain, 1, ins, outs);
  EXPECT_EQ(out, (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
  EXPECT_EQ(maxhost_buffer_lock_count(b), 0) << "the plug-in unlocked what it locked";
  maxhost_dsp_stop(chain);
  object_free(b);

  object_free(x);
  // The object is already freed, so it must leave the list or TearDown would free it a second
  // time.
  mObjects.clear();
  EXPECT_EQ(maxhost_buffer_ref_count("ref.toy"), 0) << "freeing the object freed its reference";
}

TEST_F(MaxHostBuffer, LocksAreCountedAndEmptyBuffersLockNothing) {
  t_buffer_obj* b = maxhost_buffer_new("lock.a", 3, 1, 44100.0, nullptr);
  float* p = buffer_locksamples(b);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(buffer_locksamples(b), p) << "holders share the storage";
  EXPECT_EQ(maxhost_buffer_lock_count(b), 2);
  // Two unlocks match the two locks above; the third one must not push the count below zero.
  buffer_unlocksamples(b);
  buffer_unlocksamples(b);
  buffer_unlocksamples(b); // unbalanced: ignored
  EXPECT_EQ(maxhost_buffer_lock_count(b), 0);
  EXPECT_NE(buffer_locksamples(b), nullptr) << "an extra unlock must not leave a debt";
  buffer_unlocksamples(b);

  t_buffer_obj* empty = maxhost_buffer_new("lock.empty", 0, 1, 44100.0, nullptr);
  // An empty buffer returns null and counts no lock, so a caller that gets null has nothing to
  // unlock.
  EXPECT_EQ(buffer_locksamples(empty), nullptr);
  EXPECT_EQ(maxhost_buffer_lock_count(empty), 0);
  EXPECT_EQ(buffer_locksamples(nullptr), nullptr);
  EXPECT_EQ(buffer_getframecount(nullptr), 0);
  object_free(empty);
  object_free(b);
}

TEST_F(MaxHostBuffer, FreeingALockedBufferKeepsItsStorageForTheHolder) {
  const float samples[] = {1, 2, 3};
  t_buffer_obj* b = maxhost_buffer_new("lock.free", 3, 1, 44100.0, samples);
  float* p = buffer_locksamples(b);
  ASSERT_NE(p, nullptr);
  object_free(b);
  EXPECT_EQ(maxhost_buffer_find("lock.free"), nullptr);
  EXPECT_EQ(buffer_locksamples(b), nullptr) << "a freed buffer takes no new holders";
  EXPECT_EQ(p[2], 3.0f) << "the holder's storage stays until it unlocks";
  // Writing after the free shows that the storage is still there for the holder and not merely
  // readable by chance.
  p[0] = 9.0f;
  buffer_unlocksamples(b);
  EXPECT_EQ(maxhost_buffer_lock_count(b), 0);
}

TEST_F(MaxHostBuffer, SizeInSampsReallocatesOnTheMainThreadOnly) {
  const float samples[] = {1, 10, 2, 20, 3, 30, 4, 40};
  t_buffer_obj* b = maxhost_buffer_new("size.a", 4, 2, 44100.0, samples);

  // The overlap is kept by frame and channel, not by position in memory: going from 2 channels to
  // 1 keeps 1, 2, 3, 4 from channel 0 and drops 10, 20, 30, 40. The two added frames are zero.
  ASSERT_EQ(sendBuffer(b, "sizeinsamps 6 1"), MAX_ERR_NONE);
  EXPECT_EQ(buffer_getframecount(b), 6);
  EXPECT_EQ(buffer_getchannelcount(b), 1);
  EXPECT_EQ(contents(b), (std::vector<float>{1, 2, 3, 4, 0, 0})) << "overlap kept, rest zero";
  ASSERT_EQ(sendBuffer(b, "sizeinsamps 2"), MAX_ERR_NONE) << "channels default to the current";
  EXPECT_EQ(contents(b), (std::vector<float>{1, 2}));

  struct Refused {
    const char* message;
    const char* why;
  };
  // These run against the buffer of 2 frames, 1 channel and 44100 Hz left by the resizes above;
  // the checks after the loop make sure that no refused message changed it.
  const Refused refused[] = {{"sizeinsamps", "no size"},
                             {"sizeinsamps -1 1", "negative frames"},
                             {"sizeinsamps 4 0", "no channels"},
                             {"sizeinsamps 4 5000", "too many channels"},
                             {"sizeinsamps 4000000000 4", "absurd size"},
                             {"sr 0", "zero rate"},
                             {"sr -5", "negative rate"},
                             {"sr", "no rate"},
                             {"frobnicate", "unknown message"}};
  for (const Refused& r : refused)
    EXPECT_EQ(sendBuffer(b, r.message), MAX_ERR_GENERIC) << r.why;
  // The NaN is put into an atom directly instead of going through the text parser.
  t_atom nan;
  atom_setfloat(&nan, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(object_method_typed(b, gensym("sr"), 1, &nan, nullptr), MAX_ERR_GENERIC);
  EXPECT_EQ(buffer_getframecount(b), 2);
  EXPECT_EQ(buffer_getsamplerate(b), 44100.0);

  ASSERT_NE(buffer_locksamples(b), nullptr);
  // Moving the storage would leave the holder with a stale pointer, so the size must stay while a
  // lock is out.
  EXPECT_EQ(sendBuffer(b, "sizeinsamps 8 2"), MAX_ERR_GENERIC) << "refused while locked";
  EXPECT_EQ(buffer_getframecount(b), 2);
  buffer_unlocksamples(b);

  // Starts as success, so the check passes only if the thread stored an error. Joining before the
  // read keeps the plain variable free of a data race.
  t_max_err offMain = MAX_ERR_NONE;
  std::thread([&] { offMain = sendBuffer(b, "sizeinsamps 8 2"); }).join();
  EXPECT_EQ(offMain, MAX_ERR_GENERIC) << "refused off the main thread";
  // The same refusal is expected when this thread is merely declared not to be the main one, which
  // shows that the override decides.
  maxhost_set_main_thread_override(0);
  EXPECT_EQ(sendBuffer(b, "sizeinsamps 8 2"), MAX_ERR_GENERIC);
  maxhost_set_main_thread_override(-1);
  EXPECT_EQ(buffer_getframecount(b), 2);

  EXPECT_EQ(sendBuffer(b, "sr 22050"), MAX_ERR_NONE);
  EXPECT_EQ(buffer_getsamplerate(b), 22050.0);
  // offMain still holds the error from the resize above, so only a fresh success can satisfy the
  // check.
  std::thread([&] { offMain = sendBuffer(b, "sr 32000"); }).join();
  EXPECT_EQ(offMain, MAX_ERR_NONE) << "the rate may change on any thread";
  object_free(b);
}

TEST_F(MaxHostBuffer, DirtyMarksAreCounted) {
  t_buffer_obj* b = maxhost_buffer_new("dirty.a", 2, 1, 44100.0, nullptr);
  EXPECT_EQ(maxhost_buffer_dirty_count(b), 0);
  // The function, the typed message and the untyped method are three ways to set the mark, and
  // each must count once, making 3.
  buffer_setdirty(b);
  sendBuffer(b, "dirty");
  object_method(b, gensym("dirty"));
  EXPECT_EQ(maxhost_buffer_dirty_count(b), 3);
  maxhost_buffer_clear_dirty(b);
  EXPECT_EQ(maxhost_buffer_dirty_count(b), 0);
  object_free(b);
}

TEST_F(MaxHostBuffer, NotificationsReachOwnersOfReferencesToTheName) {
  t_object* owner = maxhost_new_text(kToyClass, "@buffer note.a");
  t_object* other = maxhost_new_text(kToyClass, "@buffer note.b");
  // Handed to the fixture, so both objects and their references are freed even if a check fails.
  mObjects = {owner, other};
  t_buffer_obj* b = maxhost_buffer_new("note.a", 2, 1, 44100.0, nullptr);
  const long before = maxhost_buffer_ref_notify_count("note.a");
  // The return value is the number of owners reached. The object that refers to note.b must not be
  // among them.
  EXPECT_EQ(maxhost_buffer_notify(b, "buffer_modified"), 1) << "only the owner of note.a";
  EXPECT_EQ(maxhost_buffer_ref_notify_count("note.a"), before + 1)
      << "the owner handed the notification on to its reference";
  EXPECT_EQ(maxhost_buffer_ref_notify_count("note.b"), 0);
  object_free(b);
}

std::atomic<long> gStressTicks{0};
// The argument is the clock's owner, which is null here, so the count has to live in a global. It
// is atomic like the other counters of this test.
void stressTick(void*) {
  gStressTicks.fetch_add(1);
}

// One thread plays the audio thread, locking and reading a buffer through a reference,
// scheduling a clock and now and then writing to the console, while the main thread
// re-allocates, replaces and frees the buffer under it, fires clocks and reads the console.
// Run under ThreadSanitizer and AddressSanitizer this shows nothing is touched unguarded.
TEST(MaxHostBufferStress, AudioThreadReadsWhileTheMainThreadReallocates) {
  maxhost_buffer_new("stress.a", 64, 2, 44100.0, nullptr);
  t_buffer_ref* ref = buffer_ref_new(nullptr, gensym("stress.a"));
  t_clock* clock = clock_new(nullptr, asMethod(&stressTick));
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  // The thread uses the locals above by reference, so it must be joined before any of them is
  // freed or goes out of scope.
  std::thread audio([&] {
    double sum = 0.0;
    for (long round = 0; !stop.load(); ++round) {
      // With no delay the clock is due at once, and the main thread runs it at its next
      // maxhost_clock_fire.
      clock_delay(clock, 0);
      if (round % 64 == 0) object_warn(nullptr, "round %ld", round);
      // Looked up in every round, since the main thread replaces the buffer. The result is null
      // while the name has no buffer, and locking null returns null, so such a round skips the
      // samples.
      t_buffer_obj* b = buffer_ref_getobject(ref);
      if (float* samples = buffer_locksamples(b)) {
        // The size is read only after the lock is taken, because sizeinsamps is refused while a
        // lock is held; read earlier, it might not match the storage.
        const t_atom_long n = buffer_getframecount(b) * buffer_getchannelcount(b);
        for (t_atom_long i = 0; i < n; ++i)
          sum += samples[i];
        for (t_atom_long i = 0; i < n; ++i)
          samples[i] = 1.0f;
        buffer_unlocksamples(b);
        reads.fetch_add(1);
      }
      // Outside the lock on purpose of the loop's shape: it also runs in rounds where no samples
      // could be locked.
      buffer_setdirty(b);
    }
    // Using the sum gives the reads above a visible effect, so they cannot be dropped as dead
    // code.
    EXPECT_TRUE(std::isfinite(sum));
  });
  for (int i = 0; i < 3000; ++i) {
    // Found afresh in each step, because two of the four cases below put another buffer under the
    // name.
    t_buffer_obj* b = maxhost_buffer_find("stress.a");
    switch (i % 4) {
    case 0:
      // The size alternates: step 0 asks for 16 frames of 4 channels, step 4 for 128 of 1. The
      // result is ignored, since the host refuses whenever the audio thread holds the lock.
      sendBuffer(b, i % 8 ? "sizeinsamps 128 1" : "sizeinsamps 16 4");
      break;
    case 1:
      sendBuffer(b, "sr 48000");
      break;
    case 2:
      // Replaces the buffer, possibly while it is locked, with changing sizes: step 2 gives 34
      // frames of 3 channels, step 6 gives 38 of 1.
      maxhost_buffer_new("stress.a", 32 + i % 64, 1 + i % 3, 44100.0, nullptr);
      break;
    default:
      // Between the free and the new buffer the name leads nowhere, which lets the audio thread
      // meet a missing buffer.
      object_free(b);
      maxhost_buffer_new("stress.a", 8, 2, 44100.0, nullptr);
      break;
    }
    object_post(nullptr, "step %d", i);
    maxhost_clock_fire();
    t_maxhost_console_entry e{};
    // Reads one entry while the audio thread may be adding others. Its content is not checked, as
    // it need not be the line just posted.
    maxhost_console_entry(maxhost_console_count() - 1, &e);
  }
  // Keep going until the audio side has read a few times, so that the test cannot pass idly.
  while (reads.load() < 10)
    std::this_thread::yield();
  // The thread has to be stopped and joined before the lock count is checked, or it could still
  // hold a lock.
  stop.store(true);
  audio.join();
  EXPECT_EQ(maxhost_buffer_lock_count(maxhost_buffer_find("stress.a")), 0);
  object_free(maxhost_buffer_find("stress.a"));
  object_free(ref);
  // Runs a tick that the audio thread scheduled but the loop above did not fire. This has to come
  // before the clock is freed, and it ensures that at least one tick has been counted.
  maxhost_clock_fire();
  freeobject(clock);
  EXPECT_GT(gStressTicks.load(), 0);
  // Removes the thousands of lines posted here, so that they do not reach later tests in the same
  // program.
  maxhost_console_clear();
}

} // namespace
} // namespace vesk::test
