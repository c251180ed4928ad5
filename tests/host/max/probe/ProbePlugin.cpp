// The vesk.probe~ test plug-in: the host binding over ProbeClient.
#include "ProbeClient.hpp"
#include "host/max/MaxObject.hpp"

extern "C" void ext_main(void*) {
  common_symbols_init();
  vesk::max::MaxObject<vesk::client::ClientWrapper<vesk::test::ProbeClient>>::makeClass(
      "vesk.probe~");
}
