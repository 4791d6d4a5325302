// The wizard's pictures and Help menu.
#include "wizard/pages/pictures.h"

#include "platform/ui/look.h"
#include "platform/ui/pictures.h"

#include <QFile>
#include <QGuiApplication>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace wizard {
namespace {

// Every picture of the pages, those of every page's chrome first.
constexpr int kPictures[] = {
    IDB_BANNER,
    IDP_HELP,
    IDP_HELP_HOT,
    IDP_HOME,
    IDP_HOME_HOT,
    IDP_BACK,
    IDP_BACK_HOT,
    IDP_NEXT,
    IDP_NEXT_HOT,
    IDP_STOP,
    IDP_STOP_HOT,
    IDP_CLOSE,
    IDP_CLOSE_HOT,
    IDI_MINIMIZE,
    IDI_MINIMIZE_HOT,
    IDI_CAPTION_CLOSE,
    IDI_CAPTION_CLOSE_HOT,
    IDP_ADD_FILES,
    IDP_ADD_FILES_HOT,
    IDP_REMOVE_FILES,
    IDP_REMOVE_FILES_HOT,
    IDP_REMOVE_ALL,
    IDP_REMOVE_ALL_HOT,
    IDP_SEARCH_FILES,
    IDP_SEARCH_FILES_HOT,
    IDP_SAVE,
    IDP_SAVE_HOT,
    IDB_LIST_FILE,
    IDI_INFO,
    IDB_ABOUT,
    IDP_OK,
    IDR_MAINFRAME,
    platform::IDI_INFORMATION,
    platform::IDI_QUESTION,
};

QString picturePath(int id)
{
    return QStringLiteral(":/pictures/%1.svg").arg(id);
}

// True when the SVG source of `id` holds text. Text drawn on another thread comes out with
// slightly other edges (each thread has font engines of its own), so such pictures are drawn
// ahead on the user-interface thread, where the pages would have drawn them.
bool hasText(int id)
{
    QFile source(picturePath(id));
    return source.open(QIODevice::ReadOnly) && source.readAll().contains("<text");
}

// The pictures drawn ahead, as images (a pixmap may only be made on the user-interface thread),
// for one device pixel ratio: those with text at once on the user-interface thread, the others
// on a thread of their own.
class DrawnPictures {
public:
    static DrawnPictures& instance()
    {
        static DrawnPictures pictures;
        return pictures;
    }

    void start(qreal ratio)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_thread.joinable())
            return;
        m_images.clear();
        m_ratio = ratio;
        std::vector<int> others;
        for (const int id : kPictures) {
            if (hasText(id))
                m_images.emplace(id, platform::renderSvgImage(picturePath(id), pictureSize(id), ratio));
            else
                others.push_back(id);
        }
        m_drawing = true;
        try {
            m_thread = std::thread([this, others = std::move(others)] { draw(others); });
        } catch (...) {
            // No thread: every page draws its pictures itself.
            m_drawing = false;
            return;
        }
        // Joined before the application object goes, whose resources the drawing uses.
        qAddPostRoutine([] { instance().join(); });
    }

    // The picture `id` drawn at `ratio`, waiting while it is being drawn; a null image when it
    // is not drawn ahead at that ratio.
    QImage take(int id, qreal ratio)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (ratio != m_ratio)
            return QImage();
        m_drawn.wait(lock, [&] { return !m_drawing || m_images.count(id) != 0; });
        const auto found = m_images.find(id);
        return found == m_images.end() ? QImage() : found->second;
    }

    ~DrawnPictures() { join(); }

    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_images.clear();
        m_ratio = 0;
    }

private:
    void draw(const std::vector<int>& ids)
    {
        for (const int id : ids) {
            QImage image = platform::renderSvgImage(picturePath(id), pictureSize(id), m_ratio);
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_images.emplace(id, std::move(image));
            m_drawn.notify_all();
        }
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_drawing = false;
        m_drawn.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_drawn;
    std::map<int, QImage> m_images;
    qreal m_ratio = 0; // 0: nothing drawn ahead
    bool m_drawing = false;
    std::thread m_thread;
};

} // namespace

const QString& helpMenuTitle()
{
    static const QString title = QStringLiteral("Menu_Help");
    return title;
}

const std::vector<platform::MenuItem>& helpMenuItems()
{
    static const std::vector<platform::MenuItem> items{{ID_MENU_HELP, QStringLiteral("Help")},
                                                       {ID_MENU_ABOUT, QStringLiteral("About")}};
    return items;
}

QSize pictureSize(int id)
{
    switch (id) {
    case IDR_MAINFRAME:
        return QSize(32, 32);
    case IDB_ABOUT:
        return QSize(330, 201);
    case IDB_BANNER:
        return QSize(780, 80);
    case IDI_INFO:
    case IDB_LIST_FILE:
        return QSize(16, 16);
    case IDI_CAPTION_CLOSE:
    case IDI_CAPTION_CLOSE_HOT:
    case IDI_MINIMIZE:
    case IDI_MINIMIZE_HOT:
        return QSize(25, 18);
    case IDP_OK:
        return QSize(20, 20);
    case platform::IDI_INFORMATION: // the message box's icons
    case platform::IDI_QUESTION:
        return QSize(32, 32);
    case IDP_ADD_FILES:
    case IDP_ADD_FILES_HOT:
    case IDP_BACK:
    case IDP_BACK_HOT:
    case IDP_CLOSE:
    case IDP_CLOSE_HOT:
    case IDP_HELP:
    case IDP_HELP_HOT:
    case IDP_HOME:
    case IDP_HOME_HOT:
    case IDP_NEXT:
    case IDP_NEXT_HOT:
    case IDP_REMOVE_ALL:
    case IDP_REMOVE_ALL_HOT:
    case IDP_REMOVE_FILES:
    case IDP_REMOVE_FILES_HOT:
    case IDP_SAVE:
    case IDP_SAVE_HOT:
    case IDP_SEARCH_FILES:
    case IDP_SEARCH_FILES_HOT:
    case IDP_STOP:
    case IDP_STOP_HOT:
        return QSize(24, 24);
    default:
        return QSize();
    }
}

QPixmap picture(int id)
{
    const QSize size = pictureSize(id);
    if (size.isEmpty())
        return QPixmap();
    const auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    const qreal ratio = app ? app->devicePixelRatio() : 1.0;
    const QImage drawn = DrawnPictures::instance().take(id, ratio);
    if (!drawn.isNull())
        return QPixmap::fromImage(drawn);
    return platform::renderSvg(picturePath(id), size, ratio);
}

void drawPicturesAhead()
{
    if (const auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        DrawnPictures::instance().start(app->devicePixelRatio());
}

QIcon programIcon()
{
    return platform::svgIcon(picturePath(IDR_MAINFRAME));
}

void installPictures()
{
    platform::setPictureLoader(&picture);
}

} // namespace wizard
