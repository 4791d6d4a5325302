// QMessageBox, QFileDialog and QDesktopServices behind the program's user dialogs.
#include "platform/ui/user_dialogs_qt.h"

#include "platform/core/text.h"
#include "platform/ui/gui_thread.h"
#include "platform/ui/window_position.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>

#include <mutex>

namespace platform {
namespace {

QString toQString(const std::u16string& text)
{
    return QString::fromUtf16(text.data(), qsizetype(text.size()));
}

std::mutex g_responderMutex;
FileDialogResponder g_fileDialogResponder;

MessageBoxAnswer showOnGuiThread(const MessageBoxRequest& request)
{
    // The box opens centred over its owner: Qt must know where the owner is.
    QWidget* const owner = ownerWidget(request.owner);
    syncWindowPosition(owner);
    QMessageBox box(owner);
    box.setWindowTitle(toQString(request.caption));
    box.setText(toQString(request.text));
    box.setTextFormat(Qt::PlainText);
    switch (request.style & 0xF0) {
    case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case MB_ICONINFORMATION:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        box.setIcon(QMessageBox::NoIcon);
        break;
    }
    const bool yesNo = (request.style & 0x0F) == MB_YESNO;
    if (yesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
    }
    QCheckBox* check = nullptr;
    if (request.withDoNotShowAgain) {
        check = new QCheckBox(QStringLiteral("Do not show again"));
        box.setCheckBox(check);
    }
    const int result = box.exec();
    MessageBoxAnswer answer;
    if (yesNo)
        answer.button = result == QMessageBox::Yes ? IDYES : IDNO;
    else
        answer.button = IDOK;
    answer.doNotShowAgain = check && check->isChecked();
    return answer;
}

bool openWithDesktop(const std::u16string& target)
{
    const QString text = toQString(target);
    // An address with a scheme is opened as it is; anything else names a local file.
    const QUrl asUrl(text, QUrl::StrictMode);
    const bool isAddress = asUrl.isValid() && asUrl.scheme().size() > 1 &&
                           (asUrl.scheme() == QLatin1String("http") || asUrl.scheme() == QLatin1String("https") ||
                            asUrl.scheme() == QLatin1String("file") || asUrl.scheme() == QLatin1String("mailto"));
    const QUrl url = isAddress ? asUrl : QUrl::fromLocalFile(text);
    bool opened = false;
    runOnGuiThread([&] { opened = QDesktopServices::openUrl(url); });
    return opened;
}

FileDialogAnswer runRealFileDialog(const FileDialogRequest& request)
{
    syncWindowPosition(request.owner);
    QFileDialog dialog(request.owner, request.title);
    switch (request.kind) {
    case FileDialogRequest::Kind::OpenFile:
        dialog.setFileMode(QFileDialog::ExistingFile);
        break;
    case FileDialogRequest::Kind::OpenFiles:
        dialog.setFileMode(QFileDialog::ExistingFiles);
        break;
    case FileDialogRequest::Kind::Folder:
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        break;
    }
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (!request.filter.isEmpty()) {
        dialog.setNameFilters(qtNameFilters(request.filter));
        // The description is the program's text; the pattern it filters by stays unseen.
        dialog.setOption(QFileDialog::HideNameFilterDetails);
    }
    if (!request.defaultSuffix.isEmpty())
        dialog.setDefaultSuffix(request.defaultSuffix);
    if (!request.folder.isEmpty())
        dialog.setDirectory(request.folder);
    FileDialogAnswer answer;
    if (dialog.exec() == QDialog::Accepted) {
        answer.paths = dialog.selectedFiles();
        answer.accepted = !answer.paths.isEmpty();
    }
    return answer;
}

} // namespace

MessageBoxAnswer showQtMessageBox(const MessageBoxRequest& request)
{
    MessageBoxAnswer answer;
    runOnGuiThread([&] { answer = showOnGuiThread(request); });
    return answer;
}

void installQtUserDialogs()
{
    setMessageBoxHandler(&showQtMessageBox);
    setShellOpenHandler(&openWithDesktop);
}

FileDialogResponder setFileDialogResponder(FileDialogResponder responder)
{
    std::lock_guard lock(g_responderMutex);
    std::swap(g_fileDialogResponder, responder);
    return responder;
}

FileDialogAnswer runFileDialog(const FileDialogRequest& request)
{
    FileDialogResponder responder;
    {
        std::lock_guard lock(g_responderMutex);
        responder = g_fileDialogResponder;
    }
    if (responder)
        return responder(request);
    FileDialogAnswer answer;
    runOnGuiThread([&] { answer = runRealFileDialog(request); });
    return answer;
}

QStringList qtNameFilters(const QString& filter)
{
    QStringList result;
    const QStringList parts = filter.split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString description = parts[i].trimmed();
        const QString patterns = parts[i + 1].trimmed();
        if (description.isEmpty() && patterns.isEmpty())
            break; // the "||" that ends the list
        QStringList list = patterns.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& pattern : list)
            pattern = pattern.trimmed();
        result << QStringLiteral("%1 (%2)").arg(description, list.join(QLatin1Char(' ')));
    }
    return result;
}

} // namespace platform
