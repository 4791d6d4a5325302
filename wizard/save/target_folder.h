// The folder that receives the saved results, tested and opened before any work starts.
//
// The folder is opened once, so every file of the save is created in the folder that passed
// the test, even when its path is renamed or replaced by a link while the save runs. A link
// given as the target is followed once, here; nothing inside the folder is ever reached
// through a link.
#pragma once

#include <QString>

namespace save {

class TargetFolder {
public:
    TargetFolder() = default;
    ~TargetFolder();
    TargetFolder(TargetFolder&& other) noexcept;
    TargetFolder& operator=(TargetFolder&& other) noexcept;
    TargetFolder(const TargetFolder&) = delete;
    TargetFolder& operator=(const TargetFolder&) = delete;

    // Tests `path` as typed or chosen and opens it. It must name an existing folder (or a link
    // to one) that this user may create files in, and lie outside `workFolder`, which the save
    // deletes at its end. A relative path counts from the current folder. On failure the object
    // is not open and problem() holds the notice to show, naming the folder.
    static TargetFolder open(const QString& path, const QString& workFolder);

    bool isOpen() const { return m_fd >= 0; }
    // The open folder; -1 when not open. Owned by this object.
    int fd() const { return m_fd; }
    // The folder's absolute path, as the user will look for it.
    const QString& path() const { return m_path; }
    const QString& problem() const { return m_problem; }

private:
    int m_fd = -1;
    QString m_path;
    QString m_problem;
};

} // namespace save
