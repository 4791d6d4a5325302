// A fresh folder under the system temporary folder, removed with its contents on destruction.
#pragma once

#include "tests/support/command.h"

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // The folder's path with a trailing '/', as the system's folder arguments expect.
    std::u16string folderArg() const;

private:
    std::filesystem::path m_path;
};

// Reads a whole file; an absent file gives an empty string.
std::string readFile(const std::filesystem::path& path);
// Writes `bytes` to `path`, creating parent folders.
void writeFile(const std::filesystem::path& path, const std::string& bytes);
// The corpus folder of real Word packages, or an empty path where it is absent.
std::filesystem::path corpusDir();
// One line of the corpus's MANIFEST.tsv: a package, relative to the corpus folder, and the form
// of its first paragraph start tag (rsidR, w14, bare, none).
struct CorpusEntry {
    std::string file;
    std::string kind;
};
// The packages MANIFEST.tsv lists, in its order (its header line left out).
std::vector<CorpusEntry> corpusManifest(const std::filesystem::path& corpus);

// The interpreters and peer tools the tests call, at the paths where the Debian packages of
// scripts/install-deps.sh put them: never whichever comes first on the PATH, whose version and
// bytes may differ from the system's.
inline constexpr const char* kPython3 = "/usr/bin/python3";
inline constexpr const char* kUnzip = "/usr/bin/unzip";
inline constexpr const char* kZipinfo = "/usr/bin/zipinfo";
inline constexpr const char* kZip = "/usr/bin/zip";
inline constexpr const char* k7z = "/usr/bin/7z";
inline constexpr const char* kSoffice = "/usr/bin/soffice";
// True when the tool at `path` (one of the above) is installed. Throws std::invalid_argument
// when `path` is not a full path.
bool haveTool(const std::string& path);

} // namespace testsupport
