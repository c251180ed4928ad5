#pragma once

// The order in which a new object gets its parameter values and its client, the same for
// every binding, as the host creates an object:
//   1. the table defaults: `params` comes fresh, keep constrained off;
//   2. the fixed parameters from the creation arguments, then constrained among themselves;
//      these results are the creation arguments' own and are reported whatever the warnings
//      setting;
//   3. the attribute arguments, stored as given;
//   4. the client, made over the set;
//   5. constraint-keeping on: every value constrained once now, and on every later change;
//      these results are reported as the warnings setting says.
//
// applyFixed(params) and applyAttributes(params) set values, makeClient(params) makes the
// client, and report(results, always) receives the results of step 2 (always true) and of
// step 5 (always false). applyFixed may return the results of setting the values (a creation
// argument that could not be read), which come first in step 2's.

#include "client/Result.hpp"

#include <type_traits>
#include <utility>

namespace vesk::client {

template <typename ParamSet, typename ApplyFixed, typename ApplyAttributes, typename MakeClient,
          typename Report>
void makeParametersAndClient(ParamSet& params, ApplyFixed&& applyFixed,
                             ApplyAttributes&& applyAttributes, MakeClient&& makeClient,
                             Report&& report) {
  if constexpr (std::is_void_v<std::invoke_result_t<ApplyFixed&, ParamSet&>>) {
    applyFixed(params);
    report(params.constrainFixedParameterValues(), true);
  } else {
    auto results = applyFixed(params);
    const auto constrained = params.constrainFixedParameterValues();
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (constrained[i].status() == Result::kOk) continue;
      const bool first = results[i].message().empty();
      if (constrained[i].status() > results[i].status()) results[i].set(constrained[i].status());
      results[i].addMessage(first ? "" : "; ", constrained[i].message());
    }
    report(std::move(results), true);
  }
  applyAttributes(params);
  makeClient(params);
  report(params.keepConstrained(true), false);
}

// The same order for a host object, which shows the creation arguments' results only once the
// client is made (an object that cannot be made reports just why): print(result, always)
// receives each result of steps 2 and 5 as report would.
template <typename ParamSet, typename ApplyFixed, typename ApplyAttributes, typename MakeClient,
          typename Print>
void makeHostParametersAndClient(ParamSet& params, ApplyFixed&& applyFixed,
                                 ApplyAttributes&& applyAttributes, MakeClient&& makeClient,
                                 Print&& print) {
  typename ParamSet::Results creationResults;
  makeParametersAndClient(
      params, applyFixed, applyAttributes,
      [&](ParamSet& p) {
        makeClient(p);
        for (const Result& r : creationResults)
          print(r, true);
      },
      [&](auto&& results, bool always) {
        if (always)
          creationResults = std::move(results);
        else
          for (const Result& r : results)
            print(r, false);
      });
}

} // namespace vesk::client
