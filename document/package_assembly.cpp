// Package assembly: zips a folder tree into a new package, one entry per regular file, named by
// its path relative to the folder with '/' separators, depth first in case-blind name order.
#include "document/document_xml_parser.h"

#include "container/zip_writer.h"
#include "document/folder_listing.h"
#include "platform/core/text.h"

int CDocumentXmlParser::ZipFolderToPackage(std::u16string outputPath, std::u16string folder)
{
    const auto entries = document::listFolder(platform::toUtf8(folder));
    if (!entries)
        return 0; // no package file is created
    ZipWriterHandle* handle = ZipWriterCreate(outputPath);
    if (!handle)
        return 0;
    bool complete = true;
    for (const document::FolderEntry& e : *entries) {
        const std::u16string name = platform::fromUtf8(e.name);
        const std::u16string path = platform::joinPath(folder, name);
        if (e.isFolder)
            complete = AddFolderToZip(handle, name, path) == 1 && complete;
        else
            complete = ZipWriterAddFile(name, path, handle) == ZW_OK && complete;
    }
    // The package is closed (and so readable) even when an entry is missing; the result still
    // tells the caller that it is not whole.
    complete = ZipWriterClose(handle) == ZW_OK && complete;
    return complete ? 1 : 0;
}

int CDocumentXmlParser::AddFolderToZip(ZipWriterHandle* handle, const std::u16string& relativeName,
                                       const std::u16string& fullPath)
{
    const auto entries = document::listFolder(platform::toUtf8(fullPath));
    if (!entries)
        return 0;
    bool complete = true;
    for (const document::FolderEntry& e : *entries) {
        const std::u16string name = platform::fromUtf8(e.name);
        const std::u16string entryName = relativeName + u"/" + name;
        const std::u16string path = platform::joinPath(fullPath, name);
        if (e.isFolder)
            complete = AddFolderToZip(handle, entryName, path) == 1 && complete;
        else
            complete = ZipWriterAddFile(entryName, path, handle) == ZW_OK && complete;
    }
    return complete ? 1 : 0;
}
