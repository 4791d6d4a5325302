// Package assembly: zips a folder tree into a new package, one entry per regular file, named by
// its path relative to the folder with '/' separators, depth first in case-blind name order.
// The files of the whole tree are listed first and then handed to the writer in that order, so
// that it compresses them on every core while it writes them one after the other.
#include "document/document_xml_parser.h"

#include "container/zip_writer.h"
#include "document/folder_listing.h"
#include "platform/core/text.h"

#include <algorithm>
#include <cerrno>

namespace {

bool listFiles(const std::u16string& fullPath, const std::u16string& prefix, std::vector<ZipWriterFile>& files);

// Appends the files of one listed folder and of every folder below it to `files`, named `prefix`
// + their path relative to it. False when a folder below cannot be listed (the rest of the tree
// is still listed).
bool listEntries(const std::vector<document::FolderEntry>& entries, const std::u16string& fullPath,
                 const std::u16string& prefix, std::vector<ZipWriterFile>& files)
{
    bool complete = true;
    for (const document::FolderEntry& e : entries) {
        const std::u16string name = platform::fromUtf8(e.name);
        const std::u16string path = platform::joinPath(fullPath, name);
        if (e.isFolder)
            complete = listFiles(path, prefix + name + u"/", files) && complete;
        else
            files.push_back({prefix + name, path});
    }
    return complete;
}

// As listEntries for the folder at `fullPath`; false also when it cannot be listed.
bool listFiles(const std::u16string& fullPath, const std::u16string& prefix, std::vector<ZipWriterFile>& files)
{
    const auto entries = document::listFolder(platform::toUtf8(fullPath));
    return entries && listEntries(*entries, fullPath, prefix, files);
}

// Adds the files to the package; true when every one was added.
bool addFiles(const std::vector<ZipWriterFile>& files, ZipWriterHandle* handle, unsigned threads)
{
    const std::vector<int> results = ZipWriterAddFiles(files, handle, threads);
    return std::all_of(results.begin(), results.end(), [](int r) { return r == ZW_OK; });
}

} // namespace

int CDocumentXmlParser::ZipFolderToPackage(const std::u16string& outputPath, const std::u16string& folder)
{
    m_writeError = 0;
    const auto entries = document::listFolder(platform::toUtf8(folder));
    if (!entries)
        return 0; // no package file is created
    std::vector<ZipWriterFile> files;
    bool complete = listEntries(*entries, folder, u"", files);
    ZipWriterHandle* handle = ZipWriterCreate(outputPath);
    if (!handle) {
        m_writeError = errno;
        return 0;
    }
    complete = addFiles(files, handle, m_packageThreads) && complete;
    m_writeError = ZipWriterWriteError(handle);
    // The package is closed (and so readable) even when an entry is missing; the result still
    // tells the caller that it is not whole. The close sets errno only when its own call fails.
    errno = 0;
    if (ZipWriterClose(handle) != ZW_OK) {
        complete = false;
        if (m_writeError == 0)
            m_writeError = errno;
    }
    return complete ? 1 : 0;
}

int CDocumentXmlParser::AddFolderToZip(ZipWriterHandle* handle, const std::u16string& relativeName,
                                       const std::u16string& fullPath)
{
    std::vector<ZipWriterFile> files;
    bool complete = listFiles(fullPath, relativeName + u"/", files);
    complete = addFiles(files, handle, m_packageThreads) && complete;
    return complete ? 1 : 0;
}
