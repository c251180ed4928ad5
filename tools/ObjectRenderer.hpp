#pragma once

// Runs one object's client headless, as its host object would run it: the command line
// (ObjectCommandLine) becomes the object's creation and attribute arguments, and the render
// (ClientRender) makes the object in the host's creation order, analyses the SOURCE file as
// its `source` buffer and plays its signal block by block into a file; --help prints
// ObjectHelp. Nothing here is specific to one object: every client that offers what
// RenderableClient asks for is rendered by the same code.

#include "client/VeskClient.hpp"
#include "tools/ClientRender.hpp"
#include "tools/CommandLine.hpp"
#include "tools/ObjectCommandLine.hpp"
#include "tools/ObjectHelp.hpp"
#include "tools/RenderObject.hpp"
#include "tools/RenderableClient.hpp"

#include <iostream>
#include <span>
#include <string>

namespace vesk::tools {

// The tools drive the clients and objects, in their terms.
using namespace client;
using namespace objects;

template <typename Client>
class ObjectRenderer {
  static_assert(RenderableClient<Client>,
                "the renderer prepares, analyses, seeds and listens to the client as a host would");
  static_assert(kSourceIndex<Client> < ClientWrapper<Client>::ParamDescType::size(),
                "the renderer feeds the file to a source buffer");

  using CommandLine = ObjectCommandLine<Client>;

public:
  static int run(const RenderObject& object, std::span<const std::string> args) {
    if (CommandLine::wantsHelp(args)) {
      help(object, std::cout);
      return 0;
    }
    RenderOptions options;
    const auto settings = CommandLine::parse(object, args, options);
    checkRenderOptions(options, object.name);
    ClientRender<Client>::render(object, options, settings);
    return 0;
  }

  static void help(const RenderObject& object, std::ostream& out) {
    ObjectHelp<Client>::print(object, out);
  }
};

} // namespace vesk::tools
