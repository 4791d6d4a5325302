// The user's own temporary folder, in place of a temporary folder that every user shares: files
// that the program writes there (unpacked documents, previews) must be out of reach of the
// machine's other users, and no other user may plant a link in their way.
#pragma once

#include <string>

namespace platform {

// The folder "brenvoly-docm-repair-<uid>" under $TMPDIR (an absolute path; else /tmp), with a
// trailing '/'. Created with mode 0700 when absent. Returns the empty string when the folder
// cannot be created, or when what is there is not a real folder (a link, a file) owned by this
// user; a folder of ours with a looser mode is set back to 0700. Thread-safe.
std::u16string userTempFolder();

} // namespace platform
