// Putting a result into the user's folder: whole, under a new name, never over anything.
//
// Every name is tried as "<stem><marker><suffix>", then "<stem><marker> (2)<suffix>", ... (a
// marker such as " (repaired)" stays whole when a long name is cut)
// until one is free. A file is written beside first (as a file without a name where the file
// system allows, else under a hidden temporary name) and gets its name only once it is whole,
// by an operation that fails when the name exists, so nothing that exists is ever replaced and
// no link in the folder is ever followed, even when another program creates names meanwhile.
// Names are cut short (the stem, at a character) to fit the file system's limit of 255 bytes.
//
// All functions work relative to an open folder (a descriptor, O_PATH suffices) and return an
// errno value: 0 on success.
#pragma once

#include <QString>

namespace save {

// The name of the series that fits the limit: "<stem><marker><suffix>" for number 1,
// "<stem><marker> (<number>)<suffix>" after that; the stem is shortened when the whole is too long.
QString numberedName(const QString& stem, const QString& marker, const QString& suffix, int number);

// Splits a file's base name into stem and suffix at its last '.', so that a clash numbers the
// stem ("image1 (2).png"). A name without a '.', or whose only '.' is its first character, is all
// stem.
void splitName(const QString& fileName, QString& stem, QString& suffix);

// A copy of a file written beside the names of a folder, waiting for its name: a file without a
// name where the file system allows, else a hidden file. Writing and naming are apart so that
// several copies can be written at once and named in a fixed order, and so that the disk writes
// the copy while the caller does other work: write() only starts the writing out, and the copy
// is synced (whole on disk) before it gets its name. Move-only; a copy that never got its name is
// taken away when the object goes.
class WholeFile {
public:
    WholeFile() = default;
    ~WholeFile();
    WholeFile(WholeFile&& other) noexcept;
    WholeFile& operator=(WholeFile&& other) noexcept;
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;

    // Copies the regular file `sourcePath` (not followed when it is a link) beside the names of
    // `folderFd` (which must stay open until the copy is named) and starts writing it out to
    // disk; `stem` names the hidden file where one is needed. On failure nothing of the copy is
    // left.
    [[nodiscard]] int write(int folderFd, const QString& sourcePath, const QString& stem);
    // Waits until the copy is whole on disk (at once when it is). On failure the copy is taken
    // away.
    [[nodiscard]] int sync();
    // Syncs the copy when that is not done yet, then gives it the first free name of the series
    // of its stem; stores it in `placed`. On failure the copy is taken away.
    [[nodiscard]] int name(const QString& marker, const QString& suffix, QString& placed);
    // Takes away a copy that has no name yet.
    void discard();
    bool isWritten() const { return m_fd >= 0; }

private:
    int write(int folderFd, const QString& sourcePath, const QString& stem, bool allowUnnamed);

    int m_folderFd = -1;
    int m_fd = -1;
    bool m_synced = false;
    QString m_hidden; // the hidden name, or empty for a file without a name
    QString m_source;
    QString m_stem;
};

// Copies the regular file `sourcePath` (not followed when it is a link) into `folderFd` under the
// first free name of the series, and stores that name in `placed`. On failure nothing of the
// copy is left in the folder.
[[nodiscard]] int placeFileCopy(int folderFd, const QString& sourcePath, const QString& stem, const QString& marker,
                                const QString& suffix, QString& placed);

// Creates a new, empty folder in `folderFd` under a hidden temporary name for a result to be
// filled in, and opens it. `hiddenName` and `fd` (O_PATH) are set on success.
[[nodiscard]] int makeHiddenFolder(int folderFd, const QString& stem, QString& hiddenName, int& fd);

// Gives the hidden folder `hiddenName` of `folderFd` the first free name of the series "<stem>",
// "<stem> (2)" ...; stores it in `placed`. Where the file system cannot rename without
// replacing, a new folder is made under the free name and the files are moved into it.
[[nodiscard]] int publishHiddenFolder(int folderFd, const QString& hiddenName, const QString& stem, QString& placed);

// Removes `name` from `folderFd`, and with it, when it is a folder, the files in it (one level;
// the folders this file makes hold files only). Used to take back what a failed save placed.
void removePlaced(int folderFd, const QString& name);

// True when `name` is a hidden name as this file makes them: "." + a stem + ".part-" + twelve
// lower-case hexadecimal digits.
bool isHiddenPartName(const QByteArray& name);

// Removes from `folderFd` what a save that ended before it could name its results (killed, a
// power loss) left there: files and folders (with the files in them) under hidden names of this
// file, owned by this user and last changed before `before`. Links, entries of other users and
// anything changed since are left alone. Returns how many entries it removed.
int removeLeftovers(int folderFd, const struct timespec& before);

} // namespace save
