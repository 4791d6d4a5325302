// The user's own temporary folder, in place of a temporary folder that every user shares: files
// that the program writes there (unpacked documents, previews) must be out of reach of the
// machine's other users, and no other user may plant a link in their way.
//
// The folder is checked once when its path is handed out and kept open from then on; files
// below it are opened relative to that descriptor (openWorkFile), so a folder that someone
// swaps for a link after the check is never written through.
#pragma once

#include <string>
#include <sys/types.h>

namespace platform {

// The folder "brenvoly-docm-repair-<uid>" under $TMPDIR (an absolute path; else /tmp; links in
// it resolved), with a trailing '/'. Created with mode 0700 when absent. Returns the empty string when the folder
// cannot be created, when what is there is not a real folder (a link, a file) owned by this
// user, or when $TMPDIR is a folder in which another user could rename or replace it (see
// othersCannotReplaceEntries); a folder of ours with a looser mode is set back to 0700.
// Thread-safe.
std::u16string userTempFolder();

// A fresh private folder (mode 0700) made for this process, for when userTempFolder is refused:
// under the first of $XDG_RUNTIME_DIR, $TMPDIR, /tmp and the user's cache folder
// ($XDG_CACHE_HOME, else $HOME/.cache) that is an absolute path in which no other user can
// replace entries and where one can be made (links in that path resolved). The same folder is given to later calls as
// long as it stays ours. Ends with '/'; empty when none can be made. Thread-safe.
std::u16string userFallbackFolder();

// True when no other user can rename, replace or remove what this user creates in `folder`:
// the folder and every folder above it (links resolved) belong to this user or to root, and
// each that others may write (group or world) carries the sticky bit. False when `folder`
// cannot be resolved.
bool othersCannotReplaceEntries(const std::string& folder);

// Opens `path` (UTF-8) with `flags` and `mode` as open(2) does. When `path` lies below a
// private folder that userTempFolder or userFallbackFolder handed out, it is opened relative to
// that folder's descriptor, kept open since the folder was checked: every folder
// below it is entered without following a link, the last part is opened with O_NOFOLLOW, and a
// ".." part is refused (EACCES), so nothing outside that folder is ever reached. Any other path
// is opened as given. O_CLOEXEC is always added. Returns the descriptor, or -1 with errno set
// (ELOOP for a link in the way). Thread-safe.
int openWorkFile(const std::string& path, int flags, mode_t mode = 0);

// Makes the folder `path` as mkdir(2) does, resolved as openWorkFile resolves paths (a link in
// the way is never followed). 0, or -1 with errno set (EEXIST when something has the name).
int makeWorkFolder(const std::string& path, mode_t mode);

} // namespace platform
