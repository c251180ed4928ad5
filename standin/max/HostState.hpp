// Internal records of the stand-in host, shared by its sources. Not part of the plug-in API.
#pragma once

#include "maxhost.h"
#include "maxhost_control.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace maxhost {

enum class Kind { Plugin, Attribute, Clock, Qelem, BufferRef, Buffer, Chain };

struct Message {
  t_symbol* selector;
  std::vector<t_atom> atoms;
};

struct Outlet {
  t_object* owner;
  std::string type;
  std::vector<Message> messages;
};

struct Property {
  t_symbol* name;
  const t_symbol* type;
  std::string text;
  std::vector<t_atom> atoms;
};

// Host-made objects start with a t_object so that plug-ins can hold them as objects.
struct AttrRec {
  t_object header{};
  t_symbol* name = nullptr;
  t_symbol* type = nullptr;
  long flags = 0;
  method get = nullptr;
  method set = nullptr;
  long offset = -1; // byte offset of a stored value, -1 for none
  bool clip = false;
  double clipMin = 0.0;
  double clipMax = 0.0;
  bool useMin = false;
  bool useMax = false;
  std::vector<Property> properties;
};

struct MethodRec {
  t_symbol* name;
  method fn;
  std::vector<short> types;
};

} // namespace maxhost

// A class as its plug-in builds it in ext_main. Classes live as long as the process.
struct maxclass {
  std::string name;
  method create = nullptr;
  method destroy = nullptr;
  long size = 0;
  bool signal = false;
  bool dumpoutWrapped = false;
  std::vector<maxhost::MethodRec> methods;
  std::vector<maxhost::AttrRec*> attrs; // owned from class_addattr on
};

namespace maxhost {

// A clock or a qelem: its routine, and whether it is due.
struct ClockObj {
  t_object header{};
  void* owner = nullptr;
  method fn = nullptr;
  std::atomic<bool> pending{false};
};

// A buffer name and whichever buffer bears it now. It is also the name's registration, the
// sender of the notifications that a buffer~ took or left the name. Slots live as long as the
// process.
struct BufferObj;
struct NameSlot {
  t_symbol* name = nullptr;
  std::atomic<BufferObj*> current{nullptr};
  std::atomic<long> refs{0};
  std::atomic<long> notifies{0}; // notifications the name's references took in
};

// Sample storage is guarded without blocking: holders count themselves in `locks`; a writer
// (re-allocation or free) raises `writer` and proceeds only when no holder is in, while a
// holder that sees `writer` backs out. Buffer records are never deleted, so a stale pointer
// obtained through a reference just before a free stays safe to use; only storage is freed.
struct BufferObj {
  t_object header{};
  NameSlot* slot = nullptr;
  std::atomic<long> locks{0};
  std::atomic<bool> writer{false};
  std::atomic<bool> dead{false};
  std::atomic<bool> storageFreed{false};
  std::atomic<t_atom_long> frames{0};
  std::atomic<t_atom_long> channels{0};
  std::atomic<double> sampleRate{0.0};
  std::atomic<long> dirty{0};
  std::vector<float> samples; // written only by a writer that is alone
};

// A reference learns which buffer~ bears its name only from the notifications its owner
// passes on (buffer_ref_notify), as in the real host: an owner that drops them keeps a
// reference to a buffer that is gone, or to none when one has come.
struct RefObj {
  t_object header{};
  t_object* owner = nullptr;
  NameSlot* slot = nullptr;
  std::atomic<BufferObj*> bound{nullptr};
};

struct Routine {
  t_object* object;
  t_perfroutine64 fn;
  long flags;
  void* user;
};

struct ChainObj {
  t_object header{};
  t_object* object = nullptr;
  double sampleRate = 0.0;
  long blockSize = 0;
  long numIns = 0;
  long numOuts = 0;
  std::vector<Routine> routines;
  std::vector<std::vector<double>> inVectors;
  std::vector<std::vector<double>> outVectors;
  std::vector<double*> inPointers;
  std::vector<double*> outPointers;
};

// What the host knows about each live object it made or allocated.
struct Record {
  Kind kind = Kind::Plugin;
  t_class* cls = nullptr;
  std::vector<Outlet*> outlets; // from the left
  std::map<t_symbol*, t_object*> obex;
  std::vector<t_symbol*> touches;
  std::string savedAttributes; // the text maxhost_attr_save last gave
  long signalInlets = 0;
  bool dspSetUp = false; // z_dsp_setup was called
};

struct ConsoleEntry {
  int kind;
  t_object* object;
  std::string text;
};

struct State {
  std::mutex lock; // guards everything below; never held while plug-in code runs
  std::unordered_map<const void*, Record> records;
  std::unordered_map<t_symbol*, std::map<t_symbol*, t_class*>> namespaces;
  std::vector<t_class*> classes;
  std::deque<ConsoleEntry> console; // a deque keeps texts in place while it grows
  std::unordered_map<t_symbol*, NameSlot*> slots;
  std::vector<BufferObj*> buffers; // every buffer record ever made
  std::vector<void*> loaded;       // dlopen handles
  std::atomic<long> faults{0};
  std::atomic<bool> seeding{false};
  std::atomic<t_atom_long> seed{0};
  std::atomic<bool> echo{false};
};

// The state and the records of live objects (HostState.cpp).
State& state();
Record* findRecord(const void* x); // caller holds state().lock
Kind* findKind(const void* x);     // caller holds state().lock; null for unknown pointers
void addRecord(const void* x, Kind kind, t_class* cls = nullptr);
bool recordOf(const void* x, Kind& kind, t_class*& cls); // false when x is unknown
t_class* classOf(const void* x);                         // null unless x is a plug-in object

// The console (maxhost_console.cpp).
void consoleAdd(int kind, t_object* x, std::string text);

// A registered function through its real signature. Casting through void (*)() says that the
// change of type is meant, as the host's calling convention is.
template <typename F>
F callAs(method m) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(m));
}

// A fault of a plug-in that real hosts may not survive: counted and put on the console.
void hostFault(t_object* x, std::string text);

// Runs plug-in code; an exception escaping it is recorded as a host fault instead of
// unwinding through the host.
template <typename F>
bool guarded(t_object* x, const char* what, F&& f) {
  try {
    f();
    return true;
  } catch (const std::exception& e) {
    hostFault(x, std::string("exception escaped from ") + what + ": " + e.what());
  } catch (...) {
    hostFault(x, std::string("exception escaped from ") + what);
  }
  return false;
}

// Atoms and their text form (maxhost_atoms.cpp).
t_atom makeLong(t_atom_long v);
t_atom makeFloat(double v);
t_atom makeSym(t_symbol* s);
std::vector<t_atom> parseAtoms(const char* text);
std::string atomsText(const std::vector<t_atom>& atoms);

// Classes (maxhost_classes.cpp).
const MethodRec* findMethod(t_class* c, t_symbol* name);
void* classCreate(t_class* c, t_symbol* name, long ac, t_atom* av, bool& ok);

// Attributes (maxhost_attributes.cpp).
AttrRec* findAttr(t_class* c, t_symbol* name);
bool attrReadOnly(const AttrRec* a);
t_max_err attrSet(t_object* x, AttrRec* a, long ac, const t_atom* av);
long attrGet(t_object* x, AttrRec* a, std::vector<t_atom>& out); // -1 on failure
t_max_err attrFree(AttrRec* a); // refused for an attribute a class owns

// Objects (maxhost_objects.cpp): z_dsp_free was called for x.
void dspFreed(const void* x);

// Clocks and deferred calls (maxhost_clocks.cpp).
void clockFree(ClockObj* c);

// Signal chains (maxhost_audio.cpp).
void chainAdd(ChainObj* chain, t_object* x, t_perfroutine64 f, long flags, void* user);
void chainFree(ChainObj* chain);
void dropRoutines(const t_object* x); // from every chain; caller holds state().lock

// Buffers and buffer references (maxhost_buffer.cpp).
void bufferFree(BufferObj* b);
void refFree(RefObj* r);
void* bufferMethod(BufferObj* b, t_symbol* s);
t_max_err bufferTyped(BufferObj* b, t_symbol* s, long ac, const t_atom* av);

} // namespace maxhost
