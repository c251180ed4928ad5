#pragma once

// What the renderer needs of a client beyond what every binding uses, and the parameter it
// gives the SOURCE file to.

#include "client/ParameterTypes.hpp"
#include "client/VeskClient.hpp"

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace vesk::tools {

// The tools drive the clients and objects, in their terms.
using namespace client;
using namespace objects;

template <typename Client>
concept RenderableClient = requires(Client& client, std::uint32_t seed, FrameRecordListener* l,
                                    Index blockSize) {
  client.seedEngines(seed);
  client.setFrameRecordListener(l);
  client.prepare(blockSize);
  client.analyze();
  client.liveEngine();
};

namespace impl {

// Index of the first parameter of kind Kind, or the table size when there is none.
template <typename Kind, typename DescSet>
constexpr std::size_t indexOfKind() {
  std::size_t found = DescSet::size();
  [&]<std::size_t... Is>(std::index_sequence<Is...>) {
    ((found == DescSet::size() &&
              std::is_same_v<typename DescSet::template Descriptor<Is>::kind, Kind>
          ? (void)(found = Is)
          : (void)0),
     ...);
  }
  (typename DescSet::Indices{});
  return found;
}

} // namespace impl

// The client's first input buffer, which receives the SOURCE file.
template <typename Client>
inline constexpr std::size_t
    kSourceIndex = impl::indexOfKind<InputBufferT, typename ClientWrapper<Client>::ParamDescType>();

} // namespace vesk::tools
