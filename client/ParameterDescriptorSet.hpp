#pragma once

// A client's constant, ordered table of parameter descriptors. Parameters are addressed by
// their position in it. Visitors get the index as std::integral_constant (usable as a
// template argument) and the descriptor record:
//
//   static constexpr auto descript = defineParameters(LongParam(...), FloatParam(...));
//   descript.iterateNonFixed([](auto index, const auto& d) { ... d.name ... });

#include "client/ParameterTypes.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace vesk::client {

namespace impl {

// The indices of the descriptors whose fixed flag equals WantFixed, as an index_sequence.
template <bool WantFixed, typename... Ds>
struct SelectByFixed {
  static constexpr std::size_t count = ((Ds::fixed == WantFixed ? 1 : 0) + ... + 0);
  static constexpr std::array<std::size_t, count> indices = [] {
    std::array<std::size_t, count> out{};
    std::size_t k = 0, i = 0;
    ((Ds::fixed == WantFixed ? (void)(out[k++] = i++) : (void)i++), ...);
    return out;
  }();
  template <std::size_t... Ks>
  static auto make(std::index_sequence<Ks...>) -> std::index_sequence<indices[Ks]...>;
  using type = decltype(make(std::make_index_sequence<count>{}));
};

} // namespace impl

template <typename... Ds>
class ParameterDescriptorSet {
public:
  using DescriptorTuple = std::tuple<Ds...>;
  using ValueTuple = std::tuple<typename Ds::type...>;
  template <std::size_t I>
  using Descriptor = std::tuple_element_t<I, DescriptorTuple>;
  template <std::size_t I>
  using ValueType = typename Descriptor<I>::type;
  using Indices = std::make_index_sequence<sizeof...(Ds)>;
  using FixedIndices = typename impl::SelectByFixed<true, Ds...>::type;
  using NonFixedIndices = typename impl::SelectByFixed<false, Ds...>::type;

  static constexpr std::size_t size() { return sizeof...(Ds); }
  static constexpr std::size_t numFixed() { return FixedIndices::size(); }
  static constexpr std::size_t numNonFixed() { return NonFixedIndices::size(); }
  template <std::size_t I>
  static constexpr bool isFixed() {
    return Descriptor<I>::fixed;
  }

  constexpr explicit ParameterDescriptorSet(Ds... descriptors) : mDescriptors(descriptors...) {}

  template <std::size_t I>
  constexpr const Descriptor<I>& get() const {
    return std::get<I>(mDescriptors);
  }

  // Name of parameter i, for code that only has a run-time index.
  constexpr const char* name(std::size_t i) const {
    const std::array<const char*, sizeof...(Ds)> names = std::apply(
        [](const auto&... d) { return std::array<const char*, sizeof...(Ds)>{d.name...}; },
        mDescriptors);
    return i < names.size() ? names[i] : nullptr;
  }

  // Every parameter, the fixed ones, or the others; each in index order.
  template <typename Visitor>
  constexpr void iterate(Visitor&& visitor) const {
    visit(visitor, Indices{});
  }
  template <typename Visitor>
  constexpr void iterateFixed(Visitor&& visitor) const {
    visit(visitor, FixedIndices{});
  }
  template <typename Visitor>
  constexpr void iterateNonFixed(Visitor&& visitor) const {
    visit(visitor, NonFixedIndices{});
  }

  // Calls visitor(constraint) for each constraint of parameter I, in declared order.
  template <std::size_t I, typename Visitor>
  constexpr void forEachConstraint(Visitor&& visitor) const {
    std::apply([&](const auto&... c) { (visitor(c), ...); }, get<I>().constraints);
  }

  // The constraints of parameter I for help output, e.g. "min 0, max 1".
  template <std::size_t I>
  std::string constraintsText() const {
    std::string out;
    forEachConstraint<I>([&](const auto& c) {
      if (!out.empty()) out += ", ";
      out += c.template describe<I>(*this);
    });
    return out;
  }

  // The values of a fresh parameter set.
  ValueTuple defaults() const { return makeDefaults(Indices{}); }

private:
  template <typename Visitor, std::size_t... Is>
  constexpr void visit(Visitor& visitor, std::index_sequence<Is...>) const {
    (visitor(std::integral_constant<std::size_t, Is>{}, get<Is>()), ...);
  }

  template <std::size_t... Is>
  ValueTuple makeDefaults(std::index_sequence<Is...>) const {
    return ValueTuple(get<Is>().makeDefault()...);
  }

  DescriptorTuple mDescriptors;
};

template <typename... Ds>
constexpr auto defineParameters(Ds... descriptors) {
  return ParameterDescriptorSet<Ds...>(descriptors...);
}

} // namespace vesk::client
