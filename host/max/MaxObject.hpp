#pragma once

// The host class of a client: its objects' creation from the creation arguments, the setters
// and getters of their attributes, one method per client message, "reset", "version",
// "notify", "assist" and the outlets. What the class declares is in ClassRegistration.hpp,
// the conversion of values to and from atoms in AtomConversion.hpp, the console reports in
// Console.hpp; signal processing comes from impl::RealTime. A plug-in's entry point is
//
//   extern "C" void ext_main(void*) {
//     common_symbols_init();
//     MaxObject<ClientWrapper<MyClient>>::makeClass("vesk.my~");
//   }
//
// Threads: creation, setters, getters, "reset" and messages run on message threads and are
// serialised among themselves by the object's message lock (recursive, since the host
// may read an attribute while a setter of the same object runs). Setters, "reset" and signal
// start also hold the processing guard's writer side while they change what a block reads, so
// no block runs meanwhile; the audio thread takes neither. Messages such as "analyze" run
// without the writer side: the client hands its results to the audio thread itself. A client
// message that arrives on another thread than the main one is deferred to it (defer_low).
// "notify" takes no lock of the object: it goes straight to the buffer references.
//
// "analyze" runs in the background (BackgroundAnalysis), so that neither the main thread nor
// a setter waiting for the message lock waits for it: a qelem copies the source a little at a
// time on the main thread, the threads it waits for (the one that makes the copy's memory,
// the worker that builds the engine) set the qelem when they are done, and the hand-over and
// the reports come from the qelem's routine, on the main thread. Freeing the object, or a
// newer "analyze", cancels the analysis under way.
//
// Signal header: z_dsp_setup at the end of construction (with 0 signal inlets too), and
// z_dsp_free first of all in the destruction function, as the host requires of every signal
// object.
//
// No exception leaves into the host: each entry point reports it as an error on the console.

#include "client/BackgroundAnalysis.hpp"
#include "client/ParameterCreation.hpp"
#include "client/ParameterNames.hpp"
#include "client/ParameterSet.hpp"
#include "client/ParameterTypes.hpp"
#include "client/Result.hpp"
#include "client/Version.hpp"
#include "client/VeskClient.hpp"
#include "host/max/AtomConversion.hpp"
#include "host/max/ClassRegistration.hpp"
#include "host/max/Console.hpp"
#include "host/max/MainThread.hpp"
#include "host/max/MaxBufferAdaptor.hpp"
#include "host/max/RealTime.hpp"

#include "host/max/MaxApi.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace vesk::max {

using namespace client;

namespace impl {

// The host header first, then the signal state. The header is deliberately left
// uninitialised by construction: the host fills it before the constructor runs.
template <typename Wrapper>
class VeskMaxBase : public MaxObjectHeader, public RealTime<Wrapper> {};

} // namespace impl

template <typename W>
class MaxObject;

template <typename Client>
class MaxObject<ClientWrapper<Client>>
    : public impl::VeskMaxBase<MaxObject<ClientWrapper<Client>>> {
  using Self = MaxObject;
  using RealTimeType = impl::RealTime<Self>;
  using Wrapped = ClientWrapper<Client>;
  using ParamDescType = typename Wrapped::ParamDescType;
  using ParamSetType = typename Wrapped::ParamSetType;
  using ParamSetViewType = typename Wrapped::ParamSetViewType;
  using Messages = decltype(Wrapped::messages());
  static constexpr std::size_t kNumFixed = ParamDescType::numFixed();
  static constexpr bool kAnalysesInBackground = requires(Client & c) { c.makeAnalysis(); };

  struct NoAnalysis {};
  using Analysis =
      std::conditional_t<kAnalysesInBackground, BackgroundAnalysis<Client>, NoAnalysis>;

  friend RealTimeType;

public:
  static t_class*& getClass() {
    static t_class* c = nullptr;
    return c;
  }

  static void makeClass(const char* name) {
    t_class* made = class_new(name, impl::asMethod(&create), impl::asMethod(&destroy),
                              static_cast<long>(sizeof(Self)), nullptr, A_GIMME, 0);
    if (made) getClass() = made;
    t_class* c = getClass();
    if (!c) return;

    RealTimeType::setup(c);
    class_addmethod(c, impl::asMethod(&doNotify), "notify", A_CANT, 0);
    class_addmethod(c, impl::asMethod(&object_obex_dumpout), "dumpout", A_CANT, 0);
    class_addmethod(c, impl::asMethod(&doReset), "reset", 0);
    addMessageMethods(c, std::make_index_sequence<std::tuple_size_v<Messages>>{});
    class_addmethod(c, impl::asMethod(&doVersion), "version", 0);
    if constexpr (requires(Client & client) { client.seedEngines(std::uint32_t{}); })
      class_addmethod(c, impl::asMethod(&doSeedEngines), "seedengines", A_CANT, 0);
    impl::addWarningsAttribute(c, warningsOffset());
    Wrapped::descriptors().iterateNonFixed([&](auto index, const auto& d) {
      constexpr std::size_t I = decltype(index)::value;
      impl::addParameterAttribute(c, d, impl::asMethod(&getter<I>), impl::asMethod(&setter<I>));
    });
    Wrapped::descriptors().iterateFixed([&](auto index, const auto& d) {
      impl::addFixedParameterAttribute(c, d, impl::asMethod(&getter<decltype(index)::value>));
    });

    class_dumpout_wrap(c);
    class_register(CLASS_BOX, c);
  }

  t_object* object() { return &this->mHeader.z_ob; }
  Client& client() { return *mClient; }
  const ParamSetType& params() const { return mParams; }

private:
  // ---- class setup ----------------------------------------------------------------------

  template <std::size_t... Ns>
  static void addMessageMethods(t_class* c, std::index_sequence<Ns...>) {
    (impl::addMessageMethod(c, std::get<Ns>(Wrapped::messages()).name,
                            impl::asMethod(&invokeMessage<Ns>)),
     ...);
  }

  static std::size_t warningsOffset() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    return offsetof(Self, mWarnings);
#pragma GCC diagnostic pop
  }

  // ---- lifecycle --------------------------------------------------------------------------

  // The block whose construction failed: the host's free call must not destroy it again.
  // Kept under a lock of its own rather than in thread-local storage, which the leak checker
  // cannot always read in a loaded plug-in; the free call comes back on the same thread.
  static std::recursive_mutex& creationLock() {
    static std::recursive_mutex lock;
    return lock;
  }
  static void*& unconstructed() {
    static void* block = nullptr;
    return block;
  }

  static void* create(t_symbol*, long argc, t_atom* argv) {
    void* memory = object_alloc(getClass());
    if (!memory) return nullptr;
    Self* self = nullptr;
    try {
      self = new (memory) Self(argc, argv);
    } catch (...) {
      impl::reportException(static_cast<t_object*>(memory), "Object creation");
      std::lock_guard<std::recursive_mutex> lock(creationLock());
      unconstructed() = memory;
      object_free(memory);
      unconstructed() = nullptr;
      return nullptr;
    }
    if (attr_args_offset(impl::atomCount(argc), argv) > static_cast<long>(kNumFixed))
      object_warn(self->object(), "Too many arguments. Got %d, expect at most %d",
                  static_cast<int>(argc), static_cast<int>(kNumFixed));
    return self->object();
  }

  static void destroy(t_object* x) {
    {
      std::lock_guard<std::recursive_mutex> lock(creationLock());
      if (x == unconstructed()) return;
    }
    Self* self = RealTimeType::from(x);
    // Out of the signal chain before anything a block uses is torn down.
    z_dsp_free(&self->mHeader);
    impl::removeLiveObject(x);
    if constexpr (kAnalysesInBackground) {
      self->mAnalysis.wakeWith(nullptr); // no thread sets the qelem from now on
      self->mAnalysis.cancel();
      if (self->mAnalysisStep) qelem_free(self->mAnalysisStep);
    }
    self->~Self();
  }

  // Creation arguments: leading values for the fixed parameters, then "@name value" groups.
  MaxObject(long argc, t_atom* argv)
      : mParams(Wrapped::descriptors()), mSnapshot(Wrapped::descriptors()) {
    makeHostParametersAndClient(
        mParams,
        [&](ParamSetType& params) {
          const long leading = argv ? attr_args_offset(impl::atomCount(argc), argv) : 0;
          typename ParamSetType::Results results;
          if (leading > 0)
            results = params.setFixedParameterValues(impl::CreationArgumentFetcher{object()}, true,
                                                     argv, argv + leading);
          // "@maxfftsize 4096" in the box as well: read ahead of the outlets it shapes.
          Wrapped::descriptors().iterateFixed([&](auto index, const auto& d) {
            constexpr std::size_t I = decltype(index)::value;
            if (t_atom* value = fixedAttributeValue(argc, argv, d.name))
              results[I] = std::move(params.setParameterValues(
                  std::index_sequence<I>{}, impl::CreationArgumentFetcher{object()}, true, value,
                  value + 1)[I]);
          });
          return results;
        },
        [&](ParamSetType&) {
          // The fixed ones are read already; as attributes they are read-only.
          std::vector<t_atom> rest = withoutFixedAttributes(argc, argv);
          if (!rest.empty())
            attr_args_process(object(), impl::atomCount(static_cast<long>(rest.size())),
                              rest.data());
        },
        [&](ParamSetType& params) {
          mClient.emplace(static_cast<ParamSetViewType&>(params));
          mView = &params;
        },
        [&](const Result& r, bool always) { printResult(r, always); });
    mSnapshot = mParams;

    void* dumpout = outlet_new(object(), nullptr);
    object_obex_store(object(), gensym("dumpout"), static_cast<t_object*>(dumpout));
    mFloatOutlet = floatout(object());
    if (client().controlChannelsOut() > 0) mControlOutlet = listout(object());
    for (Index i = 0; i < client().audioChannelsOut(); ++i)
      outlet_new(object(), "signal");
    // Last, so that an object whose construction failed was never set up: every object of a
    // signal class, with or without signal inlets, initialises its signal header.
    const Index inlets = std::max<Index>(client().audioChannelsIn(), 0);
    z_dsp_setup(&this->mHeader, static_cast<long>(inlets));
    if (inlets > 0) this->mHeader.z_misc |= Z_NO_INPLACE;
    mGeneration = impl::addLiveObject(object());
    if constexpr (kAnalysesInBackground) {
      mAnalysisStep = static_cast<t_qelem*>(qelem_new(object(), impl::asMethod(&analysisStep)));
      mAnalysis.wakeWith([step = mAnalysisStep] { qelem_set(step); });
    }
  }

  // The "@name value ..." groups of the creation arguments: visit(name without "@", values,
  // count of values) for each.
  template <typename Visitor>
  static void forEachAttributeGroup(long argc, t_atom* argv, Visitor&& visit) {
    const long count = argv ? impl::atomCount(argc) : 0;
    const auto isName = [&](long i) {
      return argv[i].a_type == A_SYM && atom_getsym(argv + i)->s_name[0] == '@';
    };
    for (long i = count > 0 ? attr_args_offset(impl::atomCount(count), argv) : 0; i < count;) {
      long end = i + 1;
      while (end < count && !isName(end))
        ++end;
      visit(atom_getsym(argv + i)->s_name + 1, argv + i + 1, end - i - 1);
      i = end;
    }
  }

  static bool isFixedParameter(const char* attribute) {
    bool fixed = false;
    Wrapped::descriptors().iterateFixed(
        [&](auto, const auto& d) { fixed |= attributeName(d.name) == attribute; });
    return fixed;
  }

  // The first value of the last group that sets the fixed parameter `parameterName`, as the
  // host lets the last of an attribute's groups win; null when none does.
  static t_atom* fixedAttributeValue(long argc, t_atom* argv, const char* parameterName) {
    const std::string name = attributeName(parameterName);
    t_atom* value = nullptr;
    forEachAttributeGroup(argc, argv, [&](const char* group, t_atom* values, long n) {
      if (n > 0 && name == group) value = values;
    });
    return value;
  }

  // The creation arguments without the groups of fixed parameters.
  static std::vector<t_atom> withoutFixedAttributes(long argc, t_atom* argv) {
    if (!argv || argc <= 0) return {};
    std::vector<t_atom> rest(argv, argv + attr_args_offset(impl::atomCount(argc), argv));
    forEachAttributeGroup(argc, argv, [&](const char* group, t_atom* values, long n) {
      if (!isFixedParameter(group)) rest.insert(rest.end(), values - 1, values + n);
    });
    return rest;
  }

  // ---- attributes -------------------------------------------------------------------------

  template <std::size_t I>
  static t_max_err setter(t_object* x, t_object*, long ac, t_atom* av) {
    Self* self = RealTimeType::from(x);
    try {
      self->template setParameter<I>(ac, av);
    } catch (...) {
      impl::reportException(x, Wrapped::descriptors().template get<I>().name);
    }
    return MAX_ERR_NONE;
  }

  template <std::size_t I>
  void setParameter(long ac, t_atom* av) {
    std::lock_guard<std::recursive_mutex> lock(mMessageLock);
    // Made before blocks are held off: a buffer value allocates.
    auto value = impl::valueFromAtoms(object(), Wrapped::descriptors().template get<I>(), ac, av);
    {
      impl::ProcessingGuard::Writer writer(this->processingGuard());
      mResult.reset();
      mParams.template set<I>(std::move(value), mWarnings ? &mResult : nullptr);
    }
    printResult(mResult, false);
    object_attr_touch(object(), gensym("latency"));
  }

  template <std::size_t I>
  static t_max_err getter(t_object* x, t_object*, long* ac, t_atom** av) {
    try {
      return RealTimeType::from(x)->template getParameter<I>(ac, av);
    } catch (...) {
      impl::reportException(x, Wrapped::descriptors().template get<I>().name);
      return MAX_ERR_GENERIC;
    }
  }

  template <std::size_t I>
  t_max_err getParameter(long* ac, t_atom** av) {
    std::lock_guard<std::recursive_mutex> lock(mMessageLock);
    using Kind = typename ParamDescType::template Descriptor<I>::kind;
    return impl::valueToAtoms<Kind>(mParams.template get<I>(), ac, av);
  }

  // ---- messages ---------------------------------------------------------------------------

  // A message that arrives on another thread (the scheduler's or the audio thread, in a host
  // that runs timed messages there) waits for the main thread: buffers are read and resized on
  // the main thread only. On the main thread it runs at once.
  template <std::size_t N>
  static void invokeMessage(t_object* x, t_symbol* s, long ac, t_atom* av) {
    Self* self = RealTimeType::from(x);
    if (!systhread_ismainthread()) {
      impl::deferToMainThread(x, self->mGeneration, impl::asMethod(&deferredMessage<N>), s);
      return;
    }
    try {
      self->template invokeMessageImpl<N>(s, ac, av);
    } catch (...) {
      impl::reportException(x, std::get<N>(Wrapped::messages()).name);
    }
  }

  template <std::size_t N>
  static void deferredMessage(t_object* x, t_symbol* s, short ac, t_atom* av) {
    if (impl::isLiveObject(x, ac, av)) invokeMessage<N>(x, s, 0, nullptr);
  }

  template <std::size_t N>
  void invokeMessageImpl(t_symbol* s, long, t_atom*) {
    std::lock_guard<std::recursive_mutex> lock(mMessageLock);
    if (mView != &mParams) {
      // The client's view pointer is read by every block. The live set never moves, so this
      // happens only if the view was pointed elsewhere: a message never holds blocks off
      // otherwise, and a failing one leaves the playing sound undisturbed.
      impl::ProcessingGuard::Writer writer(this->processingGuard());
      mView = &mParams;
      if constexpr (requires(Client & c, ParamSetViewType & v) { c.setParams(v); })
        client().setParams(*mView);
    }
    if constexpr (kAnalysesInBackground && std::get<N>(Wrapped::messages()).analysis) {
      // Its first step at once: a short source is read before the message returns.
      if (checkResult(mAnalysis.request(client()))) stepAnalysis();
      return;
    }
    const auto function = std::get<N>(Wrapped::messages()).function;
    static_assert(std::is_invocable_v<decltype(function), Client&>,
                  "client messages take no arguments");
    const auto result = std::invoke(function, client());
    if (!checkResult(result)) return;
    // The analysis sends what its client says of it; any other message echoes its name.
    if constexpr (std::get<N>(Wrapped::messages()).analysis)
      sendReplies(client().analysisReplies());
    else
      object_obex_dumpout(object(), s, 0, nullptr);
  }

  void sendReplies(const std::vector<Reply>& replies) {
    for (const Reply& reply : replies) {
      std::vector<t_atom> atoms(reply.values.size());
      for (std::size_t i = 0; i < atoms.size(); ++i)
        atom_setfloat(&atoms[i], reply.values[i]);
      object_obex_dumpout(object(), gensym(reply.selector.c_str()), static_cast<long>(atoms.size()),
                          atoms.data());
    }
  }

  // ---- analysis in the background ---------------------------------------------------------

  // The qelem's routine, on the main thread: the next step of the analysis under way.
  static void analysisStep(t_object* x) {
    try {
      RealTimeType::from(x)->stepAnalysis();
    } catch (...) {
      impl::reportException(x, analysisMessageName(Wrapped::messages()));
    }
  }

  void stepAnalysis() {
    if constexpr (kAnalysesInBackground) {
      std::lock_guard<std::recursive_mutex> lock(mMessageLock);
      // The analysis sends what its client says of it.
      mAnalysis.step(client(), [&](const Result& result) {
        if (checkResult(result)) sendReplies(client().analysisReplies());
      });
      // Copy steps follow one another; after a wait, the thread waited for sets the qelem.
      if (mAnalysis.copying()) qelem_set(mAnalysisStep);
    }
  }

  static void doReset(t_object* x) {
    try {
      RealTimeType::from(x)->reset();
    } catch (...) {
      impl::reportException(x, "reset");
    }
  }

  void reset() {
    std::lock_guard<std::recursive_mutex> lock(mMessageLock);
    {
      impl::ProcessingGuard::Writer writer(this->processingGuard());
      mParams = mSnapshot;
    }
    Wrapped::descriptors().iterate([&](auto, const auto& d) {
      object_attr_touch(object(), gensym(attributeName(d.name).c_str()));
    });
    object_attr_touch(object(), gensym("latency"));
  }

  // Called by a host program that wants the same random choices in every run (A_CANT, so
  // never from a patch).
  static void doSeedEngines(t_object* x, t_atom_long seed) {
    if constexpr (requires(Client & client) { client.seedEngines(std::uint32_t{}); }) {
      Self* self = RealTimeType::from(x);
      std::lock_guard<std::recursive_mutex> lock(self->mMessageLock);
      self->client().seedEngines(static_cast<std::uint32_t>(seed));
    }
  }

  static void doVersion(t_object* x) {
    object_post(x, "Vesk Toolkit, version %s", versionString());
  }

  // The host tells the object about the buffers it references: that one appeared, went or
  // was replaced (sent by the name's registration, not by a buffer) or changed. Every
  // notification goes to the references, which sort out their own; the message lock is not
  // taken, so that none waits behind an analysis.
  static t_max_err doNotify(t_object* x, t_symbol* s, t_symbol* msg, void* sender, void* data) {
    try {
      MaxBufferAdaptor::notifyAll(x, s, msg, sender, data);
    } catch (...) {
      impl::reportException(x, "notify");
    }
    return 0;
  }

  void assist(void*, long io, long number, char* text) {
    const char* what = "(list) message results / dumpout";
    if (io == ASSIST_INLET)
      what = "(anything) messages in";
    else if (number == 0)
      what = "(signal) audio out";
    else if (number == 1)
      what = "(unused)";
    strncpy_zero(text, what, 512);
  }

  Index latency() {
    std::lock_guard<std::recursive_mutex> lock(mMessageLock);
    return mClient ? mClient->latency() : 0;
  }

  void* controlOutlet() const {
    return mControlOutlet;
  }

  void printResult(const Result& result, bool force) {
    impl::printResult(object(), result, force, mWarnings != 0);
  }
  bool checkResult(const Result& result) {
    return impl::checkResult(object(), result);
  }

  Result mResult;
  void* mControlOutlet = nullptr;
  void* mFloatOutlet = nullptr;
  t_atom_long mWarnings = 0;
  std::uint64_t mGeneration = 0; // tells this object from a later one at the same address
  ParamSetType mParams;
  ParamSetType mSnapshot;
  ParamSetViewType* mView = nullptr;
  std::optional<Client> mClient;
  std::recursive_mutex mMessageLock;
  Analysis mAnalysis;
  t_qelem* mAnalysisStep = nullptr;
};

} // namespace vesk::max
