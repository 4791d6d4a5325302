// The file-list page driven as a user would: files added from the file dialog and found by a
// folder search (both answered by the test responder), duplicates and vanished files, Remove
// files and Remove All, every refusal while a worker lives, Stop, and the way back and forth
// through the wizard.
#include "gui_helpers.h"

#include "tests/support/temp_dir.h"
#include "tests/wizard/private_tmpdir.h"

#include "wizard/app/file_names.h"
#include "wizard/app/quorvane_app.h"
#include "wizard/pages/file_list_page.h"
#include "wizard/pages/main_page.h"
#include "wizard/pages/pictures.h"
#include "wizard/pages/recovery_mode_page.h"

#include "platform/ui/user_dialogs_qt.h"

#include <QAbstractItemView>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QRadioButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;
using guitest::q;
namespace fs = std::filesystem;

namespace {

constexpr char16_t kPleaseWait[] = u"Please wait while process is running.";
constexpr char16_t kNotValid[] = u"Selected Docm file is not valid.";
constexpr char16_t kAlreadyListed[] = u"already exist in the list.";

QString qs(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

std::u16string u16(const QString& text)
{
    return text.toStdU16String();
}

QStringList itemsOf(const CKelvaroAddMultipleFilesDlg& page)
{
    QStringList items;
    for (int i = 0; i < page.m_listFiles->itemCount(); ++i)
        items << page.m_listFiles->itemText(i);
    return items;
}

// A save page stand-in: the real one is opened by the same call.
class StandInSavePage : public wizard::PageFrame {
public:
    explicit StandInSavePage(QWidget* owner) : PageFrame(owner)
    {
        static const DialogTemplate dialog{129,
                                           520,
                                           300,
                                           {
                                               {ControlKind::MenuButton, 1004, "Help", WS_TABSTOP, 5, 278, 55, 18},
                                               {ControlKind::ImageButton, 1010, "Back", WS_TABSTOP, 340, 278, 55, 18},
                                               {ControlKind::ImageButton, 2, "Close", WS_TABSTOP, 460, 278, 55, 18},
                                           }};
        createPage(dialog, wizard::kPageChrome);
        finishPageStart(true);
    }
};

class FileListPageWithSavePage : public CKelvaroAddMultipleFilesDlg {
public:
    using CKelvaroAddMultipleFilesDlg::CKelvaroAddMultipleFilesDlg;

protected:
    void openSaveFilesPage() override { openNextPage(m_saveStandIn); }

public:
    QPointer<StandInSavePage> m_saveStandIn;
};

class FileListPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wizard::installPictures();
        main.m_radioMultipleFiles->click();
        main.m_btnNext->click();
        main.m_pRecoveryModeDlg->m_btnNext->click();
        ASSERT_TRUE(main.m_pRecoveryModeDlg->m_pAddMultipleFilesDlg);
    }
    void TearDown() override
    {
        setFileDialogResponder({});
        // No worker may outlive the test's pages.
        EXPECT_TRUE(guitest::waitFor([&] { return !page().isBusy(); }));
    }

    CKelvaroAddMultipleFilesDlg& page() { return *main.m_pRecoveryModeDlg->m_pAddMultipleFilesDlg; }

    fs::path file(const std::string& name)
    {
        const fs::path path = files.path() / name;
        testsupport::writeFile(path, "PK");
        return path;
    }

    // Answers the next file or folder dialog with `paths` (cancelled when `accept` is false)
    // and records the request.
    void answerDialogs(const QStringList& paths, bool accept = true)
    {
        setFileDialogResponder([this, paths, accept](const FileDialogRequest& request) {
            asked.push_back(request);
            return accept ? FileDialogAnswer{true, paths} : FileDialogAnswer{};
        });
    }

    // Adds `paths` through the file dialog and waits for the worker to end.
    void add(const QStringList& paths)
    {
        answerDialogs(paths);
        page().m_btnAddFiles->click();
        ASSERT_TRUE(guitest::waitFor([&] { return !page().isBusy(); }));
    }

    void search(const fs::path& folder)
    {
        answerDialogs({qs(folder)});
        page().m_btnSearchFiles->click();
        ASSERT_TRUE(guitest::waitFor([&] { return !page().isBusy(); }));
    }

    void expectIdleWithCount(int count, const char* when)
    {
        CKelvaroAddMultipleFilesDlg& p = page();
        EXPECT_EQ(p.m_listFiles->itemCount(), count) << when;
        EXPECT_EQ(p.m_bSearchRunning.load(), 0) << when;
        EXPECT_TRUE(p.m_btnNext->isVisible()) << when;
        EXPECT_FALSE(p.m_btnStop->isVisible()) << when;
        EXPECT_FALSE(p.m_progressBar->isVisible()) << when;
        EXPECT_FALSE(p.m_staticStatus->isVisible()) << when;
        EXPECT_FALSE(p.m_staticCurrentPath->isVisible()) << when;
        EXPECT_EQ(p.m_staticCountCaption->isVisible(), count > 0) << when;
        EXPECT_EQ(p.m_staticCount->isVisible(), count > 0) << when;
        EXPECT_EQ(p.m_staticCount->text(), count > 0 ? QString::number(count) : QString()) << when;
    }

    testsupport::PrivateTmpDir tmp;
    testsupport::TempDir files;
    CQuorvaneApp theApp;
    guitest::MessageBoxRecorder boxes;
    guitest::ShellOpenRecorder shell;
    std::vector<FileDialogRequest> asked;
    CQuorvaneDlg main;
};

} // namespace

TEST_F(FileListPageTest, OpensEmptyWithItsColumnPictureHiddenPartsAndTheApplicationsPointer)
{
    CKelvaroAddMultipleFilesDlg& p = page();
    EXPECT_TRUE(p.isVisible());
    EXPECT_FALSE(main.m_pRecoveryModeDlg->isVisible());
    EXPECT_EQ(p.size(), QSize(780, 488));
    EXPECT_EQ(p.windowTitle(), q(kApplicationTitle));
    expectIdleWithCount(0, "on open");
    EXPECT_TRUE(p.m_btnHome->isVisible());
    EXPECT_EQ(p.m_staticCountCaption->text(), "Total files:");
    EXPECT_EQ(p.m_staticStatus->text(), "Please wait while process is running.....");

    auto* view = qobject_cast<QTreeView*>(p.m_listFiles->itemView());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->model()->headerData(0, Qt::Horizontal).toString(), "File Name");
    EXPECT_EQ(view->columnWidth(0), 700);
    EXPECT_EQ(p.m_listFiles->extendedStyle(), 0x421u);
    EXPECT_EQ(view->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(p.m_listFiles->geometry(), duToPixels(7, 76, 505, 168));
    EXPECT_EQ(p.m_btnStop->geometry(), p.m_btnNext->geometry());

    // The item picture: 16 x 16, its black background transparent, the page picture opaque.
    ASSERT_EQ(p.m_imageListFiles.count(), 1);
    const QImage picture = p.m_imageListFiles.image(0).toImage();
    EXPECT_EQ(picture.size(), QSize(16, 16));
    EXPECT_EQ(qAlpha(picture.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(picture.pixel(8, 10)), 255);

    const struct {
        ImageButton* button;
        const char* text;
        const char* toolTip;
    } buttons[] = {
        {p.m_btnAddFiles, "Add files", "Add Docm file(s) in the list."},
        {p.m_btnSearchFiles, "Search files", "Search Docm file(s) in selected folder"},
        {p.m_btnRemoveFiles, "Remove files", "Remove selected Docm file(s) from the list"},
        {p.m_btnRemoveAll, "Remove All", "Remove all Docm file(s) from the list"},
    };
    for (const auto& b : buttons) {
        EXPECT_EQ(b.button->text(), b.text);
        EXPECT_EQ(b.button->toolTip(), b.toolTip);
        EXPECT_FALSE(b.button->icon().isNull()) << b.text;
    }

    EXPECT_EQ(theApp.m_pFileList.data(), p.m_listFiles->itemView());
    // Back, then the recovery-mode page's Next: a new page with an empty list; the old one and
    // its list are gone, and the application's pointer follows.
    add({qs(file("a.docm"))});
    p.m_btnBack->click();
    EXPECT_TRUE(main.m_pRecoveryModeDlg->isVisible());
    QPointer<CKelvaroAddMultipleFilesDlg> old = &p;
    main.m_pRecoveryModeDlg->m_btnNext->click();
    EXPECT_FALSE(old);
    EXPECT_EQ(page().m_listFiles->itemCount(), 0);
    EXPECT_EQ(theApp.m_pFileList.data(), page().m_listFiles->itemView());
    delete main.m_pRecoveryModeDlg.data();
    EXPECT_TRUE(theApp.m_pFileList.isNull()) << "never left dangling";
    main.m_btnNext->click();
    main.m_pRecoveryModeDlg->m_btnNext->click();
}

TEST_F(FileListPageTest, AddFilesAppendsNewFilesInDialogOrderWithNoticesForDuplicatesAndVanishedFiles)
{
    const fs::path a = file("a.docm"), b = file("b.docm"), c = file("c.docm"), upper = file("A.docm");
    fs::create_symlink(a, files.path() / "link.docm");
    fs::create_directory(files.path() / "d");

    // A cancelled dialog changes nothing and leaves the page idle.
    answerDialogs({}, false);
    page().m_btnAddFiles->click();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, FileDialogRequest::Kind::OpenFiles);
    EXPECT_EQ(asked[0].filter, "Docm File(s) (*.Docm)|*.Docm||");
    EXPECT_EQ(asked[0].defaultSuffix, "Docm");
    EXPECT_EQ(asked[0].owner, &page());
    expectIdleWithCount(0, "after a cancelled dialog");
    EXPECT_TRUE(boxes.boxes.empty());

    add({qs(a), qs(b)});
    EXPECT_EQ(itemsOf(page()), QStringList({qs(a), qs(b)}));
    expectIdleWithCount(2, "after the first add");
    EXPECT_TRUE(boxes.boxes.empty());

    // The same file by other names is a duplicate; a name differing in case is another file.
    const QString dotted = qs(files.path() / "d" / ".." / "." / "b.docm");
    const QString missing = qs(files.path() / "missing.docm");
    add({qs(b), qs(c), missing, dotted, qs(files.path() / "link.docm"), qs(upper), qs(c)});
    EXPECT_EQ(itemsOf(page()), QStringList({qs(a), qs(b), qs(c), qs(upper)}));
    expectIdleWithCount(4, "after the mixed add");
    EXPECT_EQ(page().m_progressBar->value(), 7) << "the bar ends at the number chosen";
    const std::vector<std::u16string> expected = {u16(qs(b)) + kAlreadyListed, kNotValid, u16(dotted) + kAlreadyListed,
                                                  u16(qs(files.path() / "link.docm")) + kAlreadyListed,
                                                  u16(qs(c)) + kAlreadyListed};
    ASSERT_EQ(boxes.boxes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(boxes.boxes[i].text, expected[i]) << i;
        EXPECT_EQ(boxes.boxes[i].owner, &page()) << i;
        EXPECT_EQ(boxes.boxes[i].style, MB_OK | MB_ICONINFORMATION) << i;
        EXPECT_EQ(boxes.boxes[i].withCheck, expected[i] != kNotValid) << i;
    }

    // A chosen file that vanishes before its turn: the notice, and the run goes on.
    const fs::path gone = file("gone.docm"), after = file("after.docm");
    boxes.boxes.clear();
    boxes.onBox = [&] { fs::remove(gone); };
    add({qs(a), qs(gone), qs(after)});
    boxes.onBox = nullptr;
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[1].text, kNotValid);
    EXPECT_EQ(itemsOf(page()).last(), qs(after));
}

TEST_F(FileListPageTest, DoNotShowAgainEndsDuplicateNoticesForThatRunOnly)
{
    const QStringList three = {qs(file("1.docm")), qs(file("2.docm")), qs(file("3.docm"))};
    add(three);
    boxes.ticks = {false, true};
    add(three);
    EXPECT_EQ(boxes.boxes.size(), 2u) << "the second notice was ticked: no third";
    boxes.boxes.clear();
    add(three);
    EXPECT_EQ(boxes.boxes.size(), 3u) << "the next run shows them again";
    EXPECT_EQ(page().m_listFiles->itemCount(), 3);
}

TEST_F(FileListPageTest, RemoveFilesAndRemoveAll)
{
    CKelvaroAddMultipleFilesDlg& p = page();
    const auto removeFilesGives = [&](const std::u16string& text) {
        boxes.boxes.clear();
        p.m_btnRemoveFiles->click();
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, text);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the cursor is normal again";
    };
    removeFilesGives(u"No file(s) is present in the list to remove.");
    boxes.boxes.clear();
    p.m_btnRemoveAll->click();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, u"No file is present in the list to remove");

    QStringList all;
    for (const char* name : {"0.docm", "1.docm", "2.docm", "3.docm", "4.docm", "5.docm"})
        all << qs(file(name));
    add(all);
    removeFilesGives(u"No file(s) selected to remove.");

    // Several rows, two of them neighbours, go in one click; the others keep their order.
    for (int row : {0, 2, 3, 5})
        p.m_listFiles->setItemSelected(row, true);
    boxes.boxes.clear();
    p.m_btnRemoveFiles->click();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(itemsOf(p), QStringList({all[1], all[4]}));
    expectIdleWithCount(2, "after removing four");

    // The duplicate test knows what was removed and what stays.
    add({all[0], all[1]});
    EXPECT_EQ(itemsOf(p), QStringList({all[1], all[4], all[0]}));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, u16(all[1]) + kAlreadyListed);

    for (int row = 0; row < p.m_listFiles->itemCount(); ++row)
        p.m_listFiles->setItemSelected(row, true);
    p.m_btnRemoveFiles->click();
    expectIdleWithCount(0, "after removing every item");

    add(all);
    p.m_arrFoundFiles = {all[0]};
    boxes.boxes.clear();
    p.m_btnRemoveAll->click();
    EXPECT_TRUE(boxes.boxes.empty());
    expectIdleWithCount(0, "after Remove All");
    EXPECT_TRUE(p.m_arrFoundFiles.isEmpty());
    add({all[3]});
    EXPECT_TRUE(boxes.boxes.empty()) << "nothing is listed any more";
}

namespace {

// The search tree: mixed-case extensions, names that must not match, a folder named like a
// package, hidden folders, a link loop, links to a file and to a folder outside, a FIFO and a
// folder its owner may not read.
struct SearchTree {
    explicit SearchTree(const fs::path& root) : root(root)
    {
        for (const char* name : {"a.DOCM", "b.docm", "sub/c.Docm", "e.docm/f.docm", ".hidden/g.docm",
                                 ".hidden/deeper/.h.docm", "d.docm.bak", "noext", "docm", "sub/x.docx"})
            testsupport::writeFile(root / name, "PK");
        testsupport::writeFile(root.parent_path() / "outside" / "o.docm", "PK");
        fs::create_directory_symlink(root, root / "sub" / "loop");
        fs::create_directory_symlink(root.parent_path() / "outside", root / "to-outside");
        fs::create_symlink(root / "b.docm", root / "link-to-b.docm");
        mkfifo((root / "pipe.docm").c_str(), 0600);
        testsupport::writeFile(root / "locked" / "i.docm", "PK");
        fs::permissions(root / "locked", fs::perms::none);
    }
    ~SearchTree() { fs::permissions(root / "locked", fs::perms::owner_all); }

    // What the search must find; the locked folder's file only where permissions bind us
    // (the superuser reads it anyway).
    QStringList expected() const
    {
        QStringList names = {"a.DOCM",        "b.docm",         "sub/c.Docm",
                             "e.docm/f.docm", ".hidden/g.docm", ".hidden/deeper/.h.docm"};
        if (geteuid() == 0)
            names << "locked/i.docm";
        QStringList paths;
        for (const QString& name : names)
            paths << qs(root) + "/" + name;
        paths.sort();
        return paths;
    }

    fs::path root;
};

} // namespace

TEST_F(FileListPageTest, SearchFindsRegularFilesByExtensionAndNeverFollowsLinks)
{
    const SearchTree tree(files.path() / "tree");

    // A cancelled folder dialog and a choice that is no folder leave the page as it was.
    for (const auto& [paths, accept] :
         {std::pair{QStringList{}, false}, std::pair{QStringList{qs(tree.root / "a.DOCM")}, true},
          std::pair{QStringList{qs(files.path() / "nowhere")}, true}}) {
        answerDialogs(paths, accept);
        page().m_btnSearchFiles->click();
        EXPECT_FALSE(page().isBusy());
        expectIdleWithCount(0, "nothing searched");
    }
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0].kind, FileDialogRequest::Kind::Folder);
    EXPECT_EQ(asked[0].title, "Select folder to search file(s)");
    EXPECT_EQ(asked[0].owner, &page());

    // Blanks around the chosen folder are trimmed; a trailing '/' gives no doubled one.
    answerDialogs({"  " + qs(tree.root) + "/ \t"});
    page().m_btnSearchFiles->click();
    ASSERT_TRUE(guitest::waitFor([&] { return !page().isBusy(); }));
    QStringList listed = itemsOf(page());
    EXPECT_EQ(listed, page().m_arrFoundFiles) << "appended in the order found";
    listed.sort();
    EXPECT_EQ(listed, tree.expected());
    expectIdleWithCount(int(tree.expected().size()), "after the search");
    EXPECT_TRUE(boxes.boxes.empty());

    // Searching again: every file is a duplicate, until one notice is ticked.
    boxes.ticks = {false, false, true};
    search(tree.root);
    EXPECT_EQ(boxes.boxes.size(), 3u);
    EXPECT_EQ(page().m_listFiles->itemCount(), int(tree.expected().size()));
    EXPECT_EQ(boxes.boxes[0].text, u16(page().m_arrFoundFiles[0]) + kAlreadyListed);
}

TEST_F(FileListPageTest, SearchNeverEntersTheSystemTrees)
{
    // A package in the shared-memory folder under /dev is not found from /dev.
    const fs::path planted = fs::path("/dev/shm") / ("file-list-test-" + std::to_string(getpid()) + ".docm");
    if (!fs::is_directory("/dev/shm") || !std::ofstream(planted))
        GTEST_SKIP() << "no writable /dev/shm";
    for (const char* root : {"/dev", "/dev/shm", "/proc", "/sys"}) {
        page().m_arrFoundFiles.clear();
        page().m_bSearchRunning = 1;
        page().SearchFolder(root, "Docm");
        page().m_bSearchRunning = 0;
        EXPECT_TRUE(page().m_arrFoundFiles.isEmpty()) << root;
    }
    fs::remove(planted);
}

TEST_F(FileListPageTest, AFoundFileDeletedBeforeItsTurnGivesItsPathWithTheNotice)
{
    // Of two packages, the one the folder lists first is on the list already; while its
    // duplicate notice is up, the other is deleted.
    const fs::path folder = files.path() / "two";
    file("two/x.docm");
    file("two/y.docm");
    std::vector<std::string> order;
    DIR* dir = opendir(folder.c_str());
    ASSERT_TRUE(dir);
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.')
            order.push_back(entry->d_name);
    closedir(dir);
    ASSERT_EQ(order.size(), 2u);
    add({qs(folder / order[0])});
    boxes.onBox = [&] { fs::remove(folder / order[1]); };
    search(folder);
    boxes.onBox = nullptr;
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].text, u16(qs(folder / order[0])) + kAlreadyListed);
    EXPECT_EQ(boxes.boxes[1].text, u16(qs(folder / order[1])) + kNotValid);
    EXPECT_EQ(boxes.boxes[1].owner, &page());
    expectIdleWithCount(1, "nothing added");
}

// Two names of one file (a hard link) are one file, whether chosen or found.
TEST_F(FileListPageTest, AHardLinkIsTheSameFile)
{
    const fs::path folder = files.path() / "linked";
    const fs::path a = file("linked/a.docm");
    fs::create_hard_link(a, folder / "hard.docm");

    add({qs(a), qs(folder / "hard.docm")});
    EXPECT_EQ(itemsOf(page()), QStringList({qs(a)}));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, u16(qs(folder / "hard.docm")) + kAlreadyListed);
    EXPECT_EQ(page().IsNotInList(qs(folder / "hard.docm")), 0);

    page().m_btnRemoveAll->click();
    boxes.boxes.clear();
    search(folder);
    EXPECT_EQ(page().m_listFiles->itemCount(), 1);
    ASSERT_EQ(boxes.boxes.size(), 1u) << "the second name found is a duplicate";
    EXPECT_EQ(boxes.boxes[0].text, u16(page().m_arrFoundFiles[1]) + kAlreadyListed);
}

// Folders bound into themselves (each bind carrying the ones before): the walk meets the same
// folder again through each mount and must walk it once, or one file is found 2^n times.
TEST_F(FileListPageTest, AFolderReachedAgainThroughABindMountIsWalkedOnce)
{
    const fs::path root = files.path() / "bound";
    file("bound/a.docm");
    // Unmounted in the reverse order on every way out, before the folder is removed.
    struct Mounts {
        std::vector<fs::path> points;
        ~Mounts()
        {
            for (auto it = points.rbegin(); it != points.rend(); ++it)
                umount2(it->c_str(), MNT_DETACH);
        }
    } mounts;
    for (int i = 1; i <= 4; ++i) {
        const fs::path point = root / ("b" + std::to_string(i));
        fs::create_directory(point);
        if (mount(root.c_str(), point.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            GTEST_SKIP() << "bind mounts cannot be made here (" << std::strerror(errno)
                         << "): they need the superuser with the right to mount";
        }
        mounts.points.push_back(point);
    }
    search(root);
    EXPECT_EQ(page().m_arrFoundFiles, QStringList({qs(root / "a.docm")}));
    EXPECT_EQ(itemsOf(page()), QStringList({qs(root / "a.docm")}));
    EXPECT_TRUE(boxes.boxes.empty());
}

// A name that is no UTF-8 keeps its bytes from the folder walk to the list: the file is listed
// like any other, and its row names it exactly.
TEST_F(FileListPageTest, AFileNameThatIsNoUtf8IsFoundAndListed)
{
    const fs::path folder = files.path() / "bytes";
    const std::string name = "caf\xE9 \xFF\xFE.docm";
    testsupport::writeFile(folder / name, "PK");
    file("bytes/plain.docm");
    search(folder);
    EXPECT_TRUE(boxes.boxes.empty()) << (boxes.boxes.empty()
                                             ? ""
                                             : QString::fromStdU16String(boxes.boxes[0].text).toStdString());
    ASSERT_EQ(page().m_listFiles->itemCount(), 2);
    std::vector<std::string> listed;
    for (const QString& item : itemsOf(page()))
        listed.push_back(wizard::encodeFileName(item).toStdString());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{(folder / name).string(), (folder / "plain.docm").string()}));

    // The same row is a duplicate when the file is chosen again, and it is removed as any other.
    boxes.boxes.clear();
    add({wizard::decodeFileName(QByteArray::fromStdString((folder / name).string()))});
    EXPECT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(page().m_listFiles->itemCount(), 2);
}

TEST_F(FileListPageTest, WhileAWorkerLivesEveryListAndLeavingButtonRefusesAndStopEndsIt)
{
    const QString listed = qs(file("listed.docm"));
    add({listed});
    const QStringList next = {qs(file("n1.docm")), qs(file("n2.docm"))};
    const fs::path marker = fs::path(CQuorvaneApp::GetTempFolderPath().toStdString()) / "left.txt";
    testsupport::writeFile(marker, "x");
    CKelvaroAddMultipleFilesDlg& p = page();

    // The worker waits on its duplicate notice while the page is tried.
    bool tried = false;
    boxes.boxes.clear();
    boxes.onBox = [&] {
        if (tried)
            return;
        tried = true;
        EXPECT_TRUE(p.m_btnStop->isVisible());
        EXPECT_FALSE(p.m_btnNext->isVisible());
        EXPECT_TRUE(p.m_staticStatus->isVisible());
        EXPECT_TRUE(p.m_progressBar->isVisible());
        EXPECT_FALSE(p.m_staticCount->isVisible());
        const auto expectRefusals = [&](const char* when) {
            for (QAbstractButton* button :
                 {static_cast<QAbstractButton*>(p.m_btnAddFiles), static_cast<QAbstractButton*>(p.m_btnSearchFiles),
                  static_cast<QAbstractButton*>(p.m_btnRemoveFiles), static_cast<QAbstractButton*>(p.m_btnRemoveAll),
                  static_cast<QAbstractButton*>(p.m_btnBack), static_cast<QAbstractButton*>(p.m_btnHome),
                  static_cast<QAbstractButton*>(p.m_btnClose), static_cast<QAbstractButton*>(p.m_btnCaptionClose)}) {
                const size_t before = boxes.boxes.size();
                button->click();
                ASSERT_EQ(boxes.boxes.size(), before + 1) << when << ": " << button->objectName().toStdString();
                EXPECT_EQ(boxes.boxes.back().text, kPleaseWait) << when;
                EXPECT_EQ(boxes.boxes.back().owner, &p) << when;
            }
            EXPECT_TRUE(p.isVisible()) << when;
            EXPECT_TRUE(fs::exists(marker)) << when << ": a refusal deletes nothing";
            EXPECT_EQ(asked.size(), 1u) << when << ": no second dialog";
            EXPECT_TRUE(shell.opened.empty()) << when;
        };
        expectRefusals("while the worker runs");
        p.m_btnMinimize->click();
        EXPECT_TRUE(p.isMinimized());
        p.showNormal();

        boxes.answers = {IDNO};
        p.m_btnStop->click();
        EXPECT_EQ(boxes.boxes.back().text, u"Do you want to stop the running process?");
        EXPECT_EQ(p.m_bSearchRunning.load(), 1) << "No leaves it running";
        boxes.answers = {IDYES};
        p.m_btnStop->click();
        EXPECT_EQ(p.m_bSearchRunning.load(), 0);
        expectRefusals("after Stop, while the worker finishes");
        const size_t before = boxes.boxes.size();
        p.m_btnStop->click();
        EXPECT_EQ(boxes.boxes.size(), before) << "Stop with the flag down asks nothing";
    };
    asked.clear();
    add(QStringList{listed} + next);
    boxes.onBox = nullptr;
    EXPECT_TRUE(tried);
    EXPECT_EQ(itemsOf(p), QStringList{listed}) << "after Stop no new file is added";
    expectIdleWithCount(1, "after the stopped run");
    EXPECT_TRUE(fs::exists(marker));
}

TEST_F(FileListPageTest, NextNeedsAFileAndTheSavePagesBackFindsTheListUnchanged)
{
    auto* owner = main.m_pRecoveryModeDlg.data();
    auto* p = new FileListPageWithSavePage(owner);
    p->show();
    boxes.boxes.clear();
    p->m_btnNext->click();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, u"Please add file(s) to continue the recovery process.");
    EXPECT_FALSE(p->m_saveStandIn) << "nothing is created";

    const QStringList two = {qs(file("s1.docm")), qs(file("s2.docm"))};
    answerDialogs(two);
    p->m_btnAddFiles->click();
    ASSERT_TRUE(guitest::waitFor([&] { return !p->isBusy(); }));
    p->m_listFiles->setItemSelected(1, true);
    p->m_btnNext->click();
    ASSERT_TRUE(p->m_saveStandIn);
    EXPECT_TRUE(p->m_saveStandIn->isVisible());
    EXPECT_FALSE(p->isVisible());
    EXPECT_EQ(theApp.m_pFileList.data(), p->m_listFiles->itemView()) << "the save step reads this list";
    p->m_saveStandIn->m_btnBack->click();
    EXPECT_TRUE(p->isVisible());
    EXPECT_EQ(itemsOf(*p), two);
    EXPECT_EQ(p->m_listFiles->selectedItems(), std::vector<int>{1});
    EXPECT_EQ(p->m_staticCount->text(), "2");
    delete p;
}

TEST_F(FileListPageTest, PicturesOfThePageForAPersonToLook)
{
    const QString folder = QStringLiteral(DOCM_GUI_SHOTS_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    QStringList paths;
    for (int i = 0; i < 14; ++i)
        paths << qs(file("Quarterly report " + std::to_string(i) + ".docm"));
    add(paths);
    CKelvaroAddMultipleFilesDlg& p = page();
    p.m_listFiles->setItemSelected(3, true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&p));
    const QImage idle = p.grab().toImage();
    EXPECT_TRUE(idle.save(folder + "/file_list_page.png"));

    // The running state, as a worker shows it: Stop is drawn in Next's place, and the banner
    // stays as it was.
    const QRect next = p.m_btnNext->geometry();
    const QRect banner(0, 0, idle.width(), next.height());
    QImage running;
    boxes.onBox = [&] { running = p.grab().toImage(); };
    add({paths[0], qs(file("new.docm"))});
    boxes.onBox = nullptr;
    ASSERT_FALSE(running.isNull()) << "no box was shown while the worker ran";
    EXPECT_TRUE(running.save(folder + "/file_list_page_running.png"));
    EXPECT_NE(running.copy(next), idle.copy(next)) << "Stop is not drawn in Next's place";
    EXPECT_EQ(running.copy(banner), idle.copy(banner));
}
