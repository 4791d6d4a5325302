// Moving parts of an unpacked package over another's, and deleting a part or a folder of parts
// for good. Paths are the program's wide strings ('/'-separated); nothing goes to a bin.
#pragma once

#include <string>

namespace document {

// Moves one file or folder (with its contents) from `source` to `target`. Nothing happens when
// `source` does not exist. An existing target is deleted first (a folder with ShellDeletePath,
// anything else on its own), then the source is renamed to the target; the results of both are
// not reported: where the target cannot be deleted the rename fails too, and both sides keep
// what they had. Links are moved or deleted as links, never followed.
void ReplacePackagePart(const std::u16string& source, const std::u16string& target);

// Deletes one file, or one folder with everything below it, permanently; a link inside is
// removed itself, never what it points to. True when `path` existed and is gone
// afterwards.
bool ShellDeletePath(const std::u16string& path);

} // namespace document
