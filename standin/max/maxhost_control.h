/* maxhost control: what a patch and the host's own machinery would do, for tests. Loads
 * plug-in files, creates objects, sends messages, reads and writes attributes, inspects
 * outlets, the console, attribute touches and properties, runs the signal chain, fires clocks
 * and manages named buffer~ objects.
 *
 * Texts returned as const char* stay valid until the record they come from is cleared or its
 * object freed (symbol names stay valid for ever). */
#ifndef MAXHOST_CONTROL_H
#define MAXHOST_CONTROL_H

#include "maxhost.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The host library exports these declarations and nothing else. */
#pragma GCC visibility push(default)

/* ---- plug-ins and objects --------------------------------------------------------------- */

/* Loads a plug-in file (dlopen; LoadLibrary on Windows) and calls its `void ext_main(void*)` once;
 * loading the same file again does nothing. Errors (file, missing entry point) are written to
 * `error` when it is not null (size bytes). Files stay loaded until the process ends. */
t_max_err maxhost_load(const char* path, char* error, long size);

/* Loads "<dir>/<classname>.so" ("<classname>.mxe64" on Windows), the plug-in file named after
 * its class. */
t_max_err maxhost_load_class(const char* dir, const char* classname, char* error, long size);

/* The class registered under the name in the "box" space, or null. */
t_class* maxhost_class_find(const char* classname);

/* Creates an object as a patch box would, with creation arguments (copied). Returns null when
 * the class is unknown or its creation function returned null. */
t_object* maxhost_new(const char* classname, long ac, const t_atom* av);

/* Same, with the arguments written as text, e.g. "1024 @fftsettings 512 128 -1". */
t_object* maxhost_new_text(const char* classname, const char* args);

/* The name of an object's class ("" for unknown objects). */
const char* maxhost_object_classname(t_object* x);

/* Parses a text into atoms as a message box would: whitespace separates, double quotes group
 * one symbol, integers become A_LONG, other numbers A_FLOAT, the rest A_SYM. Returns the
 * number of atoms found (may exceed maxcount; only maxcount are written). */
long maxhost_parse(const char* text, t_atom* out, long maxcount);

/* ---- messages --------------------------------------------------------------------------- */

/* Sends a typed message to an object (object_method_typed). */
t_max_err maxhost_send(t_object* x, const char* selector, long ac, const t_atom* av);

/* Same, from text: the first word is the selector, e.g. "fftsettings 1024 512 -1". */
t_max_err maxhost_send_text(t_object* x, const char* message);

/* Calls the object's "assist" method; writes its text (at most size - 1 characters) to text.
 * io is ASSIST_INLET or ASSIST_OUTLET, number the inlet or outlet from the left. Returns
 * MAX_ERR_GENERIC when it has no such method. */
t_max_err maxhost_assist(t_object* x, long io, long number, char* text, long size);

/* Number of classes' methods, and a method's name by registration order (null past the end). */
long maxhost_class_method_count(const char* classname);
const char* maxhost_class_method_name(const char* classname, long i);
/* Non-zero when the class has a method of that name. */
long maxhost_class_has_method(const char* classname, const char* name);
/* The argument-type codes a method was registered with (count; up to maxcount written). */
long maxhost_class_method_types(const char* classname, const char* name, short* types,
                                long maxcount);
/* Non-zero when class_dspinit / class_dumpout_wrap were called for the class. */
long maxhost_class_is_signal(const char* classname);
long maxhost_class_dumpout_wrapped(const char* classname);

/* ---- attributes ------------------------------------------------------------------------- */

/* Sets an attribute as a patch would: the clip filter is applied, then the custom setter or
 * the stored value. MAX_ERR_GENERIC for unknown or read-only attributes (nothing changes). */
t_max_err maxhost_attr_set(t_object* x, const char* name, long ac, const t_atom* av);
t_max_err maxhost_attr_set_text(t_object* x, const char* name, const char* values);
t_max_err maxhost_attr_setlong(t_object* x, const char* name, t_atom_long v);
t_max_err maxhost_attr_setfloat(t_object* x, const char* name, double v);
t_max_err maxhost_attr_setsym(t_object* x, const char* name, const char* v);

/* Reads an attribute through its getter (or stored value). Returns the number of atoms (only
 * maxcount are written), or -1 for an unknown attribute or a failing getter. */
long maxhost_attr_get(t_object* x, const char* name, t_atom* out, long maxcount);
/* First atom converted; 0, 0.0 and "" when there is none. */
t_atom_long maxhost_attr_getlong(t_object* x, const char* name);
double maxhost_attr_getfloat(t_object* x, const char* name);
const char* maxhost_attr_getsym(t_object* x, const char* name);

/* What a patcher being saved keeps of an object's attributes: for every attribute whose
 * "save" property is 1, in the class's order, a line "name value..." of the value its getter
 * gives (floats with every digit, symbols in double quotes). The text stays valid until the
 * next call for the object or its freeing. Null for an unknown object. */
const char* maxhost_attr_save(t_object* x);
/* What a patcher being opened does with that text once the box's object exists: sets each
 * attribute through its setter, in the order saved. MAX_ERR_GENERIC when one fails. */
t_max_err maxhost_attr_restore(t_object* x, const char* saved);

/* A class's attributes in the order they were added. */
long maxhost_class_attr_count(const char* classname);
const char* maxhost_class_attr_name(const char* classname, long i);

/* An attribute's type symbol name, or null when the attribute does not exist. */
const char* maxhost_attr_type(const char* classname, const char* attr);
/* Non-zero when the attribute cannot be set (no setter and no stored value, or set flags). */
long maxhost_attr_readonly(const char* classname, const char* attr);
/* Non-zero when it has a clip filter; writes its range and which ends are used. */
long maxhost_attr_clip(const char* classname, const char* attr, double* min, double* max,
                       long* usemin, long* usemax);
/* A property's text ("label", "style", "enumvals", ...), exactly as given, or null. */
const char* maxhost_attr_property(const char* classname, const char* attr, const char* prop);
/* The type symbol's name a property was given with ("symbol", "atom", ...), or null. */
const char* maxhost_attr_property_type(const char* classname, const char* attr, const char* prop);
/* A property's atoms (count; up to maxcount written), or -1 when it does not exist. */
long maxhost_attr_property_atoms(const char* classname, const char* attr, const char* prop,
                                 t_atom* out, long maxcount);

/* Attributes touched (object_attr_touch) on an object, in order, since the last clear. */
long maxhost_touch_count(t_object* x);
const char* maxhost_touch_name(t_object* x, long i);
void maxhost_touch_clear(t_object* x);

/* ---- outlets ---------------------------------------------------------------------------- */

/* Outlets numbered from the left, as a patch shows them. */
long maxhost_outlet_count(t_object* x);
/* The type given to outlet_new ("" for any message), or null past the end. */
const char* maxhost_outlet_type(t_object* x, long outlet);
/* The index from the left of an outlet pointer, or -1. */
long maxhost_outlet_index(t_object* x, void* outlet);
/* What x stored under a key with object_obex_store, or null. */
t_object* maxhost_obex_lookup(t_object* x, const char* key);

/* Messages sent out of an outlet since the last clear, in order. For message n writes its
 * selector (when selector is not null) and up to maxcount atoms; returns its atom count, or -1
 * past the end. */
long maxhost_outlet_message_count(t_object* x, long outlet);
long maxhost_outlet_message(t_object* x, long outlet, long n, const char** selector, t_atom* out,
                            long maxcount);
void maxhost_outlet_clear(t_object* x);

/* ---- console ---------------------------------------------------------------------------- */

/* Console kinds: post, warning, error, and host faults (an exception that escaped a plug-in
 * into the host; the host catches it, records it and goes on). */
enum { MAXHOST_POST = 0, MAXHOST_WARN = 1, MAXHOST_ERROR = 2, MAXHOST_FAULT = 3 };

typedef struct t_maxhost_console_entry {
  int kind;
  t_object* object;
  const char* text;
} t_maxhost_console_entry;

long maxhost_console_count(void);
/* Entry i, or MAX_ERR_GENERIC past the end. The text stays valid until maxhost_console_clear. */
t_max_err maxhost_console_entry(long i, t_maxhost_console_entry* out);
void maxhost_console_clear(void);
/* Also print every entry to standard error (off by default). */
void maxhost_console_set_echo(long on);
/* Number of exceptions that escaped into the host since the start. */
long maxhost_fault_count(void);

/* ---- signal processing ------------------------------------------------------------------ */

/* Starts signal processing for one object: calls its "dsp64" method with a new signal chain,
 * the sample rate, the block size and the connection counts (one short per signal inlet, then
 * one per signal outlet; null means all connected; ncounts may be shorter than needed, the
 * rest counts as connected), and collects what it registers with "dsp_add64". Returns the
 * chain, or null when the object has no "dsp64" method. Freeing the object removes its
 * routines from the chain (do not free it while another thread performs the chain). */
t_object* maxhost_dsp_start(t_object* x, double samplerate, long blocksize, const short* counts,
                            long ncounts);

/* Numbers of signal inlets and outlets the chain passes to perform routines, its block size,
 * and how many perform routines were registered. */
long maxhost_dsp_numins(t_object* chain);
long maxhost_dsp_numouts(t_object* chain);
long maxhost_dsp_blocksize(t_object* chain);
long maxhost_dsp_routines(t_object* chain);

/* Runs nblocks blocks on the calling thread (which plays the audio thread). ins[i] gives
 * nblocks * blocksize samples for signal inlet i (ins or ins[i] null: zeros); outs[j] receives
 * nblocks * blocksize samples of signal outlet j (outs or outs[j] null: discarded). Before every
 * block the output vectors are filled with a non-zero pattern, as stale host vectors would be.
 * Allocates nothing. Returns MAX_ERR_GENERIC for a null chain. */
t_max_err maxhost_dsp_perform(t_object* chain, long nblocks, const double* const* ins,
                              double* const* outs);

void maxhost_dsp_stop(t_object* chain);

/* ---- clocks and threads ----------------------------------------------------------------- */

/* Fires every clock scheduled so far on the calling thread; returns how many fired. */
long maxhost_clock_fire(void);
long maxhost_clock_pending(void);

/* Runs, on the calling thread (the main thread), the functions deferred with defer_low so far,
 * in order; returns how many ran. Those they defer in turn wait for the next call. */
long maxhost_defer_run(void);
long maxhost_defer_pending(void);

/* Runs, on the calling thread (the main thread), the routine of every qelem set so far; returns
 * how many ran. One set again by its routine runs at the next call. */
long maxhost_qelem_run(void);
long maxhost_qelem_pending(void);

/* One round of the main thread's scheduler loop: fires the clocks due, runs the qelems set,
 * then the deferred functions; returns how many ran in all. */
long maxhost_main_pump(void);

/* Makes the calling thread the host's main thread (initially the thread that loaded the host
 * library). */
void maxhost_set_main_thread(void);
/* -1: systhread_ismainthread follows the main thread (the default); 0: always false on every
 * thread; 1: always true. */
void maxhost_set_main_thread_override(long mode);

/* ---- seeding ---------------------------------------------------------------------------- */

/* When on, every object created from now on (maxhost_new) whose class has an A_CANT method
 * "seedengines", declared void m(t_object* x, t_atom_long seed), receives the seed right after
 * its creation function returns, so that a host program gets the same random choices in every
 * run. Off by default. */
void maxhost_seed_new_objects(long on, t_atom_long seed);

/* ---- buffers ---------------------------------------------------------------------------- */

/* Creates the buffer~ `name` with frames x channels interleaved samples (copied from samples,
 * or zeros when null) at the sample rate. An earlier buffer of that name is freed (replaced).
 * As in the real host, the owners of references to the name hear of it: "globalsymbol_binding"
 * for the new buffer, then "globalsymbol_unbinding" for the one it replaces; freeing a buffer
 * (object_free) sends "globalsymbol_unbinding" before it goes (see buffer_ref_new).
 * Returns null for a bad size (frames < 0, channels < 1) or rate (not positive). */
t_buffer_obj* maxhost_buffer_new(const char* name, long frames, long channels, double samplerate,
                                 const float* samples);

/* The buffer now bearing the name, or null. */
t_buffer_obj* maxhost_buffer_find(const char* name);

/* The buffer's name. */
const char* maxhost_buffer_name(t_buffer_obj* b);

/* Copies up to maxcount interleaved samples out of / into the buffer; returns the number
 * copied. */
long maxhost_buffer_read(t_buffer_obj* b, float* out, long maxcount);
long maxhost_buffer_write(t_buffer_obj* b, const float* in, long count);

/* Number of locks now held on the buffer's samples. */
long maxhost_buffer_lock_count(t_buffer_obj* b);

/* How often the buffer was marked changed (buffer_setdirty or "dirty") since the last clear. */
long maxhost_buffer_dirty_count(t_buffer_obj* b);
void maxhost_buffer_clear_dirty(t_buffer_obj* b);

/* Sends the notification `msg` (e.g. "buffer_modified") from the buffer to every object holding
 * a reference of its name, through their "notify" methods, with s = the buffer's name,
 * sender = the buffer, data = null. Returns how many objects were notified. */
long maxhost_buffer_notify(t_buffer_obj* b, const char* msg);

/* Buffer references alive for a name, and how many notifications they took in (those of
 * buffer_ref_notify's calls that concern their name or buffer). */
long maxhost_buffer_ref_count(const char* name);
long maxhost_buffer_ref_notify_count(const char* name);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
