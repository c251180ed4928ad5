// The vesk.meshroam~ plug-in: registers the host class of MeshRoamClient.
#include "host/VeskMaxWrapper.hpp"
#include "objects/MeshRoamClient.hpp"

extern "C" void ext_main(void*) {
  common_symbols_init();
  vesk::client::VeskMaxWrapper<
      vesk::client::ClientWrapper<vesk::client::MeshRoamClient>>::makeClass("vesk.meshroam~");
}
