#pragma once

// Lets a render stop cleanly on Ctrl-C (or SIGTERM, SIGHUP, SIGQUIT; SIGBREAK on Windows):
// the first signal is noted and the render ends at its next block (or, during the analysis,
// at once), removing what it was writing; a second one ends the program at once, still
// removing the temporary files registered here. A file that grows past the process' size
// limit makes its write fail instead of ending the program.

#include <string>

namespace vesk::tools {

void catchInterruptions();
bool interrupted();

// A temporary file for a second signal to remove; forgetTemporary once it is committed or
// removed. Registers a few at a time (a render writes at most four).
void registerTemporary(const std::string& path);
void forgetTemporary(const std::string& path);

} // namespace vesk::tools
