// Sound-file input: any bytes go through the renderer's reader and, when they make a short
// sound, into an object's analysis as a render would feed it. A failure() is the only
// acceptable refusal.

#include "FuzzInput.hpp"
#include "client/MemoryBufferAdaptor.hpp"
#include "client/MemoryCheck.hpp"
#include "objects/MeshRoamClient.hpp"
#include "tools/RenderableClient.hpp"
#include "tools/SoundFile.hpp"
#include "tools/ToolError.hpp"

#include <cstdlib>

#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

using namespace vesk::client;
using namespace vesk::tools;
using namespace vesk::objects;

namespace {

// Longer sounds only make each run slower without reaching other code.
constexpr vesk::Index kMaxAnalysedFrames = 1 << 14;

struct MemoryFile {
  int fd = ::memfd_create("sound", 0);
  ~MemoryFile() { ::close(fd); }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd); }
};

void analyse(SoundData& sound, const std::string& name) {
  using Wrapper = ClientWrapper<MeshRoamClient>;
  Wrapper::ParamSetType params(Wrapper::descriptors());
  params.keepConstrained(true);
  MeshRoamClient client(params);
  params.set<kSourceIndex<MeshRoamClient>>(MemoryBufferAdaptor::create(
      name, sound.frames, sound.channels, sound.sampleRate, std::move(sound.samples)));
  client.sampleRate(sound.sampleRate);
  client.prepare(64);
  client.analyze();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vesk::fuzz::limitObjects();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemoryFile file;
  if (file.fd < 0 || ::write(file.fd, data, size) != static_cast<ssize_t>(size)) return 0;
  try {
    SoundData sound = readSoundFile(file.path());
    if (sound.frames > 0 && sound.frames <= kMaxAnalysedFrames) analyse(sound, file.path());
  } catch (const ToolError&) {
  }
  return 0;
}
