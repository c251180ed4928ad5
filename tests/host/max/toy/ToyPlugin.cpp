// A small plug-in that exercises the stand-in host the way real plug-ins do: a signal class
// with messages, stored and custom attributes, outlets, a clock and a buffer reference.
#include "maxhost.h"

#include <cstddef>
#include <stdexcept>

namespace {

// Set at the end of ext_main. toyNew needs it for object_alloc, so the class has to be registered
// before any object is made.
t_class* gToyClass = nullptr;

// Any function as the host's generic method type (through void (*)(), as the cast is meant).
template <typename F>
method asMethod(F* f) {
  return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

struct Toy {
  // Has to stay the first member: the host treats a pointer to the object as a pointer to this
  // header.
  t_pxobject header;
  long verbose;     // stored attribute ("long": a C long), clipped to 0 ... 1
  double gain;      // stored attribute, clipped to 0 ... 2
  t_atom_long mode; // custom setter: 0 writes nothing, 1 gain x input, 2 adds the buffer
  t_atom_long triple[3];
  t_atom_long blocks; // read-only: blocks performed
  t_atom_long inputConnected;
  double sampleRate;
  t_symbol* bufferName;
  // Null while no buffer is named. toyNotify, toyPerform and toyFree test it before use.
  t_buffer_ref* ref;
  void* signalOut;
  void* listOut;
  void* dumpOut;
  t_clock* clock;
  // 1 from the moment toyPerform sets the clock until toyTick has sent its message.
  long tickPending;
  t_symbol* lapse; // creation argument: "nosetup", "nofree" or "latefree" leave out a step
};

constexpr t_atom_long kDefaultMode = 1;

t_max_err setMode(Toy* x, t_object*, long ac, t_atom* av) {
  x->mode = ac > 0 ? atom_getlong(av) : kDefaultMode;
  // A value out of range becomes the default instead of the nearest bound: both 5 and -1 give 1.
  if (x->mode < 0 || x->mode > 2) x->mode = kDefaultMode;
  // Tells watchers of the blocks attribute to read it again, since toyPerform raises the count
  // without notifying anyone.
  object_attr_touch(&x->header.z_ob, gensym("blocks"));
  return MAX_ERR_NONE;
}

t_max_err getMode(Toy* x, t_object*, long* ac, t_atom** av) {
  char alloc;
  // Uses the caller's atoms if it passed some and allocates them otherwise, so *av may be written
  // only after this succeeds.
  if (atom_alloc(ac, av, &alloc)) return MAX_ERR_GENERIC;
  atom_setlong(*av, x->mode);
  return MAX_ERR_NONE;
}

t_max_err setTriple(Toy* x, t_object*, long ac, t_atom* av) {
  // Missing values become -1 and those past the third are ignored: "4 5" stores 4, 5, -1.
  for (long i = 0; i < 3; ++i)
    x->triple[i] = i < ac ? atom_getlong(av + i) : -1;
  return MAX_ERR_NONE;
}

t_max_err getTriple(Toy* x, t_object*, long* ac, t_atom** av) {
  char alloc;
  if (atom_alloc_array(3, ac, av, &alloc)) return MAX_ERR_GENERIC;
  for (long i = 0; i < 3; ++i)
    atom_setlong(*av + i, x->triple[i]);
  return MAX_ERR_NONE;
}

t_max_err getBlocks(Toy* x, t_object*, long* ac, t_atom** av) {
  char alloc;
  if (atom_alloc(ac, av, &alloc)) return MAX_ERR_GENERIC;
  atom_setlong(*av, x->blocks);
  return MAX_ERR_NONE;
}

t_max_err setBuffer(Toy* x, t_object*, long ac, t_atom* av) {
  // The old reference goes before a new one is made, and the pointer is cleared so that toyFree
  // can't free it twice when no new one follows.
  if (x->ref) object_free(x->ref);
  x->ref = nullptr;
  x->bufferName = ac > 0 ? atom_getsym(av) : gensym("");
  if (x->bufferName != gensym("")) x->ref = buffer_ref_new(&x->header.z_ob, x->bufferName);
  return MAX_ERR_NONE;
}

t_max_err getBuffer(Toy* x, t_object*, long* ac, t_atom** av) {
  char alloc;
  if (atom_alloc(ac, av, &alloc)) return MAX_ERR_GENERIC;
  atom_setsym(*av, x->bufferName ? x->bufferName : gensym(""));
  return MAX_ERR_NONE;
}

void toyBang(Toy* x) {
  object_post(&x->header.z_ob, "bang after %lld blocks", (long long)x->blocks);
}

void toyPing(Toy* x, t_atom_long v) {
  object_warn(&x->header.z_ob, "ping %lld", (long long)v);
}

void toyScale(Toy* x, double v) {
  x->gain *= v;
}

void toyEcho(Toy* x, t_symbol*, long ac, t_atom* av) {
  outlet_list(x->listOut, nullptr, ac, av);
  // Leaves through the outlet that toyNew stored under "dumpout", not through listOut.
  object_obex_dumpout(x, gensym("echo"), 0, nullptr);
}

void toyThrow(Toy*) {
  // Nothing here catches this, so the exception passes out of the method into its caller.
  throw std::runtime_error("toy failure");
}

void toyTick(Toy* x) {
  t_atom a;
  atom_setlong(&a, x->blocks);
  outlet_list(x->listOut, gensym("blocks"), 1, &a);
  // Cleared last, so toyPerform can schedule the next tick only after this message is out.
  x->tickPending = 0;
}

t_max_err toyNotify(Toy* x, t_symbol* s, t_symbol* msg, void* sender, void* data) {
  // The reference follows its buffer through these notifications, so they have to be passed on
  // while one exists.
  return x->ref ? buffer_ref_notify(x->ref, s, msg, sender, data) : t_max_err{MAX_ERR_NONE};
}

void toyAssist(Toy*, void*, long io, long number, char* text) {
  strncpy_zero(text,
               io == ASSIST_INLET ? "(signal) in" : (number == 0 ? "(signal) out" : "(list) out"),
               512);
}

void toyPerform(Toy* x, t_object*, double** ins, long numins, double** outs, long numouts,
                long frames, long, void*) {
  // Counted before the early return, so blocks rises in mode 0 too.
  ++x->blocks;
  if (numouts < 1 || x->mode == 0) return;
  // Null stands for an unconnected input. The loop then writes the gain itself: a gain of 0.5
  // gives a steady 0.5.
  const double* in = numins > 0 && x->inputConnected ? ins[0] : nullptr;
  double* out = outs[0];
  for (long i = 0; i < frames; ++i)
    out[i] = x->gain * (in ? in[i] : 1.0);
  if (x->mode == 2 && x->ref) {
    t_buffer_obj* b = buffer_ref_getobject(x->ref);
    // The samples may be read only between a successful lock and its unlock; on null the output
    // keeps just the gain stage.
    if (float* samples = buffer_locksamples(b)) {
      // Counts samples over all channels, so the loop below stops at the end of the data. With 10
      // frames of 2 channels n is 20, and in a block of 64 only the first 20 output samples
      // change.
      const t_atom_long n = buffer_getframecount(b) * buffer_getchannelcount(b);
      for (long i = 0; i < frames && i < n; ++i)
        out[i] += samples[i];
      buffer_unlocksamples(b);
    }
  }
  // At most one tick is outstanding. If three blocks pass before the clock fires, one message
  // carries the latest count. The clock also moves the outlet call out of the audio routine.
  if (!x->tickPending) {
    x->tickPending = 1;
    clock_delay(x->clock, 0);
  }
}

void toyDsp(Toy* x, t_object* dsp64, short* count, double samplerate, long, long) {
  x->sampleRate = samplerate;
  // Read anew each time the signal chain is built, so toyPerform sees the current connection.
  x->inputConnected = count[0];
  object_method(dsp64, gensym("dsp_add64"), x, toyPerform, 0L, nullptr);
}

void* toyNew(t_symbol*, long argc, t_atom* argv) {
  // Refuses before anything is allocated, so there is nothing to release.
  if (argc > 0 && atom_getsym(argv) == gensym("refuse")) return nullptr;
  auto* x = static_cast<Toy*>(object_alloc(gToyClass));
  // Defaults come first, then the plain argument, then the @ attributes, so that the later ones
  // win.
  x->gain = 1.0;
  x->mode = kDefaultMode;
  for (t_atom_long& t : x->triple)
    t = -1;
  x->bufferName = gensym("");
  // The offset is the index of the first @ attribute; above 0 means that a plain argument stands
  // before it.
  if (attr_args_offset(argc, argv) > 0) x->gain = atom_getfloat(argv);
  attr_args_process(x, argc, argv);
  x->lapse = argc > 0 ? atom_getsym(argv) : gensym("");
  if (x->lapse != gensym("nosetup")) z_dsp_setup(&x->header, 1);
  // Outlets are created from right to left, so the signal outlet, made last, is the leftmost,
  // number 0 in toyAssist.
  x->dumpOut = outlet_new(x, nullptr);
  object_obex_store(x, gensym("dumpout"), static_cast<t_object*>(x->dumpOut));
  x->listOut = listout(x);
  x->signalOut = outlet_new(x, "signal");
  x->clock = clock_new(x, asMethod(toyTick));
  return x;
}

void toyFree(Toy* x) {
  const bool late = x->lapse == gensym("latefree");
  // Normally first, because it takes the object out of the signal chain before the clock and
  // buffer reference that toyPerform uses are freed.
  if (x->lapse != gensym("nofree") && !late) z_dsp_free(&x->header);
  freeobject(x->clock);
  if (late) z_dsp_free(&x->header);
  if (x->ref) object_free(x->ref);
}

} // namespace

// Not exported: the plug-in build exports ext_main only.
extern "C" int toy_internal_symbol(void) {
  return 7;
}

void ext_main(void*) {
  t_class* c = class_new("maxhost.toy~", asMethod(toyNew), asMethod(toyFree), sizeof(Toy), nullptr,
                         A_GIMME, 0);
  class_dspinit(c);
  // A_CANT marks methods that only the host calls, with C arguments that a typed message couldn't
  // supply.
  class_addmethod(c, asMethod(toyDsp), "dsp64", A_CANT, 0);
  class_addmethod(c, asMethod(toyAssist), "assist", A_CANT, 0);
  class_addmethod(c, asMethod(toyNotify), "notify", A_CANT, 0);
  class_addmethod(c, asMethod(object_obex_dumpout), "dumpout", A_CANT, 0);
  class_addmethod(c, asMethod(toyBang), "bang", 0);
  class_addmethod(c, asMethod(toyPing), "ping", A_LONG, 0);
  class_addmethod(c, asMethod(toyScale), "scale", A_FLOAT, 0);
  class_addmethod(c, asMethod(toyEcho), "echo", A_GIMME, 0);
  class_addmethod(c, asMethod(toyThrow), "throw", 0);

  // The host reads and writes the field directly at this offset, so the type name has to match the
  // member's C type.
  class_addattr(
      c, attr_offset_new("verbose", gensym("long"), 0, nullptr, nullptr, offsetof(Toy, verbose)));
  // The last two arguments switch on both bounds, so 5 is stored as 1.
  attr_addfilter_clip(class_attr_get(c, gensym("verbose")), 0, 1, 1, 1);
  class_attr_addattr_parse(c, "verbose", "style", gensym("symbol"), 0, "onoff");
  class_attr_addattr_format(c, "verbose", "label", gensym("symbol"), 0, "s",
                            gensym_tr("Verbose Output"));

  class_addattr(
      c, attr_offset_new("gain", gensym("float64"), 0, nullptr, nullptr, offsetof(Toy, gain)));
  attr_addfilter_clip(class_attr_get(c, gensym("gain")), 0.0, 2.0, 1, 1);

  class_addattr(c, attribute_new("mode", gensym("long"), 0, asMethod(getMode), asMethod(setMode)));
  class_attr_addattr_parse(c, "mode", "style", gensym("symbol"), 0, "enumindex");
  // The position of a name is the value setMode receives, 0 to 2. The inner quotes keep "gain plus
  // buffer" one entry.
  class_attr_addattr_parse(c, "mode", "enumvals", gensym("symbol"), 0,
                           "\"off\" \"gain\" \"gain plus buffer\" ");

  class_addattr(
      c, attribute_new("triple", gensym("atom"), 0, asMethod(getTriple), asMethod(setTriple)));
  class_addattr(
      c, attribute_new("buffer", gensym("symbol"), 0, asMethod(getBuffer), asMethod(setBuffer)));
  class_addattr(c, attribute_new("blocks", gensym("atom_long"), 0, asMethod(getBlocks), nullptr));
  class_attr_addattr_format(c, "blocks", "label", gensym("symbol"), 0, "s",
                            gensym_tr("Blocks Performed"));

  class_dumpout_wrap(c);
  class_register(gensym("box"), c);
  gToyClass = c;
}
