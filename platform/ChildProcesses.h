#pragma once

namespace kvinstaller::platform {

// An ignored SIGCHLD, inherited from whatever started the installer, makes the kernel reap
// children itself, and waitpid could then never tell how the install script ended. Puts the
// default back when it is ignored; a handler of anyone else's stays.
void stopIgnoringChildren();

}  // namespace kvinstaller::platform
