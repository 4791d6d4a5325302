// Real Word packages unpacked by Python's zipfile, zipped again by the writer, and read back by
// Python's zipfile and unzip: every file must come back with its bytes.
#include "container/zip_writer.h"
#include "platform/core/text.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using testsupport::runCommand;

TEST(ZipWriterCorpus, RealPackagesZippedAgainReadBackWhole)
{
    // An empty path means the corpus folder was not found, and the test is skipped rather than
    // failed.
    const fs::path corpus = testsupport::corpusDir();
    if (corpus.empty())
        GTEST_SKIP() << "corpus folder not found: " << DOCM_CORPUS_DIR;
    // Both tools are used: python3 unpacks and checks, unzip tests each package.
    if (!testsupport::haveTool(testsupport::kPython3) || !testsupport::haveTool(testsupport::kUnzip))
        GTEST_SKIP() << testsupport::kPython3 << " and " << testsupport::kUnzip << " are needed";
    testsupport::TempDir dir;
    const fs::path trees = dir.path() / "trees";
    const fs::path packages = dir.path() / "packages";
    fs::create_directories(packages);

    // Unpack every package Python can read; entry names that are not plain relative paths are
    // left out (they say nothing about the writer).
    const fs::path unpack = dir.path() / "unpack.py";
    // Unreadable packages are skipped without using a number, so trees are numbered 0, 1, 2… only
    // for packages that opened. Names with a leading slash, "..", empty parts, non-ASCII
    // characters or backslashes are dropped, as are names that land on an existing directory;
    // write errors are ignored, so a tree holds only files that were written.
    std::ofstream(unpack) << "import os, sys, zipfile\n"
                             "corpus, trees = sys.argv[1], sys.argv[2]\n"
                             "n = 0\n"
                             "for root, _, files in sorted(os.walk(corpus)):\n"
                             "    for f in sorted(files):\n"
                             "        if not f.endswith(('.docx', '.docm')): continue\n"
                             "        try:\n"
                             "            z = zipfile.ZipFile(os.path.join(root, f))\n"
                             "            members = [i for i in z.infolist() if not i.is_dir()]\n"
                             "            data = [(i.filename, z.read(i)) for i in members]\n"
                             "        except Exception:\n"
                             "            continue\n"
                             "        out = os.path.join(trees, str(n))\n"
                             "        os.makedirs(out)\n"
                             "        n += 1\n"
                             "        for name, content in data:\n"
                             "            parts = name.split('/')\n"
                             "            if name.startswith('/') or '..' in parts or '' in parts or not "
                             "name.isascii() or '\\\\' in name: continue\n"
                             "            path = os.path.join(out, *parts)\n"
                             "            if os.path.isdir(path): continue\n"
                             "            os.makedirs(os.path.dirname(path), exist_ok=True)\n"
                             "            try:\n"
                             "                open(path, 'wb').write(content)\n"
                             "            except OSError:\n"
                             "                pass\n";
    // The script must finish with status 0; its own failures stop the test here.
    ASSERT_EQ(runCommand(std::string(testsupport::kPython3) + " '" + unpack.string() + "' '" + corpus.string() + "' '" +
                         trees.string() + "'"),
              0);

    int written = 0;
    // Each tree's numbered folder name becomes the package name n.zip, which the check script
    // finds again as n + '.zip'.
    for (const auto& tree : fs::directory_iterator(trees)) {
        const fs::path package = packages / (tree.path().filename().string() + ".zip");
        ZipWriterHandle* handle = ZipWriterCreate(platform::fromUtf8(package.string()));
        ASSERT_NE(handle, nullptr);
        for (const auto& file : fs::recursive_directory_iterator(tree.path())) {
            if (file.is_regular_file()) {
                // Entry names are the paths relative to the tree, in the order the file system
                // lists them; the check compares sets, so that order does not matter.
                EXPECT_EQ(ZipWriterAddFile(platform::fromUtf8(fs::relative(file.path(), tree.path()).string()),
                                           platform::fromUtf8(file.path().string()), handle),
                          ZW_OK)
                    << file.path();
            }
        }
        // The close writes the central directory; a failure here would leave a package the readers
        // cannot open.
        ASSERT_EQ(ZipWriterClose(handle), ZW_OK);
        ++written;
    }
    // More than 100 packages is required, so a corpus that mostly fails to unpack cannot pass by
    // checking next to nothing.
    EXPECT_GT(written, 100);

    // Every package: Python finds exactly the tree's files with their bytes; unzip -t agrees.
    const fs::path check = dir.path() / "check.py";
    // testzip returns the first entry whose data fails its CRC, or None; the names must equal the
    // tree's files exactly, so any extra entry fails; each file's bytes are then compared and
    // every mismatch counted.
    std::ofstream(check)
        << "import os, sys, zipfile\n"
           "trees, packages = sys.argv[1], sys.argv[2]\n"
           "bad = 0\n"
           "for n in os.listdir(trees):\n"
           "    tree = os.path.join(trees, n)\n"
           "    files = {os.path.relpath(os.path.join(r, f), tree) for r, _, fs in os.walk(tree) for f in fs}\n"
           "    with zipfile.ZipFile(os.path.join(packages, n + '.zip')) as z:\n"
           "        if z.testzip() is not None or set(z.namelist()) != files:\n"
           "            print('differs:', n); bad += 1; continue\n"
           "        for name in files:\n"
           "            if z.read(name) != open(os.path.join(tree, name), 'rb').read():\n"
           "                print('differs:', n, name); bad += 1\n"
           "sys.exit(bad != 0)\n";
    // The script exits with status 1 when any package differed, after printing which.
    EXPECT_EQ(runCommand(std::string(testsupport::kPython3) + " '" + check.string() + "' '" + trees.string() + "' '" +
                         packages.string() + "'"),
              0);
    // unzip -tqq tests each package quietly; the loop stops at the first failure, prints its name
    // and exits 1, so a status of 0 means every package passed.
    EXPECT_EQ(runCommand("cd '" + packages.string() + "' && for p in *.zip; do " + testsupport::kUnzip +
                         " -tqq \"$p\" >/dev/null 2>&1 || "
                         "{ echo \"unzip -t failed: $p\"; exit 1; }; done"),
              0);
}

} // namespace
