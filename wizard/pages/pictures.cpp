// The wizard's pictures and Help menu.
#include "wizard/pages/pictures.h"

#include "platform/ui/look.h"
#include "platform/ui/pictures.h"

namespace wizard {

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
    return platform::renderSvg(QStringLiteral(":/pictures/%1.svg").arg(id), size);
}

QIcon programIcon()
{
    return platform::svgIcon(QStringLiteral(":/pictures/%1.svg").arg(IDR_MAINFRAME));
}

void installPictures()
{
    platform::setPictureLoader(&picture);
}

} // namespace wizard
