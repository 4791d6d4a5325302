// Folder listing and whole-file reads and writes for the rebuild, the package consistency pass
// and the package assembly. Paths are UTF-8 strings handed to the operating system as they are.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace document {

struct FolderEntry {
    std::string name; // the entry's own name, no folder part
    bool isFolder = false;
};

// Lists `folder`: regular files and real folders only (symbolic links, devices, pipes and
// sockets are left out, and a link is never followed, the folder itself included); hidden
// names are listed like any other; "." and ".." are not. The entries come in name order without
// regard to case (ASCII letters compared as upper case, as the folder search of the platform
// the packages were first written on orders them; equal names then by their bytes), so a
// package assembled from the same folder is the same on every run and machine.
// nullopt when the folder cannot be opened or read.
std::optional<std::vector<FolderEntry>> listFolder(const std::string& folder);

// The order of listFolder.
bool lessWithoutCase(std::string_view a, std::string_view b);

// The whole file, or nullopt when it cannot be opened or read (a link is not followed).
std::optional<std::string> readWholeFile(const std::string& path);

// Replaces the file with `bytes` (written to a sibling and renamed over it, so a failure
// leaves the old file whole); false when that fails.
[[nodiscard]] bool writeWholeFile(const std::string& path, std::string_view bytes);

} // namespace document
