/* maxhost: a small stand-in of the patcher host's C API, so that plug-ins build, load and run
 * on machines without the host. Plug-ins include this header and link against libmaxhost.
 *
 * Only the operations the binding uses are declared. Tests drive the host through
 * maxhost_control.h. Every call is thread-safe, except that a class is built (class_* and
 * attribute calls) by one thread in ext_main and is not changed once objects exist. */
#ifndef MAXHOST_H
#define MAXHOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The host library exports these declarations and nothing else. */
#pragma GCC visibility push(default)

/* The plug-in's entry point, defined by every plug-in: the host calls it once after loading
 * the file, and it registers the plug-in's class. Declared here so that it is exported. */
#if defined(_WIN32)
#define MAXHOST_EXPORT __declspec(dllexport)
#else
#define MAXHOST_EXPORT __attribute__((visibility("default")))
#endif
MAXHOST_EXPORT void ext_main(void* r);

/* ---- basic types ------------------------------------------------------------------------ */

/* Pointer-sized integers: 64 bits on every 64-bit platform, Win64 included, where C long has
 * 32. Atom values and error codes are pointer-sized. */
typedef uintptr_t t_ptr_uint;
typedef intptr_t t_ptr_int;
typedef t_ptr_int t_atom_long;
typedef t_atom_long t_max_err;
typedef double t_atom_float;
enum { MAX_ERR_NONE = 0, MAX_ERR_GENERIC = -1, MAX_ERR_INVALID_PTR = -2 };

/* Generic function pointer for methods, creation and destruction functions, attribute getters
 * and setters, clock and deferred routines: cast any function to it. The host calls each
 * through its real signature, chosen by what it was registered as (see class_addmethod). */
typedef void* (*method)(void*);

typedef void t_outlet;
typedef void t_inlet;
typedef void t_clock;
typedef void t_qelem;

/* Object header: the first member of every object the host creates. The host keeps its own
 * records elsewhere and never relies on the header's contents. */
typedef struct object {
  struct messlist* o_messlist;
  t_ptr_int o_magic;
  t_inlet* o_inlet;
  t_outlet* o_outlet;
} t_object;

/* Signal-object header: a t_object followed by signal bookkeeping (z_dsp_setup fills it). */
typedef struct t_pxobject {
  struct object z_ob;
  long z_in;
  void* z_proxy;
  long z_disabled;
  short z_count; /* number of signal inlets */
  short z_misc;  /* flags, e.g. Z_NO_INPLACE */
} t_pxobject;
#define Z_NO_INPLACE 1

typedef struct maxclass t_class; /* opaque */
typedef struct symbol {
  char* s_name;
  struct object* s_thing;
} t_symbol;

/* Atom types, and the argument-type codes of methods (A_GIMME: variable argument list;
 * A_CANT: called only by the host or other code with a fixed C signature). */
enum { A_NOTHING = 0, A_LONG = 1, A_FLOAT = 2, A_SYM = 3, A_OBJ = 4, A_GIMME = 8, A_CANT = 9 };

union word {
  t_atom_long w_long;
  t_atom_float w_float;
  struct symbol* w_sym;
  struct object* w_obj;
};

typedef struct atom {
  short a_type;
  union word a_w;
} t_atom;

typedef struct _buffer_ref t_buffer_ref; /* opaque */
typedef t_object t_buffer_obj;

/* The layouts plug-ins share with the host, as the host's own headers have them on 64-bit
 * platforms (C long is 32 bits on Win64, 64 elsewhere). */
#if UINTPTR_MAX == 0xffffffffffffffffu
#ifdef __cplusplus
#define MAXHOST_LAYOUT(test, text) static_assert(test, text)
#else
#define MAXHOST_LAYOUT(test, text) _Static_assert(test, text)
#endif
MAXHOST_LAYOUT(sizeof(t_atom) == 16 && offsetof(t_atom, a_w) == 8, "t_atom layout");
MAXHOST_LAYOUT(sizeof(t_atom_long) == 8 && sizeof(t_max_err) == 8, "t_atom_long width");
MAXHOST_LAYOUT(sizeof(t_object) == 32, "t_object size");
#ifdef _WIN64
MAXHOST_LAYOUT(sizeof(t_pxobject) == 56 && offsetof(t_pxobject, z_misc) == 54, "t_pxobject layout");
#else
MAXHOST_LAYOUT(sizeof(t_pxobject) == 64 && offsetof(t_pxobject, z_misc) == 58, "t_pxobject layout");
#endif
#undef MAXHOST_LAYOUT
#endif

/* ---- class ------------------------------------------------------------------------------ */

/* Makes a class. `mnew` is the creation function, `mfree` the destruction function (called by
 * object_free before the block is released; may be null), `size` the object size in bytes
 * (at least sizeof(t_object)), `mmenu` unused (pass null). The type codes that follow,
 * terminated by 0, describe the creation arguments; only A_GIMME is supported:
 *   void* mnew(t_symbol* classname, long argc, t_atom* argv);
 *   void mfree(t_object* x);
 * Returns null for a null name, a null creation function or a size below sizeof(t_object). */
t_class* class_new(const char* name, const method mnew, const method mfree, long size,
                   const method mmenu, short type, ...);

/* Adds a method under `name`. Type codes follow, terminated by 0. Supported signatures:
 *   no codes:         void m(t_object* x);
 *   A_GIMME:          void m(t_object* x, t_symbol* s, long argc, t_atom* argv);
 *   A_LONG:           void m(t_object* x, t_atom_long v);
 *   A_FLOAT:          void m(t_object* x, double v);
 *   A_SYM:            void m(t_object* x, t_symbol* v);
 *   A_CANT:           fixed C signature, called by the host (below) or through object_method.
 * Host-called A_CANT methods and their signatures:
 *   "dsp64":  void m(t_object* x, t_object* dsp64, short* count, double samplerate,
 *                    long maxvectorsize, long flags);
 *   "notify": t_max_err m(t_object* x, t_symbol* s, t_symbol* msg, void* sender, void* data);
 *   "assist": void m(t_object* x, void* box, long io, long number, char* text);
 *             io is ASSIST_INLET or ASSIST_OUTLET, number counts from the left, text has room for
 * 512 characters. "dumpout": object_obex_dumpout may be registered under this name. A later method
 * with the same name replaces the earlier one. */
t_max_err class_addmethod(t_class* c, const method m, const char* name, ...);
enum { ASSIST_INLET = 1, ASSIST_OUTLET = 2 };

/* Marks the class as a signal class: its objects start with a t_pxobject. */
void class_dspinit(t_class* c);

/* Registers the class in a name space; objects are created by name from the "box" space.
 * A name already registered there keeps its first class (MAX_ERR_GENERIC). */
t_max_err class_register(t_symbol* name_space, t_class* c);
#define CLASS_BOX gensym("box")

/* Records that attribute queries of this class answer through the dumpout outlet. */
t_max_err class_dumpout_wrap(t_class* c);

/* Compiled into each plug-in rather than exported by the host (host/max/CommonSymbols.cpp):
 * interns the symbols the binding sends and registers by, once, before its class is made. */
void common_symbols_init(void);

/* The host's table of common symbols, which the SDK's own common_symbols_init (compiled into
 * plug-ins built with the SDK's headers) fetches. Opaque here: the binding reads no entry. */
typedef struct _common_symbols_table t_common_symbols_table;
t_common_symbols_table* common_symbols_gettable(void);

/* ---- attributes ------------------------------------------------------------------------- */

/* Attribute flags: either makes the attribute read-only for patches and tests. */
enum {
  ATTR_FLAGS_NONE = 0,
  ATTR_GET_OPAQUE = 1,
  ATTR_SET_OPAQUE = 2,
  ATTR_GET_OPAQUE_USER = 256,
  ATTR_SET_OPAQUE_USER = 512
};

/* Getter and setter signatures:
 *   t_max_err get(t_object* x, t_object* attr, long* ac, t_atom** av);
 *     The host passes *ac == 0 and *av == NULL; the getter obtains room with atom_alloc or
 *     atom_alloc_array and fills it. The host frees what was allocated.
 *   t_max_err set(t_object* x, t_object* attr, long ac, t_atom* av);
 * Type symbols understood for stored values: "char", "long", "atom_long", "float32",
 * "float64", "symbol", "atom" (any type name is accepted for custom getters and setters). */

/* An attribute stored in the object at byte `offset`. A null getter or setter reads or writes
 * the stored value by type (one atom); a non-null one replaces that. */
t_object* attr_offset_new(const char* name, const t_symbol* type, long flags, const method mget,
                          const method mset, long offset);

/* An attribute with custom getter and setter only. A null setter makes it read-only. */
t_object* attribute_new(const char* name, t_symbol* type, long flags, method mget, method mset);

/* Adds the attribute to the class (in order; the class owns it from then on). */
t_max_err class_addattr(t_class* c, t_object* attr);

/* The class's attribute of that name, or null. An attribute object answers object_method's
 * "gettype" with its type symbol. */
void* class_attr_get(t_class* c, t_symbol* attrname);

/* Clips numeric atoms given to the attribute's setter (or stored value) to [min, max]. */
t_max_err attr_addfilter_clip(void* attr, double min, double max, long usemin, long usemax);

/* Sets a property (e.g. "label", "style", "enumvals") of the class's attribute `attrname` from
 * a text. The text is kept exactly as given and also parsed into atoms (whitespace separates
 * atoms, double quotes group one symbol, numbers become longs or floats). */
t_max_err class_attr_addattr_parse(t_class* c, const char* attrname, const char* propname,
                                   t_symbol* type, long flags, const char* parsestr);

/* Sets a property from a format: one character per value that follows, 's' a t_symbol*, 'l' or
 * 'i' a t_atom_long, 'f' or 'd' a double. Its text is the values joined by single spaces. */
t_max_err class_attr_addattr_format(t_class* c, const char* attrname, const char* propname,
                                    const t_symbol* type, long flags, const char* fmt, ...);

/* The properties a patcher reads, with the host's macros for them (as in its SDK's
 * ext_obex_util.h): "save" 1 keeps the attribute's value in the patcher, which sets it again
 * through the setter when the patcher is opened; "default" is the value shown and restored as
 * the default, parsed as the attribute's type. */
#define USESYM(x) gensym(#x)
#define CLASS_ATTR_ATTR_PARSE class_attr_addattr_parse
#define CLASS_ATTR_ATTR_FORMAT class_attr_addattr_format
#define CLASS_ATTR_DEFAULT(c, attrname, flags, parsestr)                                           \
  {                                                                                                \
    t_object* theattr = (t_object*)class_attr_get(c, gensym(attrname));                            \
    CLASS_ATTR_ATTR_PARSE(c, attrname, "default",                                                  \
                          (t_symbol*)object_method(theattr, USESYM(gettype)), flags, parsestr);    \
  }
#define CLASS_ATTR_SAVE(c, attrname, flags)                                                        \
  CLASS_ATTR_ATTR_PARSE(c, attrname, "save", USESYM(long), flags, "1")
#define CLASS_ATTR_DEFAULT_SAVE(c, attrname, flags, parsestr)                                      \
  {                                                                                                \
    CLASS_ATTR_DEFAULT(c, attrname, flags, parsestr);                                              \
    CLASS_ATTR_SAVE(c, attrname, flags);                                                           \
  }

/* Number of leading creation arguments before the first symbol starting with '@'. */
long attr_args_offset(short ac, t_atom* av);

/* For every "@name value..." group in the arguments, sets attribute `name` of `x` with the
 * atoms up to the next '@' symbol (possibly none), through the attribute's setter. Unknown or
 * read-only attributes are reported on the console as errors. */
void attr_args_process(void* x, short ac, t_atom* av);

/* Tells the host that attribute `attrname` changed; recorded per object. */
t_max_err object_attr_touch(t_object* x, t_symbol* attrname);

/* ---- objects ---------------------------------------------------------------------------- */

/* A zero-filled block of the class size, known to the host as an object of that class. */
void* object_alloc(t_class* c);

/* Frees any host object: plug-in objects (calls the class's destruction function, then
 * releases the block), clocks, buffer references and buffer objects. Null is ignored. */
t_max_err object_free(void* x);
void freeobject(void* x);

/* Sends an untyped message: object_method(x, s, ...) with up to eight arguments, each an
 * integer or a pointer, passed on as a pointer-sized value (object_method_imp receives them so).
 * For plug-in objects the method must be A_CANT; it receives the eight values after x. Host
 * objects answer:
 *   signal chain: "dsp_add64" (t_object* x, t_perfroutine64 f, long flags, void* userparam)
 *   buffer~:      "getname" returns its t_symbol*; "dirty" marks it changed.
 *   attribute:    "gettype" returns its type symbol.
 * Returns the method's result, or null when nothing answers. */
void* object_method_imp(void* x, void* sym, void* p1, void* p2, void* p3, void* p4, void* p5,
                        void* p6, void* p7, void* p8);
#define MAXHOST_ARG(p) ((void*)(t_ptr_int)(p))
#define MAXHOST_NTH_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, N, ...) N
#define MAXHOST_METHOD_(...)                                                                       \
  MAXHOST_NTH_(__VA_ARGS__, MAXHOST_METHOD_10, MAXHOST_METHOD_9, MAXHOST_METHOD_8,                 \
               MAXHOST_METHOD_7, MAXHOST_METHOD_6, MAXHOST_METHOD_5, MAXHOST_METHOD_4,             \
               MAXHOST_METHOD_3, MAXHOST_METHOD_2, MAXHOST_METHOD_1, )
#define MAXHOST_METHOD_2(x, s) MAXHOST_METHOD_10(x, s, 0, 0, 0, 0, 0, 0, 0, 0)
#define MAXHOST_METHOD_3(x, s, a) MAXHOST_METHOD_10(x, s, a, 0, 0, 0, 0, 0, 0, 0)
#define MAXHOST_METHOD_4(x, s, a, b) MAXHOST_METHOD_10(x, s, a, b, 0, 0, 0, 0, 0, 0)
#define MAXHOST_METHOD_5(x, s, a, b, c) MAXHOST_METHOD_10(x, s, a, b, c, 0, 0, 0, 0, 0)
#define MAXHOST_METHOD_6(x, s, a, b, c, d) MAXHOST_METHOD_10(x, s, a, b, c, d, 0, 0, 0, 0)
#define MAXHOST_METHOD_7(x, s, a, b, c, d, e) MAXHOST_METHOD_10(x, s, a, b, c, d, e, 0, 0, 0)
#define MAXHOST_METHOD_8(x, s, a, b, c, d, e, f) MAXHOST_METHOD_10(x, s, a, b, c, d, e, f, 0, 0)
#define MAXHOST_METHOD_9(x, s, a, b, c, d, e, f, g) MAXHOST_METHOD_10(x, s, a, b, c, d, e, f, g, 0)
#define MAXHOST_METHOD_10(x, s, a, b, c, d, e, f, g, h)                                            \
  object_method_imp(MAXHOST_ARG(x), MAXHOST_ARG(s), MAXHOST_ARG(a), MAXHOST_ARG(b),                \
                    MAXHOST_ARG(c), MAXHOST_ARG(d), MAXHOST_ARG(e), MAXHOST_ARG(f),                \
                    MAXHOST_ARG(g), MAXHOST_ARG(h))
#define object_method(...) MAXHOST_METHOD_(__VA_ARGS__)(__VA_ARGS__)

/* Sends a typed message (selector with atoms). Plug-in objects: their method of that name, or
 * their attribute of that name (set with the atoms). buffer~ objects answer:
 *   "sizeinsamps" frames [channels]: re-allocate (overlapping samples kept, new ones zero);
 *                 main thread only; refused while its samples are locked;
 *   "sr" rate:    set the sample rate (a positive number);
 *   "dirty":      mark changed.
 * `rv` may be null; it receives nothing. Returns MAX_ERR_NONE when the message was handled. */
t_max_err object_method_typed(void* x, t_symbol* s, long ac, t_atom* av, t_atom* rv);

/* The unique symbol for a text (never null; null gives the empty symbol). */
t_symbol* gensym(const char* s);
t_symbol* gensym_tr(const char* s);

/* Copies at most size - 1 characters and always terminates (size > 0). Returns dst. */
char* strncpy_zero(char* dst, const char* src, long size);

/* ---- console ---------------------------------------------------------------------------- */

/* printf-style texts shown as information, warning or error, recorded with their object. */
void object_post(t_object* x, const char* fmt, ...);
void object_warn(t_object* x, const char* fmt, ...);
void object_error(t_object* x, const char* fmt, ...);

/* ---- outlets ---------------------------------------------------------------------------- */

/* Creates an outlet left of those already made (outlets are created right to left). `type` is
 * recorded: "signal", "float", "list", or null for any message. */
void* outlet_new(void* x, const char* type);
void* floatout(void* x);
void* listout(void* x);

/* Sends a list of atoms (selector s, "list" when null) out of the outlet; recorded. */
void* outlet_list(t_outlet* o, t_symbol* s, short ac, t_atom* av);

/* Stores an object under a key for x; "dumpout" names the dumpout outlet. */
t_max_err object_obex_store(void* x, t_symbol* key, t_object* val);

/* Sends selector s with atoms out of x's stored "dumpout" outlet (nothing when none). */
void object_obex_dumpout(void* x, t_symbol* s, long ac, t_atom* av);

/* ---- atoms ------------------------------------------------------------------------------ */

t_atom_long atom_getlong(const t_atom* a);   /* floats truncate; others 0 */
t_atom_float atom_getfloat(const t_atom* a); /* others 0 */
t_symbol* atom_getsym(const t_atom* a);      /* non-symbols give the empty symbol */
t_max_err atom_setlong(t_atom* a, t_atom_long v);
t_max_err atom_setfloat(t_atom* a, double v);
t_max_err atom_setsym(t_atom* a, t_symbol* s);

/* Sets the first min(ac, count) atoms to the doubles given. */
t_max_err atom_setdouble_array(long ac, t_atom* av, long count, double* vals);

/* Room for atoms, for getters: when *ac and *av already give enough room they are kept
 * (*alloc = 0); otherwise new zeroed atoms are allocated (*alloc = 1) and *ac set to the size
 * (1 for atom_alloc, minsize for atom_alloc_array). Memory comes from malloc. */
t_max_err atom_alloc(long* ac, t_atom** av, char* alloc);
t_max_err atom_alloc_array(long minsize, long* ac, t_atom** av, char* alloc);

/* ---- audio ------------------------------------------------------------------------------ */

/* Perform routine, called on the audio thread once per block with the signal vectors. */
typedef void (*t_perfroutine64)(t_object* x, t_object* dsp64, double** ins, long numins,
                                double** outs, long numouts, long sampleframes, long flags,
                                void* userparam);

/* Initialises the signal header of a new object of a signal class, with its number of signal
 * inlets (0 for none): every such object calls it in its creation function. The host refuses
 * to start signal processing of an object that did not (recorded as a fault). */
void z_dsp_setup(t_pxobject* x, long nsignals);

/* Takes an object of a signal class out of signal processing: its destruction function calls
 * it first, before it frees anything else. Recorded as a fault when it is missing or late. */
void z_dsp_free(t_pxobject* x);

/* Zeroes n doubles. */
void set_zero64(double* dst, long n);

/* Registers a perform routine with the signal chain (same as the chain's "dsp_add64"). */
void dsp_add64(t_object* chain, t_object* x, t_perfroutine64 f, long flags, void* userparam);

/* ---- scheduling ------------------------------------------------------------------------- */

/* A clock whose routine `fn(obj)` runs later on the main thread (see maxhost_clock_fire).
 * Free it with object_free or freeobject. */
t_clock* clock_new(void* obj, method fn);

/* Schedules the clock (the delay is ignored: pending clocks fire when the test says so).
 * Callable from any thread, and lock-free. */
void clock_delay(t_clock* x, long milliseconds);

/* A qelem: its routine `fn(obj)` runs on the main thread once it is set, however often it was
 * set before it ran (see maxhost_qelem_run). Free it with qelem_free. */
void* qelem_new(void* obj, method fn);
/* Callable from any thread, and lock-free. */
void qelem_set(t_qelem* q);
void qelem_free(t_qelem* q);

/* Non-zero on the host's main thread (see maxhost_set_main_thread). */
short systhread_ismainthread(void);

/* Queues fn(ob, sym, argc, argv) to run on the main thread (always queued, even when called
 * there), with a copy of the atoms; the main thread's pump runs it (maxhost_defer_run).
 * Callable from any thread. The deferred function is declared
 *   void fn(void* ob, t_symbol* sym, short argc, t_atom* argv); */
void* defer_low(void* ob, method fn, t_symbol* sym, short argc, t_atom* argv);

/* ---- buffers ---------------------------------------------------------------------------- */

/* A reference that follows the buffer~ named `name`, whichever object bears the name now.
 * `self` is the owner: it receives the notifications through its "notify" method and must
 * hand every one of them on with buffer_ref_notify, which is how the reference learns of a
 * buffer~ that takes the name ("globalsymbol_binding", sent by the name's registration with
 * the buffer as data) or leaves it ("globalsymbol_unbinding", before the buffer is freed), and
 * of changes to its buffer (sent by the buffer). A reference used after its buffer~ was freed
 * unnoticed is a host fault. A reference without an owner is told directly. Free it with
 * object_free. */
t_buffer_ref* buffer_ref_new(t_object* self, t_symbol* name);

/* The buffer object currently named by the reference, or null. */
t_buffer_obj* buffer_ref_getobject(t_buffer_ref* x);

/* Non-zero when a buffer of the reference's name exists. */
t_atom_long buffer_ref_exists(t_buffer_ref* x);

/* Hands a notification the owner received on to the reference, which takes in those about
 * its own name or buffer and ignores the rest (counted: maxhost_buffer_ref_notify_count). */
t_max_err buffer_ref_notify(t_buffer_ref* x, t_symbol* s, t_symbol* msg, void* sender, void* data);

/* Locks the buffer's interleaved samples in place and returns them, or null (no buffer, or no
 * storage: then nothing is locked and nothing must be unlocked). Each non-null lock must be
 * paired with buffer_unlocksamples. Usable from any thread; never waits for a lock holder. */
float* buffer_locksamples(t_buffer_obj* b);
void buffer_unlocksamples(t_buffer_obj* b);

t_atom_long buffer_getframecount(t_buffer_obj* b);   /* 0 for null */
t_atom_long buffer_getchannelcount(t_buffer_obj* b); /* 0 for null */
t_atom_float buffer_getsamplerate(t_buffer_obj* b);  /* 0 for null */

/* Marks the buffer's contents changed (counted; see maxhost_buffer_dirty_count). */
t_max_err buffer_setdirty(t_buffer_obj* b);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
