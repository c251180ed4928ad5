#pragma once

// A stand-in for the few parts of Pure Data's runtime that the Vesk externals call, in the
// process, so that a fuzz target can drive the Pd binding as a patch and Pd's scheduler do:
// classes and their methods (class_new, class_addmethod, class_addanything), object boxes,
// messages dispatched by selector, outlets, the console, clocks in logical time, arrays found
// by name, and the signal chain run block by block. Written from m_pd.h's declarations and
// Pd's documented behaviour, it holds only what the binding uses: a method of another
// argument type, or a call from a thread other than Pd's, aborts, as do the binding's misuses
// it can see (an outlet message on a signal outlet, a clock left when the patch ends, ...).
//
// What the objects print and send is kept as a transcript (post's lines, pd_error's as
// "error: ...", each outlet message as "outlet N: selector atoms..."), shown with a fault;
// PDHOST_ECHO in the environment prints it on stderr as it grows.

#include "m_pd.h"

#include <string>
#include <vector>

namespace pdhost {

// ---- object boxes and messages --------------------------------------------------------------

// An object box "className args...": the class's creator with the arguments; none when the
// class is unknown or its creator refused (Pd's "couldn't create").
t_pd* create(const char* className, int argc, t_atom* argv);

// A message box's message, by Pd's rules: a first atom that is a symbol is the selector; one
// number alone is "float", more atoms starting with a number are "list"; no atoms, "bang".
// The selector's method takes it, else the class's anything method, else an error.
void send(t_pd* x, int argc, t_atom* argv);

// An object box is deleted with pd_free: its free method, its outlets, its memory.

// ---- arrays ---------------------------------------------------------------------------------

// Makes the array `name` (or remakes it) with these samples.
void setArray(const std::string& name, const std::vector<float>& samples);
// Resizes the array, if there is one, as Pd's array "resize" does (to at least one point).
void resizeArray(const std::string& name, long frames);
void deleteArray(const std::string& name);

// ---- time and the DSP -----------------------------------------------------------------------

// Runs before every clock fires.
void setBeforeClock(void (*hook)());
// Logical time runs on by `milliseconds`, firing the clocks due on the way in order.
void advance(double milliseconds);
// Fires clocks until none is set; aborts when they keep setting each other after many.
void settle();

// DSP on with this block size and sample rate: every object's dsp method adds its routines;
// the chain is made again whenever an object comes or goes while it is on.
void startDSP(int blockSize, t_float sampleRate);
void stopDSP();
// One scheduler tick: the clocks due before the tick ends, then (with DSP on) the chain, on
// output vectors filled with not-a-number beforehand. Aborts when a routine returns another
// place in the chain than its own end, leaves an output sample that is not finite, or (under
// AddressSanitizer) allocates.
void tick();
t_float sampleRate();
int blockSize();
// The k-th signal of the chain (the objects' signal outlets in the order they were made), a
// block of samples after a tick; none beyond the last.
const t_sample* signal(std::size_t k);

// What the objects printed and sent so far, one line each (see above).
const std::vector<std::string>& transcript();

// ---- the end of a patch ---------------------------------------------------------------------

// Ends a patch: DSP off, arrays deleted, transcript cleared, time back to 0. Aborts when an
// object, an outlet or a clock is left over.
void reset();

} // namespace pdhost
