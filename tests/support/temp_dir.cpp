// Temporary folders, whole-file reads and writes, and peer tool checks for the core tests.
#include "tests/support/temp_dir.h"

#include "platform/core/text.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "docmtest-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Make every folder writable again so a test that removed write bits cleans up too.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(m_path, ec);
}

std::u16string TempDir::folderArg() const
{
    return platform::fromUtf8(m_path.string() + "/");
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path corpusDir()
{
    std::filesystem::path dir = DOCM_CORPUS_DIR;
    std::error_code ec;
    return std::filesystem::is_directory(dir, ec) ? std::filesystem::canonical(dir, ec) : std::filesystem::path();
}

std::vector<CorpusEntry> corpusManifest(const std::filesystem::path& corpus)
{
    std::vector<CorpusEntry> entries;
    std::ifstream in(corpus / "MANIFEST.tsv");
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        CorpusEntry entry;
        if (std::getline(fields, entry.file, '\t') && std::getline(fields, entry.kind, '\t'))
            entries.push_back(std::move(entry));
    }
    return entries;
}

bool haveTool(const std::string& path)
{
    // A bare name would be looked up nowhere and read as "not installed": a skip that hides the
    // mistake.
    if (path.empty() || path.front() != '/')
        throw std::invalid_argument("haveTool needs the tool's full path, not " + path);
    return ::access(path.c_str(), X_OK) == 0;
}

} // namespace testsupport
