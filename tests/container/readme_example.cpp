// Unpack a damaged package with Zip, then zip its document part into a new package.
#include "container/zip_extractor.h"
#include "container/zip_writer.h"
#include "platform/core/application.h"
#include "platform/core/text.h"

#include <cstdio>

int main(int argc, char** argv) // readme_example damaged.docm out-folder/ new.docm
{
    if (argc != 4)
        return 2;
    platform::PlainApplication app; // registers itself; the core polls its busy flag
    app.m_bProcessRunning = 1;      // busy; another thread may set 0 to stop the extractor
    const std::u16string folder = platform::fromUtf8(argv[2]);
    try {
        Zip zip; // zip.m_hProgressWnd stays null: no progress messages
        if (!zip.ExtractArchive(platform::fromUtf8(argv[1]), folder))
            return 1; // not a readable regular file
        if (zip.writeStop() != container::WriteStop::None)
            return 1; // a limit of zip.m_limits cut the writing short: entries are incomplete
    } catch (const container::FileError& e) {
        std::fprintf(stderr, "%s\n", e.what()); // a read or write failed; what was written stays
        return 1;
    }
    ZipWriterHandle* package = ZipWriterCreate(platform::fromUtf8(argv[3]));
    const int added =
        ZipWriterAddFile(u"word\\document.xml", platform::joinPath(folder, u"word/document.xml"), package);
    const int closed = ZipWriterClose(package); // frees the handle; a null handle gives ZW_ERR_BAD_ARGUMENT
    app.m_bProcessRunning = 0;
    return added == ZW_OK && closed == ZW_OK ? 0 : 1;
}
