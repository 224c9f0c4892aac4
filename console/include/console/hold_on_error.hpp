// A program started by double-click on Windows gets a console window of its own, which closes
// the moment the program ends: an error printed just before would vanish unread.
#pragma once

namespace trelvik::console {

// Returns `status`, the program's exit status. Before that, when the status is not 0, the
// process is alone on its console (no shell or other program shares it, as after a
// double-click) and standard input is that console, asks for a key on standard error and waits
// for one. A run from an existing console, or with standard input redirected (scripts, tests),
// never waits, nor does a run under Wine. Does nothing on systems other than Windows, where a
// terminal outlives its programs.
int hold_on_error(int status);

}  // namespace trelvik::console
