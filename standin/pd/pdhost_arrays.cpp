// The stand-in Pd's arrays: float arrays found by name. Each resize moves the samples, as it
// may in Pd, so that a pointer kept across one is caught.
#include "HostState.hpp"
#include "PdHost.hpp"

#include <algorithm>

namespace pdhost {

namespace {

t_class gArrayClass = [] {
  t_class c;
  c.name = "array";
  return c;
}();

t_garray* findArray(const std::string& name) {
  auto found = state().arrays.find(gensym(name.c_str()));
  return found == state().arrays.end() ? nullptr : found->second.get();
}

// Samples up to the shorter length are kept and new points are 0: three samples resized to 5 gain
// two zeros, and a resize to 0 or less leaves one point. The new vector is filled while the old
// one still exists, so its storage is at another address.
void resizeWords(t_garray& array, long frames) {
  std::vector<t_word> words(static_cast<std::size_t>(std::max(frames, 1L)));
  for (std::size_t i = 0; i < words.size(); ++i)
    words[i].w_float = i < array.words.size() ? array.words[i].w_float : 0;
  array.words = std::move(words);
}

} // namespace

void setArray(const std::string& name, const std::vector<float>& samples) {
  t_symbol* s = gensym(name.c_str());
  auto& array = state().arrays[s];
  // A new garray replaces any earlier one, so pointers to the old object end here as well as
  // pointers to its words.
  array = std::make_unique<_garray>(_garray{garray_class, s, {}});
  // An empty sample list still gives one point, of value 0.
  resizeWords(*array, static_cast<long>(samples.size()));
  for (std::size_t i = 0; i < samples.size(); ++i)
    array->words[i].w_float = samples[i];
}

void resizeArray(const std::string& name, long frames) {
  if (t_garray* array = findArray(name)) resizeWords(*array, frames);
}

void deleteArray(const std::string& name) {
  state().arrays.erase(gensym(name.c_str()));
}

} // namespace pdhost

using namespace pdhost;

extern "C" {

t_class* garray_class = &gArrayClass;

t_pd* pd_findbyclass(t_symbol* s, const t_class* c) {
  onPdThread("pd_findbyclass");
  if (c != garray_class) fault("pd_findbyclass of a class other than arrays");
  auto found = state().arrays.find(s);
  // The cast relies on pd being the first member of the garray.
  return found == state().arrays.end() ? nullptr : reinterpret_cast<t_pd*>(found->second.get());
}

// The words stay the array's own: the pointer handed out holds until the array is next resized,
// remade or deleted, so callers must fetch it again after any of these.
int garray_getfloatwords(t_garray* x, int* size, t_word** vec) {
  onPdThread("garray_getfloatwords");
  *size = static_cast<int>(x->words.size());
  *vec = x->words.data();
  return 1;
}

void garray_resize_long(t_garray* x, long n) {
  onPdThread("garray_resize_long");
  resizeWords(*x, n);
}

// There is nothing to draw here, so only the calling thread is checked.
void garray_redraw(t_garray*) {
  onPdThread("garray_redraw");
}

} // extern "C"
