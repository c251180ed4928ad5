#pragma once

// What a Pd class of a client keeps and declares besides its objects: the class itself, its
// name, its table of attributes (each a message that reports or changes it) and the seed of
// the objects made from now on; and the class made with Pd's entry points of a signal object
// that takes any message.
//
//   auto& c = PdClass<MyObject>::get();
//   c.make("vesk.my~", &create, &destroy, sizeof(Box), &callDSP, &callMessage);
//   c.attributes.push_back({"warnings", &getWarnings, &setWarnings});

#include "m_pd.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::pd::impl {

// A function of the binding as Pd's generic method type, which Pd calls through the function's
// real signature. Casting through void (*)() says that the change is meant.
template <typename F>
t_method asPdMethod(F* f) {
  return reinterpret_cast<t_method>(reinterpret_cast<void (*)()>(f));
}

template <typename Object>
struct PdClass {
  // An attribute's messages: `get` reports it, `set` (none for read-only ones) changes it.
  struct Attribute {
    std::string name;
    void (*get)(Object&, t_symbol*);
    void (*set)(Object&, int, t_atom*);
  };

  t_class* pdClass = nullptr;
  const char* name = "";
  std::vector<Attribute> attributes;
  // Seeds the engines of the objects made from now on (none: the random device's).
  std::optional<std::uint32_t> newObjectSeed;

  static PdClass& get() {
    static PdClass c;
    return c;
  }

  // Makes the class `className`, whose boxes of `boxSize` bytes `create` makes from any
  // arguments, with a "dsp" method and one for every other message; its table starts empty.
  // False when Pd made none.
  template <typename Create, typename Destroy, typename DSP, typename Anything>
  bool make(const char* className, Create* create, Destroy* destroy, std::size_t boxSize, DSP* dsp,
            Anything* anything) {
    name = className;
    attributes.clear();
    pdClass = class_new(gensym(className),
                        reinterpret_cast<t_newmethod>(reinterpret_cast<void (*)()>(create)),
                        asPdMethod(destroy), boxSize, CLASS_DEFAULT, A_GIMME, 0);
    if (!pdClass) return false;
    class_addmethod(pdClass, asPdMethod(dsp), gensym("dsp"), A_CANT, 0);
    class_addanything(pdClass, anything);
    return true;
  }

  const Attribute* findAttribute(const std::string& attribute) const {
    for (const Attribute& a : attributes)
      if (a.name == attribute) return &a;
    return nullptr;
  }
};

} // namespace vesk::pd::impl
