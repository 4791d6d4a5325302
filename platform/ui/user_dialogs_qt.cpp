// QMessageBox, QFileDialog and xdg-open behind the program's user dialogs.
#include "platform/ui/user_dialogs_qt.h"

#include "platform/core/text.h"
#include "platform/ui/gui_thread.h"
#include "platform/ui/window_position.h"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTextLayout>
#include <QUrl>

#include <algorithm>

#include <mutex>

namespace platform {
namespace {

QString toQString(const std::u16string& text)
{
    return QString::fromUtf16(text.data(), qsizetype(text.size()));
}

std::mutex g_responderMutex;
FileDialogResponder g_fileDialogResponder;

// The file dialog's size: its list shows the Name, Size, Type and Date Modified columns whole.
constexpr QSize kFileDialogSize(880, 520);

constexpr QChar kBreakAfterSeparator(0x200B); // zero-width space: a line may break here
constexpr QChar kNoBreakSpace(0x00A0);
constexpr QChar kEllipsis(0x2026);
constexpr QChar kWordJoiner(0x2060); // no line break here
// A path in a box takes at most this many lines of the box's width before folders in its
// middle are left out.
constexpr int kPathLines = 3;

// Width of one line of `text` in `metrics`, the break marks counting nothing.
int textWidth(const QFontMetrics& metrics, const QString& text)
{
    return metrics.horizontalAdvance(text);
}

// `path` ('/'-separated names) fitted into `budget` pixels on as many lines as that makes:
// each name no wider than a line, then, when the whole is still wider than `budget`, the first
// and last names kept and those between replaced by one "…".
QString fitPath(const QString& path, const QFontMetrics& metrics, int lineWidth, int budget, bool& shortened)
{
    QStringList names = path.split(QLatin1Char('/'));
    const int nameWidth = std::max(lineWidth - metrics.horizontalAdvance(QStringLiteral("/\"")), lineWidth / 2);
    for (QString& name : names) {
        if (textWidth(metrics, name) > nameWidth) {
            // A line may break after an ellipsis: a word joiner keeps the name in one piece.
            name = metrics.elidedText(name, Qt::ElideMiddle, nameWidth);
            name.replace(kEllipsis, QString(kEllipsis) + kWordJoiner);
            shortened = true;
        }
    }
    const int separator = metrics.horizontalAdvance(QLatin1Char('/'));
    int total = 0;
    for (const QString& name : names)
        total += textWidth(metrics, name) + separator;
    if (total > budget && names.size() > 2) {
        // The last names say what the path is; the first ones where it lies.
        QStringList head, tail;
        int tailWidth = 0;
        for (qsizetype i = names.size() - 1; i > 0; --i) {
            const int width = textWidth(metrics, names[i]) + separator;
            if (!tail.isEmpty() && tailWidth + width > budget * 2 / 3)
                break;
            tail.prepend(names[i]);
            tailWidth += width;
        }
        int headWidth = 0;
        for (qsizetype i = 0; i < names.size() - tail.size(); ++i) {
            const int width = textWidth(metrics, names[i]) + separator;
            if (i > 0 && headWidth + width + tailWidth > budget)
                break;
            head.append(names[i]);
            headWidth += width;
        }
        if (head.size() + tail.size() < names.size()) {
            names = head + QStringList{QString(kEllipsis)} + tail;
            shortened = true;
        }
    }
    QString fitted = names.join(QString(QLatin1Char('/')) + kBreakAfterSeparator);
    fitted.replace(QLatin1Char(' '), kNoBreakSpace);
    return fitted;
}

// One line of a box's text with its paths and quoted names fitted (fitPath).
QString fitLine(const QString& line, const QFontMetrics& metrics, int lineWidth, int pathBudget, bool& shortened)
{
    QString out;
    qsizetype i = 0;
    while (i < line.size()) {
        const QChar c = line[i];
        if (c == QLatin1Char('"')) {
            const qsizetype close = line.indexOf(QLatin1Char('"'), i + 1);
            if (close > i) {
                out += QLatin1Char('"') +
                       fitPath(line.mid(i + 1, close - i - 1), metrics, lineWidth, pathBudget, shortened) +
                       QLatin1Char('"');
                i = close + 1;
                continue;
            }
        }
        if (c.isSpace()) {
            out += c;
            ++i;
            continue;
        }
        if (c == QLatin1Char('/') && (i == 0 || line[i - 1].isSpace())) {
            // A path not in quotes may hold spaces: it runs to the end of the line, or to a
            // quote, or to the ": " that follows its last name ("/a/b c.docm: the reason").
            qsizetype end = line.indexOf(QLatin1Char('"'), i);
            if (end < 0)
                end = line.size();
            const qsizetype colon = line.indexOf(QLatin1String(": "), line.lastIndexOf(QLatin1Char('/'), end - 1));
            if (colon >= 0 && colon < end)
                end = colon;
            out += fitPath(line.mid(i, end - i), metrics, lineWidth, pathBudget, shortened);
            i = end;
            continue;
        }
        qsizetype end = i;
        while (end < line.size() && !line[end].isSpace() && (end == i || line[end] != QLatin1Char('"')))
            ++end;
        const QString word = line.mid(i, end - i);
        out += textWidth(metrics, word) > lineWidth ? fitPath(word, metrics, lineWidth, pathBudget, shortened) : word;
        i = end;
    }
    return out;
}

// The lines `text` takes when wrapped as a box's label wraps it, `lineWidth` wide: the start
// and length of each.
QList<QPair<int, int>> wrappedLines(const QString& text, const QFont& font, int lineWidth)
{
    QString laidOut = text;
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laidOut, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QList<QPair<int, int>> lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(lineWidth);
        lines.append({line.textStart(), line.textLength()});
    }
    layout.endLayout();
    return lines;
}

// The box's width for its text and the lines it may take on the screen of `owner` (the
// primary screen without one): QMessageBox wraps a long text at half the screen's width, at
// most 500 pixels, less its icon and margins; the box's frame, buttons, check box and details
// area take the rest of the height.
void boxTextLimits(QWidget* owner, const QFont& font, int& lineWidth, int& maxLines)
{
    QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    lineWidth = std::max(std::min(available.width() / 2, 500) - 140, 160);
    const int lineSpacing = QFontMetrics(font).lineSpacing();
    maxLines = std::clamp((available.height() - 360) / std::max(lineSpacing, 1), 3, 24);
}

MessageBoxAnswer showOnGuiThread(const MessageBoxRequest& request)
{
    // The box opens centred over its owner: Qt must know where the owner is.
    QWidget* const owner = ownerWidget(request.owner);
    syncWindowPosition(owner);
    QMessageBox box(owner);
    // A dialog that can only be answered or closed: no minimize or maximize buttons.
    box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    box.setWindowTitle(toQString(request.caption));
    const QString text = toQString(request.text);
    int lineWidth = 0;
    int maxLines = 0;
    boxTextLimits(owner, box.font(), lineWidth, maxLines);
    bool shortened = false;
    box.setText(fitMessageBoxText(text, box.font(), lineWidth, maxLines, shortened));
    box.setTextFormat(Qt::PlainText);
    if (shortened)
        box.setDetailedText(text);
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
    // xdg-open, the desktop's opener, started by us: QDesktopServices would start it with every
    // descriptor of this process that is not closed on exec (the web engine's sockets, pipes and
    // shared memory), which would then live on in the viewer it opens.
    const QByteArray argument = isAddress ? asUrl.toString(QUrl::FullyEncoded).toUtf8() : QFile::encodeName(text);
    return startDetached("xdg-open", argument.toStdString());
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
    // Qt's own size (about 620 x 400) cuts off the Size, Type and Date columns of the list: wide
    // enough for them, within the screen.
    {
        QScreen* screen =
            request.owner && request.owner->screen() ? request.owner->screen() : QGuiApplication::primaryScreen();
        const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
        dialog.resize(std::min(kFileDialogSize.width(), available.width() * 9 / 10),
                      std::min(kFileDialogSize.height(), available.height() * 9 / 10));
    }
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

QString fitMessageBoxText(const QString& text, const QFont& font, int lineWidth, int maxLines, bool& shortened)
{
    const QFontMetrics metrics(font);
    const QStringList lines = text.split(QLatin1Char('\n'));
    QString fitted;
    // Paths get up to kPathLines lines each; when the text is still too long, one line each.
    for (const int pathLines : {kPathLines, 1}) {
        shortened = false;
        QStringList out;
        for (const QString& line : lines) {
            // A line that needs no wrapping stays as it is.
            out.append(textWidth(metrics, line) <= lineWidth
                           ? line
                           : fitLine(line, metrics, lineWidth, pathLines * lineWidth, shortened));
        }
        fitted = out.join(QLatin1Char('\n'));
        if (wrappedLines(fitted, font, lineWidth).size() <= maxLines)
            return fitted;
    }
    // Still too long: the first lines, then "…" on a line of its own.
    const QList<QPair<int, int>> wrapped = wrappedLines(fitted, font, lineWidth);
    const QPair<int, int> last = wrapped[std::max(maxLines - 2, 0)];
    QString kept = fitted.left(last.first + last.second);
    while (!kept.isEmpty() && kept.back().isSpace())
        kept.chop(1);
    shortened = true;
    return kept + QLatin1Char('\n') + kEllipsis;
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
