#pragma once

// Constraints on parameter values. Each offers
//   clamp<I>(value, values, descriptors, result)  replaces the candidate value of parameter I
//       by the constrained one, reading the set's current values (a tuple in table order);
//       when a result is given and the value changed, it becomes a warning with a text.
//   describe<I>(descriptors)  a short text for help output ("min 0", "<= end").
// Relational constraints (kRelational) compare with other parameters and run after every
// parameter's own constraints.

#include "client/Result.hpp"
#include "core/VeskTensor.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <type_traits>

namespace vesk::client {

namespace impl {

// Larger / smaller of two values; a NaN candidate gives way to the other value, so that
// a NaN never survives a constraint.
template <typename T>
T larger(T a, T b) {
  if constexpr (std::is_floating_point_v<T>)
    return std::fmax(a, b);
  else
    return a < b ? b : a;
}

template <typename T>
T smaller(T a, T b) {
  if constexpr (std::is_floating_point_v<T>)
    return std::fmin(a, b);
  else
    return b < a ? b : a;
}

template <typename T>
bool changed(T before, T after) {
  if constexpr (std::is_floating_point_v<T>)
    return before != after || std::isnan(before) || std::isnan(after);
  else
    return before != after;
}

template <std::size_t I, typename Descriptors>
constexpr const char* nameOf(const Descriptors& d) {
  return d.template get<I>().name;
}

template <typename T>
struct MinImpl {
  static constexpr bool kRelational = false;
  T bound;

  template <std::size_t I, typename V, typename Values, typename Descriptors>
  void clamp(V& v, Values&, const Descriptors& d, Result* r) const {
    const V before = v;
    v = larger(v, static_cast<V>(bound));
    if (r && changed(before, v)) {
      r->set(Result::kWarning);
      r->addMessage(nameOf<I>(d), " value, ", before, ", below absolute minimum ", v);
    }
  }

  template <std::size_t I, typename Descriptors>
  std::string describe(const Descriptors&) const {
    return makeMessage("min ", bound);
  }
};

template <typename T>
struct MaxImpl {
  static constexpr bool kRelational = false;
  T bound;

  template <std::size_t I, typename V, typename Values, typename Descriptors>
  void clamp(V& v, Values&, const Descriptors& d, Result* r) const {
    const V before = v;
    v = smaller(v, static_cast<V>(bound));
    if (r && changed(before, v)) {
      r->set(Result::kWarning);
      r->addMessage(nameOf<I>(d), " value (", before, ") above absolute maximum (", v, ")");
    }
  }

  template <std::size_t I, typename Descriptors>
  std::string describe(const Descriptors&) const {
    return makeMessage("max ", bound);
  }
};

// Raised (Upper false) or lowered (Upper true) to the current value of each listed parameter
// in turn.
template <bool Upper, std::size_t... Others>
struct LimitImpl {
  static constexpr bool kRelational = true;

  template <std::size_t I, typename V, typename Values, typename Descriptors>
  void clamp(V& v, Values& values, const Descriptors& d, Result* r) const {
    (apply<I, Others>(v, values, d, r), ...);
  }

  template <std::size_t I, typename Descriptors>
  std::string describe(const Descriptors& d) const {
    constexpr const char* relation = Upper ? "<= " : ">= ";
    std::string out;
    ((out += out.empty() ? relation : (Upper ? ", <= " : ", >= "), out += nameOf<Others>(d)), ...);
    return out;
  }

private:
  template <std::size_t I, std::size_t Other, typename V, typename Values, typename Descriptors>
  static void apply(V& v, Values& values, const Descriptors& d, Result* r) {
    const V before = v;
    const auto limit = static_cast<V>(std::get<Other>(values));
    v = Upper ? smaller(v, limit) : larger(v, limit);
    if (r && changed(before, v)) {
      r->set(Result::kWarning);
      if constexpr (Upper)
        r->addMessage(nameOf<I>(d), " value, ", before, ", above parameter ", nameOf<Other>(d),
                      " (", v, ")");
      else
        r->addMessage(nameOf<I>(d), " value (", before, ") below parameter ", nameOf<Other>(d),
                      " (", v, ")");
    }
  }
};

template <std::size_t... Others>
using LowerLimitImpl = LimitImpl<false, Others...>;
template <std::size_t... Others>
using UpperLimitImpl = LimitImpl<true, Others...>;

} // namespace impl

// Integer parameters only: raised to the smallest power of two not below the value.
// Values below 1 become 1; a value above the largest power of two the type holds (2^62 for
// 64-bit values) is lowered to that one, with a warning that says so.
struct PowerOfTwo {
  static constexpr bool kRelational = false;

  template <typename V>
  static constexpr V largest() {
    return static_cast<V>(V{1} << (std::numeric_limits<V>::digits - 1));
  }

  template <typename V>
  static constexpr V next(V v) {
    if (v <= 1) return 1;
    V p = 1;
    while (p < v && p < largest<V>())
      p <<= 1;
    return p;
  }

  template <std::size_t I, typename V, typename Values, typename Descriptors>
  void clamp(V& v, Values&, const Descriptors& d, Result* r) const {
    static_assert(std::is_integral_v<V>, "PowerOfTwo constrains integer parameters");
    const V before = v;
    v = next(v);
    if (r && before != v) {
      r->set(Result::kWarning);
      if (before > v)
        r->addMessage(impl::nameOf<I>(d), " value (", before,
                      ") is above the largest power of two it can take, so it was lowered to ", v);
      else
        r->addMessage(impl::nameOf<I>(d), " value (", before, ") adjusted to power of two (", v,
                      ")");
    }
  }

  template <std::size_t I, typename Descriptors>
  std::string describe(const Descriptors&) const {
    return "power of two";
  }
};

// Shorthands for declaring tables: Min(0), Max(1.0), LowerLimit<4>(), UpperLimit<5>().
template <typename T>
constexpr impl::MinImpl<T> Min(T bound) {
  static_assert(std::is_same_v<T, int> || std::is_same_v<T, double>,
                "bounds are 32-bit integers or doubles");
  return {bound};
}

template <typename T>
constexpr impl::MaxImpl<T> Max(T bound) {
  static_assert(std::is_same_v<T, int> || std::is_same_v<T, double>,
                "bounds are 32-bit integers or doubles");
  return {bound};
}

template <std::size_t... Others>
constexpr impl::LowerLimitImpl<Others...> LowerLimit() {
  return {};
}

template <std::size_t... Others>
constexpr impl::UpperLimitImpl<Others...> UpperLimit() {
  return {};
}

} // namespace vesk::client
