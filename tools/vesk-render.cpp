// vesk-render: runs one of the objects headless, from a sound file to a sound file.

#include "client/Version.hpp"
#include "tools/CommandLine.hpp"
#include "tools/Interruption.hpp"
#include "tools/RenderObjects.hpp"
#include "tools/ToolError.hpp"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

using namespace vesk::tools;

namespace {

void printUsage(std::ostream& out) {
  out << "Usage: vesk-render OBJECT SOURCE -o OUTPUT [options] [--ATTRIBUTE VALUE...]\n"
         "       vesk-render OBJECT --help    the object's options and attributes\n"
         "       vesk-render --version        the version and the commit of this build\n\n"
         "Plays one of the objects without a host: SOURCE (any sound file libsndfile reads)\n"
         "is analysed as the object's source buffer and the object's signal is written to\n"
         "OUTPUT (" +
             supportedOutputFormatsText() + ").\n\nObjects:\n";
  // The list comes from the table that objectNames also reads, so an entry added there appears in
  // the help and in the error messages alike.
  for (const RenderObject& object : kRenderObjects)
    out << "  " << object.name << "  " << object.hostClass << ", which\n    " << object.summary()
        << '\n';
  out << "\nExit status: 0 when the output was written, 1 when the render failed, 2 for a\n"
         "command line that cannot be run. A failed render leaves no output file behind.\n";
}

std::string objectNames() {
  std::string names;
  for (const RenderObject& object : kRenderObjects)
    names += (names.empty() ? "" : ", ") + std::string(object.name);
  return names;
}

// The first word decides everything: help and version are answered before any object is looked up,
// and the remaining words are left to the object's own run function.
int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) throw usageError("no object named (try vesk-render --help)");
  if (args[0] == "--help" || args[0] == "-h") {
    printUsage(std::cout);
    return 0;
  }
  if (args[0] == "--version") {
    std::cout << "vesk-render " << versionString() << '\n';
    return 0;
  }
  // Comes after the options known here, so another leading dash means the order is wrong, and the
  // message says so instead of calling it an unknown object.
  if (args[0].starts_with('-'))
    throw usageError("the object comes first: vesk-render OBJECT SOURCE -o OUTPUT [options], "
                     "OBJECT one of " +
                     objectNames() + " (try vesk-render --help)");
  const RenderObject* object = findRenderObject(args[0]);
  if (!object) throw usageError("unknown object '" + args[0] + "' (known: " + objectNames() + ")");
  catchInterruptions();
  // The span drops the object's name and only views args, which lives until the call returns:
  // "OBJECT in.wav -o out.wav" passes on three words.
  return object->run(*object, std::span<const std::string>(args).subspan(1));
}

} // namespace

// Turns every exception into a message and a status, so that main still gets to its check for an
// interruption. Only a ToolError brings its own status; the other handlers fall through to the
// last line.
int runReportingFailures(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const ToolError& e) {
    std::cerr << "vesk-render: " << inOptionWords(e.what()) << '\n';
    return e.exitStatus();
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base class, and printed as fixed text, without building
    // a string while memory is short.
    std::cerr << "vesk-render: out of memory\n";
  } catch (const std::exception& e) {
    std::cerr << "vesk-render: " << inOptionWords(e.what()) << '\n';
  } catch (...) {
    std::cerr << "vesk-render: unexpected failure\n";
  }
  return ToolError::kFailureStatus;
}

int main(int argc, char** argv) {
  const int status = runReportingFailures(argc, argv);
  // An interrupted analysis may still be running on its thread: end without the static
  // destructors it could be using (the files were removed by then).
  if (interrupted()) {
    // _Exit does not flush the streams, so buffered text would be lost without these two calls.
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(status);
  }
  return status;
}
