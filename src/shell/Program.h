// The installer's program entry: the payload's load is begun, the application
// object is initialised, the main window is created, the message loop shows it
// and then creates the other three windows in their fixed order, and runs
// until the application is terminated.
#pragma once

namespace shell {

// Runs the installer and returns its exit code (ExitCode: 0, or 2 after a
// refused or failed patch run); a damaged payload ends the process with exit
// code 1 inside the creation of the main window instead.
int RunInstaller();

// Forgets the window references and empties the process-wide state of the
// shell (streams, skin state, game location, exit code), as at program start, so that a
// host that runs the installer several times in one process starts clean.
void ResetProgramState();

}  // namespace shell
