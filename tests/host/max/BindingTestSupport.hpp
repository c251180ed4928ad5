/*
 * Loads plug-in classes into the test host, checks the attributes they register, and gives tests a
 * fixture that keeps track of what they create. A test typically goes from make to start to
 * perform and then reads the console texts of its object. Whatever make, start and buffer return
 * is remembered in lists, and TearDown stops the chains before it frees the objects and then the
 * buffers. The host's fault count is noted during set-up and must be unchanged after that
 * clean-up.
 */
#pragma once

// Loading the binding's plug-ins and driving their objects as a patch would.
#include "HostTestSupport.hpp"

#include <span>
#include <string>
#include <vector>

namespace vesk::test {

inline constexpr const char* kMeshRoamClass = "vesk.meshroam~";
inline constexpr const char* kProbeClass = "vesk.probe~";

// An attribute as a class should register it.
struct ExpectedAttribute {
  const char* name;
  const char* type;
  const char* label;
  bool readOnly;
};

// The class's attributes, in registration order, are exactly `expected`.
inline void expectAttributes(const char* classname, std::span<const ExpectedAttribute> expected) {
  // A mismatch here returns from this helper before the loop asks for attributes by index; the
  // calling test itself goes on.
  ASSERT_EQ(maxhost_class_attr_count(classname), static_cast<long>(expected.size()));
  for (long i = 0; i < static_cast<long>(expected.size()); ++i) {
    const ExpectedAttribute& e = expected[static_cast<std::size_t>(i)];
    SCOPED_TRACE(e.name);
    // Only the name is looked up by position. The checks below look up by the expected name, so
    // attributes registered in the wrong order fail here alone.
    EXPECT_STREQ(maxhost_class_attr_name(classname, i), e.name);
    EXPECT_STREQ(maxhost_attr_type(classname, e.name), e.type);
    EXPECT_STREQ(maxhost_attr_property(classname, e.name, "label"), e.label);
    EXPECT_EQ(maxhost_attr_readonly(classname, e.name) != 0, e.readOnly);
  }
}

inline void loadPlugin(const char* dir, const char* classname) {
  char error[512] = {};
  ASSERT_EQ(maxhost_load_class(dir, classname, error, sizeof error), MAX_ERR_NONE) << error;
}

// Objects, chains and buffers made by a test, freed at its end; the console is cleared at the
// start.
class BindingTest : public ::testing::Test {
protected:
  void SetUp() override {
    maxhost_set_main_thread();
    maxhost_set_main_thread_override(-1);
    // Work left by an earlier test runs now, before the console is cleared and the faults are
    // counted, so that its messages and faults are not charged to this test.
    while (maxhost_main_pump() > 0) {
    }
    maxhost_console_clear();
    mFaults = maxhost_fault_count();
  }
  void TearDown() override {
    for (t_object* c : mChains)
      maxhost_dsp_stop(c);
    for (t_object* x : mObjects)
      object_free(x);
    for (t_buffer_obj* b : mBuffers)
      object_free(b);
    EXPECT_EQ(maxhost_fault_count(), mFaults)
        << "no exception may escape into the host, and the signal header is set up and freed";
  }

  t_object* make(const char* classname, const char* args) {
    t_object* x = maxhost_new_text(classname, args);
    if (x) mObjects.push_back(x);
    return x;
  }

  t_buffer_obj* buffer(const char* name, long frames, long channels, double rate,
                       const std::vector<float>& samples = {}) {
    // Samples, when given, must hold frames * channels interleaved values, since only the pointer
    // is passed on.
    t_buffer_obj* b = maxhost_buffer_new(name, frames, channels, rate,
                                         samples.empty() ? nullptr : samples.data());
    if (b) mBuffers.push_back(b);
    return b;
  }

  t_object* start(t_object* x, long block, double rate = 44100.0,
                  const std::vector<short>& counts = {}) {
    t_object* chain = maxhost_dsp_start(x, rate, block, counts.empty() ? nullptr : counts.data(),
                                        static_cast<long>(counts.size()));
    if (chain) mChains.push_back(chain);
    return chain;
  }

  // Output of signal outlet 0 over n blocks.
  static std::vector<double> perform(t_object* chain, long blocks) {
    // One value per sample: 3 blocks of 64 samples give 192 values.
    std::vector<double> out(static_cast<size_t>(blocks * maxhost_dsp_blocksize(chain)));
    double* outs[] = {out.data()};
    maxhost_dsp_perform(chain, blocks, nullptr, outs);
    return out;
  }

  // Matches by object pointer, so passing null returns the texts of all objects, as consoleTexts
  // then applies no filter.
  static std::vector<std::string> errors(t_object* x) { return consoleTexts(MAXHOST_ERROR, x); }
  static std::vector<std::string> warnings(t_object* x) { return consoleTexts(MAXHOST_WARN, x); }
  static std::vector<std::string> posts(t_object* x) { return consoleTexts(MAXHOST_POST, x); }

  std::vector<t_object*> mObjects;
  std::vector<t_object*> mChains;
  std::vector<t_buffer_obj*> mBuffers;
  long mFaults = 0;
};

} // namespace vesk::test
