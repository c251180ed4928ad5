#pragma once

// The Pd class of a client: creation from the creation arguments (the fixed parameters, then
// "@attribute value..." groups, in the same order as every binding), one message per attribute
// ("threshold 0.25"; the bare name, or "get threshold", reports the value on the dump outlet),
// one per client message, "warnings", "reset", "version", and the signal outlets. An
// external's setup function is
//
//   extern "C" void setup_vesk0x2emy_tilde() {
//     PdObject<ClientWrapper<MyClient>>::makeClass("vesk.my~");
//   }
//
// Threads: Pd runs messages, clocks and DSP on one thread, so nothing here needs a guard.
// "analyze" runs in the background (BackgroundAnalysis): a clock copies the source a little
// at a time, then polls the worker that builds the engine and reports when it ends, so the
// sound never stops; the engine reaches the blocks through the client's hand-over. Deleting
// the object, or a newer "analyze", cancels the analysis under way.
//
// Outlets, left to right: one signal outlet per client output, then the dump outlet. No
// exception leaves into Pd: each entry point reports it as an error.

#include "client/BackgroundAnalysis.hpp"
#include "client/ConsoleReport.hpp"
#include "client/ParameterCreation.hpp"
#include "client/ParameterNames.hpp"
#include "client/ParameterSet.hpp"
#include "client/ParameterTypes.hpp"
#include "client/Result.hpp"
#include "client/Version.hpp"
#include "client/VeskClient.hpp"
#include "host/pd/PdAtoms.hpp"
#include "host/pd/PdClassRegistration.hpp"
#include "host/pd/PdConsole.hpp"
#include "host/pd/PdSignal.hpp"

#include "m_pd.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace vesk::pd {

using namespace client;

template <typename W>
class PdObject;

template <typename Client>
class PdObject<ClientWrapper<Client>> {
  using Wrapped = ClientWrapper<Client>;
  using ParamDescType = typename Wrapped::ParamDescType;
  using ParamSetType = typename Wrapped::ParamSetType;
  using ParamSetViewType = typename Wrapped::ParamSetViewType;
  using Messages = decltype(Wrapped::messages());
  static constexpr std::size_t kNumFixed = ParamDescType::numFixed();
  static constexpr std::size_t kNumParams = ParamDescType::size();
  static constexpr double kPollMilliseconds = 5.0;
  static constexpr double kCopyMilliseconds = 0.0; // the next tick

  // What Pd allocates: its object header, then the C++ object that does the work.
  struct Box {
    t_object header;
    PdObject* self;
  };

  using Class = impl::PdClass<PdObject>;
  using Attribute = typename Class::Attribute;

public:
  static void makeClass(const char* name) {
    if (!pdClass().make(name, &create, &destroy, sizeof(Box), &callDSP, &callMessage)) return;
    // A host that must play the same walks in every run seeds an object before its analysis:
    // "seedengines", which Pd itself calls, void (t_pd*, t_int seed).
    if constexpr (requires(Client & c) { c.seedEngines(std::uint32_t{}); })
      class_addmethod(pdClass().pdClass, impl::asPdMethod(&callSeedEngines), gensym("seedengines"),
                      A_CANT, 0);
    auto& table = pdClass().attributes;
    table.push_back({"warnings", &getWarnings, &setWarnings});
    table.push_back({"latency", &getLatency, nullptr});
    Wrapped::descriptors().iterate([&](auto index, const auto& d) {
      constexpr std::size_t I = decltype(index)::value;
      table.push_back({attributeName(d.name), &getParameter<I>,
                       std::remove_cvref_t<decltype(d)>::fixed ? nullptr : &setParameter<I>});
    });
  }

  // Seeds the engines of every object of the class made from now on (none: the random
  // device's, as in Pd), for a process that must play the same walks in every run.
  static void seedNewObjects(std::optional<std::uint32_t> seed) { pdClass().newObjectSeed = seed; }

private:
  static Class& pdClass() { return Class::get(); }
  static const char* className() { return pdClass().name; }

  // ---- Pd's entry points --------------------------------------------------------------------

  static void* create(t_symbol*, int argc, t_atom* argv) {
    auto* box = reinterpret_cast<Box*>(pd_new(pdClass().pdClass));
    if (!box) return nullptr;
    box->self = nullptr;
    try {
      box->self = new PdObject(box, argc, argv);
    } catch (...) {
      reportException(box, "Object creation");
      pd_free(&box->header.te_g.g_pd);
      return nullptr;
    }
    return box;
  }

  static void destroy(Box* box) { delete box->self; }

  static void callMessage(Box* box, t_symbol* s, int argc, t_atom* argv) {
    if (!box->self) return;
    try {
      box->self->message(s, argc, argv);
    } catch (...) {
      reportException(box, s->s_name);
    }
  }

  static void callSeedEngines(Box* box, t_int seed) {
    if constexpr (requires(Client & c) { c.seedEngines(std::uint32_t{}); })
      if (box->self) box->self->client().seedEngines(static_cast<std::uint32_t>(seed));
  }

  static void callDSP(Box* box, t_signal** sp) {
    if (box->self) box->self->mSignal.dsp(box->self->client(), sp);
  }

  static void callPoll(PdObject* self) {
    try {
      self->pollAnalysis();
    } catch (...) {
      reportException(self->mBox, analysisMessageName(Wrapped::messages()));
    }
  }

  // ---- lifecycle ----------------------------------------------------------------------------

  PdObject(Box* box, int argc, t_atom* argv)
      : mBox(box), mParams(Wrapped::descriptors()), mSnapshot(Wrapped::descriptors()),
        mSignal(console(box)) {
    int leading = 0;
    while (leading < argc && !isAttributeName(argv[leading]))
      ++leading;
    makeHostParametersAndClient(
        mParams,
        [&](ParamSetType& params) {
          typename ParamSetType::Results results;
          if (leading > 0)
            results = params.setFixedParameterValues(impl::CreationArgumentFetcher{}, true, argv,
                                                     argv + leading);
          // "@maxfftsize 4096" in the box as well: read ahead of the outlets it shapes.
          Wrapped::descriptors().iterateFixed([&](auto index, const auto& d) {
            constexpr std::size_t I = decltype(index)::value;
            if (t_atom* value =
                    fixedAttributeValue(argc - leading, argv + leading, attributeName(d.name)))
              results[I] = std::move(params.setParameterValues(std::index_sequence<I>{},
                                                               impl::CreationArgumentFetcher{},
                                                               true, value, value + 1)[I]);
          });
          return results;
        },
        [&](ParamSetType&) { applyAttributeArguments(argc - leading, argv + leading); },
        [&](ParamSetType& params) { mClient.emplace(static_cast<ParamSetViewType&>(params)); },
        [&](const Result& r, bool always) { printResult(r, always); });
    mSnapshot = mParams;
    if constexpr (requires(Client & c) { c.seedEngines(std::uint32_t{}); })
      if (const auto seed = pdClass().newObjectSeed) client().seedEngines(*seed);
    if (leading > static_cast<int>(kNumFixed))
      post("warning: %s: Too many arguments. Got %d, expect at most %d", className(), argc,
           static_cast<int>(kNumFixed));

    for (Index i = 0; i < client().audioChannelsOut(); ++i)
      outlet_new(&mBox->header, &s_signal);
    mDump = outlet_new(&mBox->header, &s_anything);
    mPoll = clock_new(this, reinterpret_cast<t_method>(&callPoll));
  }

  ~PdObject() {
    mAnalysis.cancel(); // before the arrays its copy reads are let go
    if (mPoll) clock_free(mPoll);
  }

  static bool isAttributeName(const t_atom& a) {
    return a.a_type == A_SYMBOL && a.a_w.w_symbol->s_name[0] == '@';
  }

  // The "@name value..." groups: visit(name without "@", values, count of values) for each.
  template <typename Visitor>
  static void forEachAttributeGroup(int argc, t_atom* argv, Visitor&& visit) {
    int i = 0;
    while (i < argc) {
      int end = i + 1;
      while (end < argc && !isAttributeName(argv[end]))
        ++end;
      visit(atom_getsymbol(&argv[i])->s_name + 1, argv + i + 1, end - i - 1);
      i = end;
    }
  }

  static bool isFixedParameter(const std::string& attribute) {
    bool fixed = false;
    Wrapped::descriptors().iterateFixed(
        [&](auto, const auto& d) { fixed |= attributeName(d.name) == attribute; });
    return fixed;
  }

  // The first value of the last group naming `attribute` (the last group wins); null if none.
  static t_atom* fixedAttributeValue(int argc, t_atom* argv, const std::string& attribute) {
    t_atom* value = nullptr;
    forEachAttributeGroup(argc, argv, [&](const char* name, t_atom* values, int n) {
      if (n > 0 && attribute == name) value = values;
    });
    return value;
  }

  // "@name value..." groups; a group with no values sets the default. The fixed parameters'
  // groups were read before the client was made.
  void applyAttributeArguments(int argc, t_atom* argv) {
    forEachAttributeGroup(argc, argv, [&](const char* name, t_atom* values, int n) {
      const Attribute* attribute = findAttribute(name);
      if (!attribute)
        pd_error(mBox, "%s: no attribute named '%s'", className(), name);
      else if (!attribute->set) {
        if (!isFixedParameter(name)) reportReadOnly(*attribute);
      } else
        attribute->set(*this, n, values);
    });
  }

  Client& client() { return *mClient; }

  // ---- messages -----------------------------------------------------------------------------

  void message(t_symbol* s, int argc, t_atom* argv) {
    const std::string selector = s->s_name;
    if (selector == "get") {
      const Attribute* attribute = argc > 0 && argv[0].a_type == A_SYMBOL
                                       ? findAttribute(argv[0].a_w.w_symbol->s_name)
                                       : nullptr;
      if (!attribute)
        pd_error(mBox, "%s: get: no attribute named '%s'", className(),
                 argc > 0 && argv[0].a_type == A_SYMBOL ? argv[0].a_w.w_symbol->s_name : "");
      else
        attribute->get(*this, gensym(attribute->name.c_str()));
      return;
    }
    if (selector == "reset") return reset();
    if (selector == "version") {
      post("Vesk Toolkit, version %s", versionString());
      return;
    }
    if (const Attribute* attribute = findAttribute(selector)) {
      if (argc == 0)
        attribute->get(*this, s);
      else if (!attribute->set)
        reportReadOnly(*attribute);
      else
        attribute->set(*this, argc, argv);
      return;
    }
    if (!invokeClientMessage(selector, std::make_index_sequence<std::tuple_size_v<Messages>>{}))
      pd_error(mBox, "%s: no method for '%s'", className(), s->s_name);
  }

  static const Attribute* findAttribute(const std::string& name) {
    return pdClass().findAttribute(name);
  }

  void reportReadOnly(const Attribute& attribute) {
    pd_error(mBox, "%s: %s is read-only", className(), attribute.name.c_str());
  }

  void report(t_symbol* name, std::vector<t_atom> atoms) {
    outlet_anything(mDump, name, static_cast<int>(atoms.size()), atoms.data());
  }

  template <std::size_t... Ns>
  bool invokeClientMessage(const std::string& selector, std::index_sequence<Ns...>) {
    return ((attributeName(std::get<Ns>(Wrapped::messages()).name) == selector &&
             (invokeClientMessage<Ns>(), true)) ||
            ...);
  }

  template <std::size_t N>
  void invokeClientMessage() {
    const auto m = std::get<N>(Wrapped::messages());
    if constexpr (std::get<N>(Wrapped::messages()).analysis) return analyze();
    static_assert(std::is_invocable_v<decltype(m.function), Client&>,
                  "client messages take no arguments");
    if (checkResult(std::invoke(m.function, client()))) report(gensym(m.name), {});
  }

  void reset() { mParams = mSnapshot; }

  // ---- attributes ---------------------------------------------------------------------------

  template <std::size_t I>
  static void getParameter(PdObject& self, t_symbol* name) {
    using Kind = typename ParamDescType::template Descriptor<I>::kind;
    self.report(name, impl::valueToAtoms<Kind>(self.mParams.template get<I>()));
  }

  template <std::size_t I>
  static void setParameter(PdObject& self, int argc, t_atom* argv) {
    const auto& d = Wrapped::descriptors().template get<I>();
    auto value = impl::valueFromAtoms(d, argc, argv);
    if (!value) {
      pd_error(self.mBox, "%s: %s expects %s", className(), attributeName(d.name).c_str(),
               expectedValue(parameterKind<typename std::remove_cvref_t<decltype(d)>::kind>()));
      return;
    }
    self.mResult.reset();
    self.mParams.template set<I>(std::move(*value), self.mWarnings ? &self.mResult : nullptr);
    self.printResult(self.mResult, false);
    using Kind = typename std::remove_cvref_t<decltype(d)>::kind;
    if constexpr (std::is_same_v<Kind, BufferT>) self.checkOutputArrays(true);
  }

  // An output array of another size than the record's receives nothing: said whatever the
  // warnings setting, with the size it needs, when it is named and at an analysis that finds
  // it so first (not again at every analysis while nothing changed).
  void checkOutputArrays(bool named) {
    if constexpr (requires { Client::kRecordSize; }) {
      Wrapped::descriptors().iterate([&](auto index, const auto& d) {
        constexpr std::size_t I = decltype(index)::value;
        using Kind = typename std::remove_cvref_t<decltype(d)>::kind;
        if constexpr (std::is_same_v<Kind, BufferT>) {
          const BufferAdaptor* buffer = mParams.template get<I>().get();
          BufferAdaptor::ReadAccess access(buffer);
          std::string wrong;
          if (access && buffer->exists() && buffer->numFrames() != Client::kRecordSize)
            wrong = buffer->asString() + ' ' + std::to_string(buffer->numFrames());
          if (!wrong.empty() && (named || wrong != mOutputArraySaid[I]))
            post("warning: %s: %s: array '%s' has %lld points but needs %lld, and receives "
                 "nothing",
                 className(), attributeName(d.name).c_str(), buffer->asString().c_str(),
                 static_cast<long long>(buffer->numFrames()),
                 static_cast<long long>(Client::kRecordSize));
          mOutputArraySaid[I] = std::move(wrong);
        }
      });
    }
  }

  static void getWarnings(PdObject& self, t_symbol* name) {
    self.report(name, impl::valueToAtoms<LongT>(self.mWarnings ? 1 : 0));
  }

  static void setWarnings(PdObject& self, int argc, t_atom* argv) {
    const auto on = argc == 1 ? impl::wholeNumber(argv[0]) : std::optional<Index>(0);
    if (!on) {
      pd_error(self.mBox, "%s: warnings expects 0 or 1", className());
      return;
    }
    self.mWarnings = *on != 0;
  }

  static void getLatency(PdObject& self, t_symbol* name) {
    self.report(name, impl::valueToAtoms<LongT>(self.client().latency()));
  }

  // ---- analysis on a worker thread ----------------------------------------------------------

  void analyze() {
    checkOutputArrays(false);
    // Its first step at once: a short source is read before the message returns.
    if (checkResult(mAnalysis.request(client()))) pollAnalysis();
  }

  void pollAnalysis() {
    const bool busy = mAnalysis.step(client(), [&](const Result& result) {
      if (checkResult(result))
        for (const Reply& reply : client().analysisReplies()) {
          std::vector<t_atom> atoms;
          for (double value : reply.values)
            for (const t_atom& atom : impl::valueToAtoms<FloatT>(value))
              atoms.push_back(atom);
          report(gensym(reply.selector.c_str()), std::move(atoms));
        }
    });
    if (busy) clock_delay(mPoll, mAnalysis.copying() ? kCopyMilliseconds : kPollMilliseconds);
  }

  // ---- console ------------------------------------------------------------------------------

  static impl::PdConsole console(const Box* box) { return {box, className()}; }

  // Errors always; warnings when forced or when warnings are on.
  void printResult(const Result& result, bool force) {
    client::printResult(console(mBox), result, force, mWarnings);
  }

  // Prints the result; true when it lets the caller go on (success or warning).
  bool checkResult(const Result& result) { return client::checkResult(console(mBox), result); }

  // Called inside a catch block: the exception being handled becomes an error.
  static void reportException(const Box* box, const char* context) noexcept {
    client::reportException(console(box), context);
  }

  Box* mBox;
  t_outlet* mDump = nullptr;
  t_clock* mPoll = nullptr;
  Result mResult;
  bool mWarnings = false;
  // Per parameter, the output array and size last said to be wrong ("" when none).
  std::array<std::string, kNumParams> mOutputArraySaid;
  ParamSetType mParams;
  ParamSetType mSnapshot;
  std::optional<Client> mClient;
  BackgroundAnalysis<Client> mAnalysis;
  impl::PdSignal<Client> mSignal;
};

} // namespace vesk::pd
