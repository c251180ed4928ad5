#pragma once

// The signal side of a Pd object: "dsp" prepares the client for the block size and sample
// rate and adds the perform routine, which runs the client's process<double> into a block of
// doubles and hands Pd its floats. A fault in a block silences it and is printed from a clock,
// not from the block; later faults wait until that one is out.
//
//   impl::PdSignal<Client> mSignal{console};  // with the object's PdConsole
//   void dsp(t_signal** sp) { mSignal.dsp(client(), sp); }

#include "client/ConsoleReport.hpp"
#include "client/FaultLatch.hpp"
#include "client/VeskContext.hpp"
#include "core/VeskTensor.hpp"
#include "host/pd/PdConsole.hpp"

#include "m_pd.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <span>
#include <vector>

namespace vesk::pd::impl {

using namespace client;

template <typename Client>
class PdSignal {
public:
  explicit PdSignal(PdConsole console)
      : mConsole(console), mFaultClock(clock_new(this, reinterpret_cast<t_method>(&callReport))) {}
  ~PdSignal() {
    if (mFaultClock) clock_free(mFaultClock);
  }
  PdSignal(const PdSignal&) = delete;
  PdSignal& operator=(const PdSignal&) = delete;

  // Pd's "dsp": one signal outlet per client output, each sp[i].
  void dsp(Client& client, t_signal** sp) {
    const auto numOut = static_cast<std::size_t>(std::max<Index>(client.audioChannelsOut(), 0));
    if (numOut == 0) return;
    const Index frames = sp[0]->s_n;
    mClient = &client;
    try {
      client.sampleRate(static_cast<double>(sp[0]->s_sr));
      if constexpr (requires(Client & c) { c.prepare(Index{}); }) client.prepare(frames);
      mBlock.assign(numOut * static_cast<std::size_t>(frames), 0.0);
      mOutputs.clear();
      for (std::size_t i = 0; i < numOut; ++i)
        mOutputs.push_back(RealVectorView(mBlock.data(), static_cast<Index>(i) * frames, {frames}));
    } catch (...) {
      reportException(mConsole, "Signal setup");
      for (std::size_t i = 0; i < numOut; ++i)
        dsp_add_zero(sp[i]->s_vec, sp[i]->s_n);
      mOutputs.clear();
      return;
    }
    std::vector<t_int> args{reinterpret_cast<t_int>(this), static_cast<t_int>(frames),
                            static_cast<t_int>(numOut)};
    for (std::size_t i = 0; i < numOut; ++i)
      args.push_back(reinterpret_cast<t_int>(sp[i]->s_vec));
    dsp_addv(&callPerform, static_cast<int>(args.size()), args.data());
  }

private:
  static t_int* callPerform(t_int* w) {
    const auto numOut = static_cast<std::size_t>(w[3]);
    reinterpret_cast<PdSignal*>(w[1])->perform(reinterpret_cast<t_sample**>(w + 4),
                                               static_cast<Index>(w[2]));
    return w + 4 + numOut;
  }

  static void callReport(PdSignal* self) {
    if (const char* fault = self->mFault.ready()) {
      pd_error(self->mConsole.object, "%s: Audio processing failed: %s", self->mConsole.className,
               fault);
      self->mFault.release();
    }
  }

  // One block: the client writes doubles, Pd gets floats, and nothing that is not finite
  // reaches the outlet.
  void perform(t_sample** outs, Index frames) {
    try {
      std::fill(mBlock.begin(), mBlock.end(), 0.0);
      using Views = std::span<const RealVectorView>;
      mClient->template process<double>(Views(), Views(mOutputs), mContext);
      for (std::size_t i = 0; i < mOutputs.size(); ++i)
        for (Index t = 0; t < frames; ++t) {
          const double v = mOutputs[i](t);
          outs[i][t] = std::isfinite(v) ? static_cast<t_sample>(v) : 0;
        }
    } catch (const std::exception& e) {
      silence(outs, frames);
      noteFault(e.what());
    } catch (...) {
      silence(outs, frames);
      noteFault("unknown exception");
    }
  }

  void silence(t_sample** outs, Index frames) {
    for (std::size_t i = 0; i < mOutputs.size(); ++i)
      std::fill(outs[i], outs[i] + frames, t_sample(0));
  }

  void noteFault(const char* what) noexcept {
    if (mFault.note(what)) clock_delay(mFaultClock, 0);
  }

  PdConsole mConsole;
  t_clock* mFaultClock;
  Client* mClient = nullptr;
  std::vector<double> mBlock;
  std::vector<RealVectorView> mOutputs;
  VeskContext mContext;
  FaultLatch mFault;
};

} // namespace vesk::pd::impl
