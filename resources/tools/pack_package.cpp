// Build-time tool: zips the files named in a list, in the list's order, into a package with the
// program's own ZIP writer. Used for the template package that the program carries.
//
// Usage: pack_package PACKAGE FOLDER LIST
//   LIST holds one entry name per line ('/' separators); each entry's data is FOLDER/<name>.
// Exit status 0 when every entry was added and the package closed, 1 otherwise.
#include "container/zip_writer.h"
#include "platform/core/text.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char* argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: pack_package PACKAGE FOLDER LIST\n");
        return 1;
    }
    std::ifstream list(argv[3]);
    if (!list) {
        std::fprintf(stderr, "pack_package: cannot read %s\n", argv[3]);
        return 1;
    }
    ZipWriterHandle* handle = ZipWriterCreate(platform::fromUtf8(argv[1]));
    if (handle == nullptr) {
        std::fprintf(stderr, "pack_package: cannot create %s\n", argv[1]);
        return 1;
    }
    const std::u16string folder = platform::fromUtf8(argv[2]);
    bool ok = true;
    for (std::string name; std::getline(list, name);) {
        if (!name.empty() && name.back() == '\r')
            name.pop_back();
        if (name.empty())
            continue;
        const int result =
            ZipWriterAddFile(platform::fromUtf8(name), platform::joinPath(folder, platform::fromUtf8(name)), handle);
        if (result != ZW_OK) {
            std::fprintf(stderr, "pack_package: adding %s failed with 0x%X\n", name.c_str(),
                         static_cast<unsigned>(result));
            ok = false;
        }
    }
    if (ZipWriterClose(handle) != ZW_OK)
        ok = false;
    if (!ok)
        std::remove(argv[1]);
    return ok ? 0 : 1;
}
