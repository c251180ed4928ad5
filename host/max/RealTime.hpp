#pragma once

// The signal side of a host object: the "dsp64" and "assist" methods, the read-only "latency"
// attribute, and the per-block call of the client's process<double> on the audio thread,
// behind the processing guard that keeps parameter writers out of a running block.
//
// `Wrapper` (the host object, which derives from this class and starts with the host header)
// provides client(), object(), assist(...) and latency().

#include "client/FaultLatch.hpp"
#include "client/VeskContext.hpp"
#include "core/VeskTensor.hpp"
#include "host/max/ClassRegistration.hpp"
#include "host/max/ProcessingGuard.hpp"

#include "host/max/MaxApi.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <new>
#include <span>
#include <vector>

namespace vesk::max::impl {

using namespace client;

// The host's signal-object header: the first bytes of every object of a wrapped class.
struct MaxObjectHeader {
  t_pxobject mHeader;
};

template <typename Wrapper>
class RealTime {
public:
  RealTime() = default;
  RealTime(const RealTime&) = delete;
  RealTime& operator=(const RealTime&) = delete;
  ~RealTime() {
    if (mControlClock) object_free(mControlClock);
    if (mFaultClock) object_free(mFaultClock);
  }

  static void setup(t_class* c) {
    class_addmethod(c, asMethod(&callAssist), "assist", A_CANT, 0);
    class_dspinit(c);
    class_addmethod(c, asMethod(&callDSP), "dsp64", A_CANT, 0);
    t_object* latency = attribute_new("latency", gensym("long"), ATTR_SET_OPAQUE_USER,
                                      asMethod(&getLatency), nullptr);
    class_addattr(c, latency);
    class_attr_addattr_format(c, "latency", "label", gensym("symbol"), 0, "s",
                              gensym_tr("Latency"));
  }

  ProcessingGuard& processingGuard() { return mGuard; }

  static Wrapper* from(void* x) {
    return static_cast<Wrapper*>(reinterpret_cast<MaxObjectHeader*>(x));
  }

  static void callAssist(t_object* x, void* box, long io, long number, char* text) {
    from(x)->assist(box, io, number, text);
  }

  static void callDSP(t_object* x, t_object* chain, short* count, double sampleRate,
                      long maxVectorSize, long flags) {
    from(x)->dsp(chain, count, sampleRate, maxVectorSize, flags);
  }

  static void callPerform(t_object* x, t_object*, double** ins, long numIns, double** outs,
                          long numOuts, long sampleFrames, long, void*) {
    from(x)->perform(ins, numIns, outs, numOuts, sampleFrames);
  }

  static void callControlOut(t_object* x) { from(x)->doControlOut(); }
  static void callReportFault(t_object* x) { from(x)->reportFault(); }

  static t_max_err getLatency(t_object* x, t_object*, long* ac, t_atom** av) {
    try {
      char alloc;
      if (atom_alloc(ac, av, &alloc) != MAX_ERR_NONE) return MAX_ERR_GENERIC;
      atom_setlong(*av, static_cast<t_atom_long>(from(x)->latency()));
      return MAX_ERR_NONE;
    } catch (...) {
      return MAX_ERR_GENERIC;
    }
  }

  // Signal start, on the main thread: the sample rate, connection flags and views that the
  // blocks use, the client's storage for blocks of the chain's size, then the perform routine.
  void dsp(t_object* chain, short* count, double sampleRate, long maxVectorSize, long) {
    Wrapper& self = static_cast<Wrapper&>(*this);
    try {
      ProcessingGuard::Writer writer(mGuard);
      auto& client = self.client();
      client.sampleRate(sampleRate);
      if constexpr (requires { client.prepare(Index{}); })
        client.prepare(static_cast<Index>(maxVectorSize));
      const auto numIn = static_cast<std::size_t>(std::max<Index>(client.audioChannelsIn(), 0));
      const auto numOut = static_cast<std::size_t>(std::max<Index>(client.audioChannelsOut(), 0));
      const auto numControl =
          static_cast<std::size_t>(std::max<Index>(client.controlChannelsOut(), 0));

      mInputConnected.assign(numIn, 1);
      mOutputConnected.assign(numOut, 1);
      for (std::size_t i = 0; count && i < numIn; ++i)
        mInputConnected[i] = count[i];
      for (std::size_t i = 0; count && i < numOut; ++i)
        mOutputConnected[i] = count[numIn + i];

      mInputViews.assign(numIn, emptyView());
      // Audio outputs come first, then one view of length 1 per control output.
      mOutputViews.assign(numOut + numControl, emptyView());
      mNumAudioOut = numOut;
      if (numControl > 0) {
        if (!mControlClock) mControlClock = clock_new(self.object(), asMethod(&callControlOut));
        mControlTick.store(false, std::memory_order_release);
        mControlValues.assign(numControl, 0.0);
        mControlPending.assign(numControl, 0.0);
        mControlAtoms.assign(numControl, t_atom{});
      }
      if (!mFaultClock) mFaultClock = clock_new(self.object(), asMethod(&callReportFault));
    } catch (const std::exception& e) {
      object_error(self.object(), "%s", e.what());
      return;
    } catch (...) {
      object_error(self.object(), "%s", "Signal setup failed");
      return;
    }
    object_method(chain, gensym("dsp_add64"), self.object(),
                  static_cast<t_perfroutine64>(&callPerform), 0L, static_cast<void*>(nullptr));
  }

  // One audio block. Never waits, allocates or prints: a block that meets a writer, or whose
  // client throws, outputs silence.
  void perform(double** ins, long numIns, double** outs, long numOuts, long frames) {
    const std::size_t hostOuts = outs ? static_cast<std::size_t>(std::max(numOuts, 0L)) : 0;
    if (!mGuard.tryEnterProcessing()) {
      silence(outs, hostOuts, frames);
      return;
    }
    Wrapper& self = static_cast<Wrapper&>(*this);
    try {
      const std::size_t hostIns = ins ? static_cast<std::size_t>(std::max(numIns, 0L)) : 0;
      for (std::size_t i = 0; i < mInputViews.size() && i < hostIns; ++i)
        if (mInputConnected[i] && ins[i]) mInputViews[i] = RealVectorView(ins[i], 0, {frames});
      for (std::size_t i = 0; i < mNumAudioOut; ++i) {
        if (i < hostOuts && outs[i]) {
          set_zero64(outs[i], frames);
          mOutputViews[i] = RealVectorView(outs[i], 0, {frames});
        } else {
          mOutputViews[i] = emptyView();
        }
      }
      for (std::size_t i = 0; i < mControlValues.size(); ++i)
        mOutputViews[mNumAudioOut + i] = RealVectorView(&mControlValues[i], 0, {1});

      using ConstViews = std::span<const RealVectorView>;
      self.client().template process<double>(ConstViews(mInputViews.data(), mInputViews.size()),
                                             ConstViews(mOutputViews.data(), mOutputViews.size()),
                                             mContext);

      // The clock routine reads the pending copy only while the tick is set, and only this
      // thread sets it, so copying while it is clear races with nothing.
      if (mControlClock && !mControlTick.load(std::memory_order_acquire)) {
        std::copy(mControlValues.begin(), mControlValues.end(), mControlPending.begin());
        mControlTick.store(true, std::memory_order_release);
        clock_delay(mControlClock, 0);
      }
    } catch (const std::exception& e) {
      silence(outs, hostOuts, frames);
      noteFault(e.what());
    } catch (...) {
      silence(outs, hostOuts, frames);
      noteFault("unknown exception");
    }
    mGuard.leaveProcessing();
  }

  // Main thread: sends the latest control values as one list.
  void doControlOut() {
    if (!mControlTick.load(std::memory_order_acquire)) return;
    Wrapper& self = static_cast<Wrapper&>(*this);
    const long n = static_cast<long>(mControlPending.size());
    for (long i = 0; i < n; ++i)
      atom_setfloat(&mControlAtoms[static_cast<std::size_t>(i)],
                    mControlPending[static_cast<std::size_t>(i)]);
    if (void* outlet = self.controlOutlet())
      outlet_list(outlet, nullptr, atomCount(n), mControlAtoms.data());
    mControlTick.store(false, std::memory_order_release);
  }

  // Main thread: prints what went wrong in a block.
  void reportFault() {
    const char* fault = mFault.ready();
    if (!fault) return;
    object_error(static_cast<Wrapper&>(*this).object(), "Audio processing failed: %s", fault);
    mFault.release();
  }

  // Views as the last signal start made them (for tests through the object's client).
  const std::vector<short>& inputConnected() const { return mInputConnected; }

private:
  static RealVectorView emptyView() { return RealVectorView(nullptr, 0, {0}); }

  static void silence(double** outs, std::size_t n, long frames) {
    for (std::size_t i = 0; i < n; ++i)
      if (outs[i]) set_zero64(outs[i], frames);
  }

  // Audio thread: keeps the first fault's text until the main thread has printed it.
  void noteFault(const char* what) noexcept {
    if (mFault.note(what) && mFaultClock) clock_delay(mFaultClock, 0);
  }

  std::vector<RealVectorView> mInputViews;
  std::vector<RealVectorView> mOutputViews;
  std::size_t mNumAudioOut = 0;
  std::vector<short> mInputConnected;
  std::vector<short> mOutputConnected; // kept, not consulted
  std::vector<double> mControlValues;
  std::vector<double> mControlPending;
  std::vector<t_atom> mControlAtoms;
  t_clock* mControlClock = nullptr;
  std::atomic<bool> mControlTick{false};
  VeskContext mContext;
  ProcessingGuard mGuard;
  t_clock* mFaultClock = nullptr;
  FaultLatch mFault;
};

} // namespace vesk::max::impl
