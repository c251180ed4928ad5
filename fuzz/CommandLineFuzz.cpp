// The renderer's command line: every word list either becomes an object's settings, made into
// the object as a render makes it, or a usage error; nothing else may happen. The first byte
// picks the object, the lines that follow are the words.

#include "client/MemoryCheck.hpp"
#include "client/ParameterCreation.hpp"
#include "fuzz/FuzzInput.hpp"
#include "tools/CommandLine.hpp"
#include "tools/RenderObjects.hpp"
#include "tools/ToolError.hpp"

#include <cstdlib>

#include <optional>
#include <stdexcept>

using namespace vesk::client;
using namespace vesk::tools;
using namespace vesk::objects;

namespace {

template <typename Client>
void makeObject(const RenderObject& object, std::span<const std::string> args) {
  using Wrapper = ClientWrapper<Client>;
  RenderOptions options;
  const auto settings = ObjectCommandLine<Client>::parse(object, args, options);
  checkRenderOptions(options, object.name);
  typename Wrapper::ParamSetType params(Wrapper::descriptors());
  std::optional<Client> made;
  auto apply = [&](bool fixed) {
    return [&settings, fixed](auto& p) {
      for (const auto& s : settings)
        if (s.fixed == fixed) s.apply(p);
    };
  };
  makeParametersAndClient(
      params, apply(true), apply(false), [&](auto& p) { made.emplace(p); },
      [](const auto&, bool) {});
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vesk::fuzz::limitObjects();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::vector<std::string> args = vesk::fuzz::splitLines(data + 1, size - 1);
  const std::size_t which = data[0] % std::size(kRenderObjects);
  try {
    std::size_t index = 0;
    AllObjects::forEach([&]<typename Client>() {
      if (index == which) makeObject<Client>(kRenderObjects[index], args);
      ++index;
    });
  } catch (const ToolError& e) {
    // The message as the renderer prints it.
    (void)inOptionWords(e.what());
  } catch (const std::length_error&) {
    // a creation argument whose storage cannot fit, refused before it is allocated
  }
  return 0;
}
