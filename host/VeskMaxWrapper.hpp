#pragma once

// The host class of a client: one attribute per parameter, one method per client message, the
// creation arguments, "reset", "version", "notify", "assist", the console output of results
// and the outlets. Signal processing comes from impl::RealTime. A plug-in's entry point is
//
//   extern "C" void ext_main(void*) {
//     common_symbols_init();
//     VeskMaxWrapper<ClientWrapper<MyClient>>::makeClass("vesk.my~");
//   }
//
// Threads: creation, setters, getters, "reset", "notify" and messages run on message threads
// and are serialised among themselves by the object's message lock (recursive, since the host
// may read an attribute while a setter of the same object runs). Setters, "reset" and signal
// start also hold the processing guard's writer side while they change what a block reads, so
// no block runs meanwhile; the audio thread takes neither. Messages such as "analyze" run
// without the writer side: the client hands its results to the audio thread itself.
//
// No exception leaves into the host: each entry point reports it as an error on the console.

#include "client/ParameterSet.hpp"
#include "client/ParameterTypes.hpp"
#include "client/Result.hpp"
#include "client/Version.hpp"
#include "client/VeskClient.hpp"
#include "host/MaxBufferAdaptor.hpp"
#include "host/RealTime.hpp"

#include "maxhost.h"

#include <cctype>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace vesk::client {

namespace impl {

// The host header first, then the signal state. The header is deliberately left
// uninitialised by construction: the host fills it before the constructor runs.
template <typename Wrapper>
class VeskMaxBase : public MaxObjectHeader, public RealTime<Wrapper> {};

inline std::string lowerCased(const char* name) {
  std::string out(name ? name : "");
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Texts reach the console as they are, never as formats.
inline void printResult(t_object* x, const Result& result, bool force, bool warnings) {
  switch (result.status()) {
  case Result::kError:
    object_error(x, "%s", result.message().c_str());
    break;
  case Result::kWarning:
    if (force || warnings) object_warn(x, "%s", result.message().c_str());
    break;
  default:
    break;
  }
}

// True when the result lets the caller go on (success or warning).
inline bool checkResult(t_object* x, const Result& result) {
  switch (result.status()) {
  case Result::kOk:
    return true;
  case Result::kWarning:
    object_warn(x, "%s", result.message().c_str());
    return true;
  case Result::kError:
    object_error(x, "%s", result.message().c_str());
    return false;
  case Result::kCancelled:
    object_post(x, "%s", "Job cancelled");
    return false;
  }
  return false;
}

// Called inside a catch block: the exception being handled becomes an error.
inline void reportException(t_object* x, const char* context) noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    object_error(x, "%s: not enough memory", context);
  } catch (const std::exception& e) {
    object_error(x, "%s: %s", context, e.what());
  } catch (...) {
    object_error(x, "%s: unknown error", context);
  }
}

template <typename Kind>
inline constexpr bool kIsBufferKind =
    std::is_same_v<Kind, InputBufferT> || std::is_same_v<Kind, BufferT>;

} // namespace impl

template <typename W>
class VeskMaxWrapper;

template <typename Client>
class VeskMaxWrapper<ClientWrapper<Client>>
    : public impl::VeskMaxBase<VeskMaxWrapper<ClientWrapper<Client>>> {
  using Self = VeskMaxWrapper;
  using RealTimeType = impl::RealTime<Self>;
  using Wrapped = ClientWrapper<Client>;
  using ParamDescType = typename Wrapped::ParamDescType;
  using ParamSetType = typename Wrapped::ParamSetType;
  using ParamSetViewType = typename Wrapped::ParamSetViewType;
  using Messages = decltype(Wrapped::messages());
  static constexpr std::size_t kNumFixed = ParamDescType::numFixed();
  static constexpr const char* kReservedMessages[] = {"load", "dump", "print", "read", "write"};

  friend RealTimeType;

public:
  static t_class*& getClass() {
    static t_class* c = nullptr;
    return c;
  }

  static void makeClass(const char* name) {
    t_class* made =
        class_new(name, reinterpret_cast<method>(&create), reinterpret_cast<method>(&destroy),
                  static_cast<long>(sizeof(Self)), nullptr, A_GIMME, 0);
    if (made) getClass() = made;
    t_class* c = getClass();
    if (!c) return;

    RealTimeType::setup(c);
    class_addmethod(c, reinterpret_cast<method>(&doNotify), "notify", A_CANT, 0);
    class_addmethod(c, reinterpret_cast<method>(&object_obex_dumpout), "dumpout", A_CANT, 0);
    class_addmethod(c, reinterpret_cast<method>(&doReset), "reset", 0);
    setupMessages(c, std::make_index_sequence<std::tuple_size_v<Messages>>{});
    class_addmethod(c, reinterpret_cast<method>(&doVersion), "version", 0);

    t_object* warnings = attr_offset_new("warnings", gensym("long"), 0, nullptr, nullptr,
                                         static_cast<long>(warningsOffset()));
    class_addattr(c, warnings);
    attr_addfilter_clip(warnings, 0, 1, 1, 1);
    class_attr_addattr_parse(c, "warnings", "style", gensym("symbol"), 0, "onoff");
    class_attr_addattr_format(c, "warnings", "label", gensym("symbol"), 0, "s",
                              gensym_tr("Report Warnings"));

    Wrapped::descriptors().iterateNonFixed(
        [&](auto index, const auto& d) { setupAttribute<decltype(index)::value>(c, d); });
    Wrapped::descriptors().iterateFixed(
        [&](auto index, const auto& d) { setupReadOnlyAttribute<decltype(index)::value>(c, d); });

    class_dumpout_wrap(c);
    class_register(CLASS_BOX, c);
  }

  t_object* object() { return &this->mHeader.z_ob; }
  Client& client() { return *mClient; }
  const ParamSetType& params() const { return mParams; }

private:
  // ---- class setup ----------------------------------------------------------------------

  template <std::size_t... Ns>
  static void setupMessages(t_class* c, std::index_sequence<Ns...>) {
    (setupMessage<Ns>(c), ...);
  }

  template <std::size_t N>
  static void setupMessage(t_class* c) {
    const std::string name = impl::lowerCased(std::get<N>(Wrapped::messages()).name);
    for (const char* reserved : kReservedMessages)
      if (name == reserved) return;
    class_addmethod(c, reinterpret_cast<method>(&invokeMessage<N>), gensym(name.c_str())->s_name,
                    A_GIMME, 0);
  }

  template <std::size_t I, typename D>
  static void setupAttribute(t_class* c, const D& d) {
    using Kind = typename D::kind;
    const char* name = gensym(impl::lowerCased(d.name).c_str())->s_name;
    const char* type = "atom";
    if constexpr (impl::kIsBufferKind<Kind>)
      type = "symbol";
    else if constexpr (std::is_same_v<Kind, LongT>)
      type = "atom_long";
    else if constexpr (std::is_same_v<Kind, FloatT>)
      type = "float64";
    else if constexpr (std::is_same_v<Kind, EnumT>)
      type = "long";
    class_addattr(c, attribute_new(name, gensym(type), 0, reinterpret_cast<method>(&getter<I>),
                                   reinterpret_cast<method>(&setter<I>)));
    class_attr_addattr_format(c, name, "label", gensym("symbol"), 0, "s", gensym_tr(d.description));
    if constexpr (std::is_same_v<Kind, EnumT>) {
      std::string values;
      for (std::size_t k = 0; k < d.numOptions; ++k) {
        values += '"';
        values += d.options[k];
        values += "\" ";
      }
      class_attr_addattr_parse(c, name, "style", gensym("symbol"), 0, "enumindex");
      class_attr_addattr_parse(c, name, "enumvals", gensym("symbol"), 0, values.c_str());
    }
  }

  template <std::size_t I, typename D>
  static void setupReadOnlyAttribute(t_class* c, const D& d) {
    const char* name = gensym(impl::lowerCased(d.name).c_str())->s_name;
    class_addattr(c, attribute_new(name, gensym("atom_long"), ATTR_SET_OPAQUE_USER,
                                   reinterpret_cast<method>(&getter<I>), nullptr));
    class_attr_addattr_format(c, name, "label", gensym("symbol"), 0, "s", gensym_tr(d.description));
  }

  static std::size_t warningsOffset() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    return offsetof(Self, mWarnings);
#pragma GCC diagnostic pop
  }

  // ---- lifecycle --------------------------------------------------------------------------

  // The block whose construction failed: the host's free call must not destroy it again.
  static void*& unconstructed() {
    static thread_local void* block = nullptr;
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
      unconstructed() = memory;
      object_free(memory);
      unconstructed() = nullptr;
      return nullptr;
    }
    if (attr_args_offset(argc, argv) > static_cast<long>(kNumFixed))
      object_warn(self->object(), "Too many arguments. Got %d, expect at most %d",
                  static_cast<int>(argc), static_cast<int>(kNumFixed));
    return self->object();
  }

  static void destroy(t_object* x) {
    if (x == unconstructed()) return;
    RealTimeType::from(x)->~Self();
  }

  // Creation arguments: leading values for the fixed parameters, then "@name value" groups.
  struct ArgFetcher {
    Self* self;
    Index operator()(LongT, t_atom*& a, t_atom*) const { return atom_getlong(a++); }
    Index operator()(EnumT, t_atom*& a, t_atom*) const { return atom_getlong(a++); }
    double operator()(FloatT, t_atom*& a, t_atom*) const { return atom_getfloat(a++); }
    std::shared_ptr<const BufferAdaptor> operator()(InputBufferT, t_atom*& a, t_atom*) const {
      return std::make_shared<MaxBufferAdaptor>(self->object(), atom_getsym(a++));
    }
    std::shared_ptr<BufferAdaptor> operator()(BufferT, t_atom*& a, t_atom*) const {
      return std::make_shared<MaxBufferAdaptor>(self->object(), atom_getsym(a++));
    }
  };

  VeskMaxWrapper(long argc, t_atom* argv)
      : mParams(Wrapped::descriptors()), mSnapshot(Wrapped::descriptors()) {
    initParamsFromArgs(argc, argv);
    mClient.emplace(static_cast<ParamSetViewType&>(mParams));
    mView = &mParams;
    if (client().audioChannelsIn() > 0) {
      z_dsp_setup(&this->mHeader, static_cast<long>(client().audioChannelsIn()));
      this->mHeader.z_misc |= Z_NO_INPLACE;
    }
    while (!mQueue.empty()) {
      printResult(mQueue.front(), true);
      mQueue.pop_front();
    }
    auto results = mParams.keepConstrained(true);
    mSnapshot = mParams;
    for (const Result& r : results)
      printResult(r, false);

    void* dumpout = outlet_new(object(), nullptr);
    object_obex_store(object(), gensym("dumpout"), static_cast<t_object*>(dumpout));
    mFloatOutlet = floatout(object());
    if (client().controlChannelsOut() > 0) mControlOutlet = listout(object());
    for (Index i = 0; i < client().audioChannelsOut(); ++i)
      outlet_new(object(), "signal");
  }

  void initParamsFromArgs(long argc, t_atom* argv) {
    const long leading = argv ? attr_args_offset(argc, argv) : 0;
    if (leading > 0) {
      mParams.setFixedParameterValues(ArgFetcher{this}, true, argv, argv + leading);
      for (Result& r : mParams.constrainFixedParameterValues())
        if (!r.ok()) mQueue.push_back(std::move(r));
    }
    // Keep constrained is still off: these values are stored as given.
    if (argv && argc > 0) attr_args_process(object(), argc, argv);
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
    auto value = candidate<I>(ac, av);
    {
      impl::ProcessingGuard::Writer writer(this->processingGuard());
      mResult.reset();
      mParams.template set<I>(std::move(value), mWarnings ? &mResult : nullptr);
    }
    printResult(mResult, false);
    object_attr_touch(object(), gensym("latency"));
  }

  // The value a setter's atoms ask for; no atoms mean the default.
  template <std::size_t I>
  typename ParamDescType::template ValueType<I> candidate(long ac, t_atom* av) {
    const auto& d = Wrapped::descriptors().template get<I>();
    using Kind = typename std::remove_cvref_t<decltype(d)>::kind;
    if (ac <= 0 || !av) return d.makeDefault();
    if constexpr (std::is_same_v<Kind, LongT> || std::is_same_v<Kind, EnumT>) {
      return atom_getlong(av);
    } else if constexpr (std::is_same_v<Kind, FloatT>) {
      return atom_getfloat(av);
    } else if constexpr (impl::kIsBufferKind<Kind>) {
      return std::make_shared<MaxBufferAdaptor>(object(), atom_getsym(av));
    } else {
      static_assert(std::is_same_v<Kind, FFTParamsT>, "unsupported parameter kind");
      const FFTParams& fallback = d.defaultValue;
      return FFTParams(atom_getlong(av), ac > 1 ? atom_getlong(av + 1) : fallback.rawHopSize(),
                       ac > 2 ? atom_getlong(av + 2) : fallback.rawFFTSize());
    }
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
    const auto& value = mParams.template get<I>();
    char alloc = 0;
    if constexpr (std::is_same_v<Kind, FFTParamsT>) {
      if (atom_alloc_array(3, ac, av, &alloc) != MAX_ERR_NONE || *ac < 3) return MAX_ERR_GENERIC;
      atom_setlong(*av, static_cast<t_atom_long>(value.winSize()));
      atom_setlong(*av + 1, static_cast<t_atom_long>(value.rawHopSize()));
      atom_setlong(*av + 2, static_cast<t_atom_long>(value.rawFFTSize()));
      return MAX_ERR_NONE;
    } else {
      if (atom_alloc(ac, av, &alloc) != MAX_ERR_NONE || *ac < 1) return MAX_ERR_GENERIC;
      if constexpr (std::is_same_v<Kind, LongT> || std::is_same_v<Kind, EnumT>) {
        atom_setlong(*av, static_cast<t_atom_long>(value));
      } else if constexpr (std::is_same_v<Kind, FloatT>) {
        atom_setfloat(*av, value);
      } else {
        // No buffer reads as the empty symbol.
        t_symbol* name = gensym("");
        if (const auto* adaptor = dynamic_cast<const MaxBufferAdaptor*>(value.get()))
          name = adaptor->name();
        else if (value)
          name = gensym(value->asString().c_str());
        atom_setsym(*av, name);
      }
      return MAX_ERR_NONE;
    }
  }

  // ---- messages ---------------------------------------------------------------------------

  template <std::size_t N>
  static void invokeMessage(t_object* x, t_symbol* s, long ac, t_atom* av) {
    Self* self = RealTimeType::from(x);
    try {
      self->template invokeMessageImpl<N>(s, ac, av);
    } catch (...) {
      impl::reportException(x, std::get<N>(Wrapped::messages()).name);
    }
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
    const auto function = std::get<N>(Wrapped::messages()).function;
    static_assert(std::is_invocable_v<decltype(function), Client&>,
                  "client messages take no arguments");
    const auto result = std::invoke(function, client());
    if (checkResult(result)) object_obex_dumpout(object(), s, 0, nullptr);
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
      object_attr_touch(object(), gensym(impl::lowerCased(d.name).c_str()));
    });
    object_attr_touch(object(), gensym("latency"));
  }

  static void doVersion(t_object* x) {
    object_post(x, "Vesk Toolkit, version %s", versionString());
  }

  // The host tells the object about a buffer it references: pass it on to the adaptors of
  // that name.
  static t_max_err doNotify(t_object* x, t_symbol* s, t_symbol* msg, void* sender, void* data) {
    try {
      RealTimeType::from(x)->notify(s, msg, sender, data);
    } catch (...) {
      impl::reportException(x, "notify");
    }
    return 0;
  }

  void notify(t_symbol* s, t_symbol* msg, void* sender, void* data) {
    std::lock_guard<std::recursive_mutex> lock(mMessageLock);
    Wrapped::descriptors().iterate([&](auto index, const auto& d) {
      using Kind = typename std::remove_cvref_t<decltype(d)>::kind;
      if constexpr (impl::kIsBufferKind<Kind>) {
        const auto& value = mParams.template get<decltype(index)::value>();
        const auto* adaptor = dynamic_cast<const MaxBufferAdaptor*>(value.get());
        if (!adaptor || !sender) return;
        auto* name = static_cast<t_symbol*>(object_method(sender, gensym("getname")));
        if (name == adaptor->name()) adaptor->notify(s, msg, sender, data);
      }
    });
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
  std::deque<Result> mQueue;
  void* mControlOutlet = nullptr;
  void* mFloatOutlet = nullptr;
  t_atom_long mWarnings = 0;
  ParamSetType mParams;
  ParamSetType mSnapshot;
  ParamSetViewType* mView = nullptr;
  std::optional<Client> mClient;
  std::recursive_mutex mMessageLock;
};

} // namespace vesk::client
