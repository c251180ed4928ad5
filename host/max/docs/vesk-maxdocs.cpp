// vesk-maxdocs <PackageDir>: writes the Max package's documents into PackageDir (made if
// missing): package-info.json, help/, docs/refpages/vesk/, examples/, init/ and the example
// sound in media/. The externals are not its business.

#include "client/ObjectReference.hpp"
#include "client/Version.hpp"
#include "host/max/docs/MaxPackageDocs.hpp"

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

using namespace vesk::client;
namespace fs = std::filesystem;

namespace {

// Each document is built in memory as a string from one list of object references, then handed to
// write(), which throws on failure. main turns exceptions into the exit status: 0 for done, 1 for
// a failure, 2 for wrong arguments. Nothing is rolled back, so a failure midway leaves the files
// already written.
constexpr const char* kSoundFile = "chimes.wav";

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
  // Closing flushes what is still buffered, so a disk that fills up at the last moment shows in
  // the stream state tested next.
  out.close();
  if (!out) throw std::runtime_error("cannot write '" + path.string() + "'");
}

} // namespace

int main(int argc, char** argv) {
  // A leading dash is refused so that "--help" prints the usage instead of becoming a folder of
  // that name.
  if (argc != 2 || std::string(argv[1]).empty() || argv[1][0] == '-') {
    std::cerr << "usage: vesk-maxdocs PACKAGEDIR\n"
                 "Writes the Max package's package-info.json, help patchers, reference pages,\n"
                 "examples, init file and example sound into PACKAGEDIR.\n";
    return 2;
  }
  try {
    const fs::path dir = argv[1];
    const std::vector<ObjectReference> objects = allObjectReferences();
    std::string version = versionString();
    // Keeps what precedes the first space: "1.2.0 abc" gives "1.2.0". Without a space, find
    // returns npos and substr keeps the whole string.
    version = version.substr(0, version.find(' '));
    write(dir / "package-info.json", vesk::max::packageInfo(objects, version));
    for (const ObjectReference& o : objects) {
      write(dir / "help" / (o.className + ".maxhelp"), vesk::max::helpPatcher(o, kSoundFile));
      write(dir / "docs" / "refpages" / "vesk" / (o.className + ".maxref.xml"),
            vesk::max::referencePage(o));
      write(dir / "examples" / (o.className + "-example.maxpat"),
            vesk::max::examplePatcher(o, kSoundFile));
    }
    write(dir / "init" / "vesk-objectmappings.txt", vesk::max::initFile(objects));
    fs::create_directories(dir / "media");
    if (fs::exists(VESK_EXAMPLE_SOUND))
      fs::copy_file(VESK_EXAMPLE_SOUND, dir / "media" / kSoundFile,
                    fs::copy_options::overwrite_existing);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "vesk-maxdocs: " << e.what() << '\n';
    return 1;
  }
}
