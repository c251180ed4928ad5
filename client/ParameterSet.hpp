#pragma once

// The current values of a client's parameters, in table order, and the application of the
// table's constraints when they are set. ParameterSetView reads and writes values it does
// not own (clients hold one); ParameterSet owns them.
//
//   ParameterSet<decltype(descript)> params(descript);   // defaults, keep constrained off
//   params.keepConstrained(true);                         // constrain now and on every set
//   Result r;
//   params.set<kThreshold>(5.0, &r);                      // stores 1, r is a warning
//   double t = params.get<kThreshold>();

#include "client/ParameterDescriptorSet.hpp"
#include "client/Result.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace vesk::client {

// What a host's value fetcher gives for a value that is not of its parameter's kind (a symbol
// or an endless number where a whole number goes): its text, for the warning that says so.
// The parameter then keeps its default.
struct UnreadableValue {
  std::string text;
};
template <typename T>
using HostValue = std::variant<T, UnreadableValue>;

template <typename DescriptorSetT>
class ParameterSetView {
public:
  using DescriptorSetType = std::remove_cv_t<DescriptorSetT>;
  using ValueTuple = typename DescriptorSetType::ValueTuple;
  static constexpr std::size_t kSize = DescriptorSetType::size();
  // One result per parameter, in table order, so that warnings never run together.
  using Results = std::array<Result, kSize>;
  template <std::size_t I>
  using ValueType = typename DescriptorSetType::template ValueType<I>;

  ParameterSetView(const DescriptorSetType& descriptors, ValueTuple& values)
      : mDescriptors(&descriptors), mValues(&values) {}

  const DescriptorSetType& descriptors() const { return *mDescriptors; }
  template <std::size_t I>
  const auto& descriptor() const {
    return mDescriptors->template get<I>();
  }

  template <std::size_t I>
  const ValueType<I>& get() const {
    return std::get<I>(*mValues);
  }

  // Stores a value; with keep constrained on, the parameter's own constraints and then its
  // limits against the other parameters' current values are applied first. A given
  // result is reset and receives the warnings.
  template <std::size_t I>
  void set(ValueType<I> value, Result* result = nullptr) {
    if (result) result->reset();
    if (mKeepConstrained) {
      applyConstraints<I, false>(value, result);
      applyConstraints<I, true>(value, result);
    }
    store<I>(value);
  }

  bool keepsConstrained() const { return mKeepConstrained; }

  // Turning constraint-keeping on constrains every value once and returns those results;
  // every other call returns empty successes.
  Results keepConstrained(bool flag) {
    Results results;
    if (flag && !mKeepConstrained) results = constrainParameterValues();
    mKeepConstrained = flag;
    return results;
  }

  // Every parameter's own constraints in index order, then every parameter's limits in
  // index order (each against the other value current at that moment).
  Results constrainParameterValues() {
    Results results;
    constrainPass<false>(results, typename DescriptorSetType::Indices{});
    constrainPass<true>(results, typename DescriptorSetType::Indices{});
    return results;
  }

  // The same, for the fixed parameters only (done once, at creation).
  Results constrainFixedParameterValues() {
    Results results;
    constrainPass<false>(results, typename DescriptorSetType::FixedIndices{});
    constrainPass<true>(results, typename DescriptorSetType::FixedIndices{});
    return results;
  }

  // Sets the parameters of a group, in index order, from host values [first, last): while
  // values remain, fetcher(kind, first, last) converts the next one(s) to the parameter's
  // value type and advances `first`; otherwise the default is used. Values are
  // constrained (if keep constrained is on) and stored as by set(). With report on, each
  // parameter's result receives its warnings; entries outside the group stay empty.
  template <std::size_t... Is, typename Fetcher, typename It>
  Results setParameterValues(std::index_sequence<Is...>, Fetcher&& fetcher, bool report, It first,
                             It last) {
    Results results;
    (setFromHost<Is>(fetcher, report ? &results[Is] : nullptr, first, last), ...);
    return results;
  }

  template <typename Fetcher, typename It>
  Results setFixedParameterValues(Fetcher&& fetcher, bool report, It first, It last) {
    return setParameterValues(typename DescriptorSetType::FixedIndices{}, fetcher, report, first,
                              last);
  }

  // visitor(index, descriptor, value, args...) for every parameter, in index order; the
  // index is a std::integral_constant.
  template <typename Visitor, typename... Args>
  void forEachParam(Visitor&& visitor, Args&&... args) const {
    forEachImpl(visitor, typename DescriptorSetType::Indices{}, args...);
  }

protected:
  void pointAt(const DescriptorSetType& descriptors, ValueTuple& values) {
    mDescriptors = &descriptors;
    mValues = &values;
  }
  void setKeepConstrainedFlag(bool flag) { mKeepConstrained = flag; }

  // FFT settings take the new sizes and keep their own change records.
  template <std::size_t I>
  void store(const ValueType<I>& value) {
    if constexpr (std::is_same_v<ValueType<I>, FFTParams>)
      std::get<I>(*mValues).setSizes(value);
    else
      std::get<I>(*mValues) = value;
  }

private:
  template <std::size_t I, bool Relational>
  void applyConstraints(ValueType<I>& value, Result* result) {
    std::apply(
        [&](const auto&... c) {
          (
              [&](const auto& constraint) {
                if constexpr (std::remove_cvref_t<decltype(constraint)>::kRelational == Relational)
                  constraint.template clamp<I>(value, *mValues, *mDescriptors, result);
              }(c),
              ...);
        },
        descriptor<I>().constraints);
  }

  template <bool Relational, std::size_t... Is>
  void constrainPass(Results& results, std::index_sequence<Is...>) {
    (constrainOne<Is, Relational>(results[Is]), ...);
  }

  template <std::size_t I, bool Relational>
  void constrainOne(Result& result) {
    if constexpr (DescriptorSetType::template Descriptor<I>::numConstraints > 0) {
      // Constrain a copy and write it back: FFT settings meanwhile update the stored
      // change records in place, and store() keeps them.
      ValueType<I> value = get<I>();
      applyConstraints<I, Relational>(value, &result);
      store<I>(value);
    }
  }

  template <std::size_t I, typename Fetcher, typename It>
  void setFromHost(Fetcher& fetcher, Result* result, It& first, It last) {
    using Kind = typename DescriptorSetType::template Descriptor<I>::kind;
    if (first == last) return set<I>(descriptor<I>().makeDefault(), result);
    auto fetched = fetcher(Kind{}, first, last);
    if constexpr (std::is_same_v<decltype(fetched), HostValue<ValueType<I>>>) {
      if (const UnreadableValue* unreadable = std::get_if<UnreadableValue>(&fetched)) {
        set<I>(descriptor<I>().makeDefault(), result);
        if (result) {
          result->set(Result::kWarning);
          result->addMessage(descriptor<I>().name,
                             isIntegerKind<Kind> ? " takes a whole number, not "
                                                 : " takes a number, not ",
                             unreadable->text, "; using ", get<I>());
        }
      } else {
        set<I>(std::get<ValueType<I>>(std::move(fetched)), result);
      }
    } else {
      set<I>(std::move(fetched), result);
    }
  }

  template <typename Visitor, std::size_t... Is, typename... Args>
  void forEachImpl(Visitor& visitor, std::index_sequence<Is...>, Args&... args) const {
    (visitor(std::integral_constant<std::size_t, Is>{}, descriptor<Is>(), get<Is>(), args...), ...);
  }

  const DescriptorSetType* mDescriptors;
  ValueTuple* mValues;
  bool mKeepConstrained = false;
};

template <typename DescriptorSetT>
class ParameterSet : public ParameterSetView<DescriptorSetT> {
  using View = ParameterSetView<DescriptorSetT>;

public:
  using typename View::DescriptorSetType;
  using typename View::ValueTuple;

  explicit ParameterSet(const DescriptorSetType& descriptors)
      : View(descriptors, mOwnValues), mOwnValues(descriptors.defaults()) {}

  // A new set with the table defaults (and so default change records), then the values of
  // `other` as copy-assignment takes them.
  ParameterSet(const ParameterSet& other)
      : View(other.descriptors(), mOwnValues), mOwnValues(other.descriptors().defaults()) {
    *this = other;
  }

  // Buffer handles are shared, numbers copied, FFT settings take only their sizes (this
  // set keeps its change records); keep constrained ends as in `other`.
  ParameterSet& operator=(const ParameterSet& other) {
    this->pointAt(other.descriptors(), mOwnValues);
    this->setKeepConstrainedFlag(false);
    copyValues(other, typename DescriptorSetType::Indices{});
    this->setKeepConstrainedFlag(other.keepsConstrained());
    return *this;
  }

private:
  template <std::size_t... Is>
  void copyValues(const ParameterSet& other, std::index_sequence<Is...>) {
    (this->template store<Is>(other.template get<Is>()), ...);
  }

  ValueTuple mOwnValues;
};

} // namespace vesk::client
