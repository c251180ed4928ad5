#pragma once

// Lets a render stop cleanly on Ctrl-C (or SIGTERM, SIGHUP): the first signal is noted and
// the render ends at its next block, removing what it was writing; a second one ends the
// program at once.

namespace vesk::client {

void catchInterruptions();
bool interrupted();

} // namespace vesk::client
