// The kit's controls on Qt widgets.
#include "platform/ui/controls.h"

#include "platform/ui/look.h"
#include "platform/ui/window_position.h"

#include <QAction>
#include <QBitmap>
#include <QEnterEvent>
#include <QHeaderView>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace platform {
namespace {

// Draws each cell as usual, then a line along its bottom and right edge.
class GridLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Paints the cell through the base delegate first, so the lines lie over its background and
    // selection. Each cell draws only its bottom and right edge, so neighbouring cells together
    // form a grid without doubled lines.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        // The painter is shared with the rest of the view, so the pen change is undone by restore
        // before returning.
        painter->save();
        painter->setPen(option.palette.color(QPalette::Button));
        const QRect r = option.rect;
        painter->drawLine(r.bottomLeft(), r.bottomRight());
        painter->drawLine(r.topRight(), r.bottomRight());
        painter->restore();
    }
};

} // namespace

PushButton::PushButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    // Qt makes a push button in a dialog the default one while it has focus unless autoDefault is
    // off, and Enter would then press it.
    setAutoDefault(false);
    setDefault(false);
}

ImageButton::ImageButton(QWidget* parent) : PushButton(QString(), parent)
{
    setIconSize(QSize(kPictureSide, kPictureSide));
    // Lets the style repaint the button as the mouse enters and leaves it.
    setAttribute(Qt::WA_Hover);
}

void ImageButton::setPictures(const QPixmap& normal, const QPixmap& hot)
{
    m_normal = normal;
    m_hotPicture = hot;
    showPicture();
}

void ImageButton::showPicture()
{
    // The hot picture is used only while the mouse is over the button, the button is enabled and a
    // hot picture was given. A disabled button under the mouse, or one with a null hot picture,
    // shows the normal one.
    const QPixmap& shown = (m_hot && isEnabled() && !m_hotPicture.isNull()) ? m_hotPicture : m_normal;
    // A null picture gives an empty icon, so the button shows its text alone.
    setIcon(shown.isNull() ? QIcon() : QIcon(shown));
}

void ImageButton::enterEvent(QEnterEvent* event)
{
    m_hot = true;
    showPicture();
    PushButton::enterEvent(event);
}

void ImageButton::leaveEvent(QEvent* event)
{
    m_hot = false;
    showPicture();
    PushButton::leaveEvent(event);
}

void ImageButton::changeEvent(QEvent* event)
{
    // A button hidden or disabled under the mouse gets no leave event; start it cold again.
    if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        m_hot = false;
        showPicture();
    }
    PushButton::changeEvent(event);
}

MenuButton::MenuButton(QWidget* parent) : ImageButton(parent)
{
    // clicked covers both a mouse press and the keyboard, so either drops the menu.
    connect(this, &QPushButton::clicked, this, &MenuButton::dropMenu);
}

void MenuButton::setMenuItems(const QString& title, const std::vector<MenuItem>& items)
{
    // Deleting the old menu also deletes its actions, so a pointer got from popupMenu() before
    // this call no longer points at the menu.
    delete m_menu;
    m_menu = new QMenu(title, this);
    m_menu->setObjectName(QStringLiteral("popupMenu"));
    for (const MenuItem& item : items) {
        QAction* action = m_menu->addAction(item.text);
        // The command id rides in the action's data and is read back in dropMenu.
        action->setData(item.command);
    }
}

void MenuButton::dropMenu()
{
    // Before setMenuItems has run, a press does nothing.
    if (!m_menu)
        return;
    syncWindowPosition(this);
    // exec runs a nested event loop until the menu closes. The point is the button's bottom-left
    // corner, so the menu opens just below it. exec returns null when the menu is dismissed.
    QAction* chosen = m_menu->exec(mapToGlobal(QPoint(0, height())));
    if (!chosen)
        return;
    // Only a choice updates m_menuResult; a dismissed menu leaves the previous value in place.
    m_menuResult = chosen->data().toInt();
    emit commandChosen(m_menuResult);
}

CaptionButton::CaptionButton(QWidget* parent) : QAbstractButton(parent)
{
    setAttribute(Qt::WA_Hover);
    // Nothing is cleared behind the button, so the banner under it shows through wherever no
    // picture is drawn.
    setAttribute(Qt::WA_NoSystemBackground);
    setCursor(Qt::ArrowCursor);
}

void CaptionButton::setIcons(const QPixmap& normal, const QPixmap& hot)
{
    m_normal = normal;
    m_hotIcon = hot;
    update();
}

bool CaptionButton::showsHotIcon() const
{
    // isDown keeps the hot picture while the button is held, even after the pointer is dragged off
    // it.
    return !m_hotIcon.isNull() && (underMouse() || isDown());
}

QSize CaptionButton::sizeHint() const
{
    // The size is in device-independent pixels: a 48×48 pixmap with a device pixel ratio of 2
    // hints 24×24. Without a picture the hint is 16×16.
    return m_normal.isNull() ? QSize(16, 16) : m_normal.deviceIndependentSize().toSize();
}

void CaptionButton::paintEvent(QPaintEvent*)
{
    const QPixmap& shown = showsHotIcon() ? m_hotIcon : m_normal;
    QPainter painter(this);
    if (!shown.isNull()) {
        const QSize size = shown.deviceIndependentSize().toSize();
        // Centred by integer halving: a 30 px wide button and a 24 px picture give x = 3. A
        // picture larger than the button gets a negative offset and is cut on both sides.
        painter.drawPixmap((width() - size.width()) / 2, (height() - size.height()) / 2, shown);
    }
    if (hasFocus())
        paintFocusMark(painter, rect());
}

void CaptionButton::enterEvent(QEnterEvent* event)
{
    // showsHotIcon depends on underMouse, so entering or leaving needs a repaint.
    update();
    QAbstractButton::enterEvent(event);
}

void CaptionButton::leaveEvent(QEvent* event)
{
    update();
    QAbstractButton::leaveEvent(event);
}

BitmapStatic::BitmapStatic(QWidget* parent) : QLabel(parent)
{
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Mouse presses pass through to the dialog below, which starts a drag from them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent)
{
    setTextVisible(false);
    setRange(0, 100);
    setValue(0);
}

void ProgressBar::setRange32(int lower, int upper)
{
    // An upper bound below the lower one collapses to an empty range: (10, 5) becomes 10..10.
    setRange(lower, std::max(lower, upper));
}

void ProgressBar::setPos(int position)
{
    // Qt's setValue ignores a value outside the range. Here it is clamped instead: with 0..100,
    // setPos(150) shows 100.
    setValue(std::clamp(position, minimum(), maximum()));
}

int ImageList::add(const QPixmap& picture)
{
    QPixmap scaled = picture;
    // Every picture is stretched to exactly the list's size, aspect ratio ignored: 32×24 becomes
    // 16×16. A null picture stays null but still gets an index.
    if (!picture.isNull() && picture.deviceIndependentSize().toSize() != m_size)
        scaled = picture.scaled(m_size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    m_images.push_back(scaled);
    // Pictures are never removed, so an index stays valid for the list's life.
    return int(m_images.size()) - 1;
}

int ImageList::addMasked(const QPixmap& picture, const QColor& maskColour)
{
    QPixmap masked = picture;
    if (!masked.isNull())
        masked.setMask(masked.createMaskFromColor(maskColour, Qt::MaskInColor));
    return add(masked);
}

QPixmap ImageList::image(int index) const
{
    return index >= 0 && index < count() ? m_images[size_t(index)] : QPixmap();
}

ListControl::ListControl(View view, QWidget* parent)
    : QFrame(parent), m_view(view), m_model(new QStandardItemModel(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (view == View::Report) {
        auto* tree = new QTreeView(this);
        tree->setRootIsDecorated(false);
        // In the report view a tree without root decoration works as a flat table.
        tree->setUniformRowHeights(true);
        tree->setAllColumnsShowFocus(true);
        tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
        tree->header()->setStretchLastSection(false);
        tree->setHeaderHidden(false);
        m_itemView = tree;
    } else {
        auto* list = new QListView(this);
        list->setViewMode(QListView::IconMode);
        list->setMovement(QListView::Static);
        list->setResizeMode(QListView::Adjust);
        // In the icon view, Static stops items from being dragged, Adjust lays them out again on
        // resize, and wrapping fills rows left to right.
        list->setWrapping(true);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        m_itemView = list;
    }
    m_itemView->setObjectName(QStringLiteral("itemView"));
    m_itemView->setModel(m_model);
    m_itemView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_itemView->setContextMenuPolicy(Qt::NoContextMenu);
    layout->addWidget(m_itemView);
    // Focus given to the frame goes on to the item view; Dialog::showEvent relies on this proxy.
    setFocusProxy(m_itemView);
}

int ListControl::insertColumn(int column, const QString& heading, int width, Qt::Alignment alignment)
{
    // The position is clamped: with 2 columns, insertColumn(5, ...) inserts at 2 and returns 2.
    column = std::clamp(column, 0, m_model->columnCount());
    m_model->insertColumn(column);
    auto* header = new QStandardItem(heading);
    header->setTextAlignment(alignment | Qt::AlignVCenter);
    m_model->setHorizontalHeaderItem(column, header);
    // Widths apply only to the report view.
    if (auto* tree = qobject_cast<QTreeView*>(m_itemView))
        tree->setColumnWidth(column, width);
    return column;
}

QIcon ListControl::iconFor(int image)
{
    if (!m_images || image < 0 || image >= m_images->count())
        return QIcon();
    // When the image list has grown since the cache was made, the whole cache is emptied and
    // rebuilt lazily: 3 cached icons and a fourth picture give 4 empty slots.
    if (m_icons.size() != size_t(m_images->count()))
        m_icons.assign(size_t(m_images->count()), QIcon());
    QIcon& icon = m_icons[size_t(image)];
    // Each icon is built once and then shared by every item that uses that picture.
    if (icon.isNull())
        icon = QIcon(m_images->image(image));
    return icon;
}

int ListControl::insertItem(int index, const QString& text, int image)
{
    // A model without columns cannot hold items, so one column is created before the first insert.
    if (m_model->columnCount() == 0)
        m_model->setColumnCount(1);
    // An index of -1 inserts at the top; one past the end appends.
    index = std::clamp(index, 0, m_model->rowCount());
    auto* item = new QStandardItem(text);
    if (const QIcon icon = iconFor(image); !icon.isNull())
        item->setIcon(icon);
    item->setToolTip(text);
    m_model->insertRow(index, item);
    return index;
}

int ListControl::appendItems(const QStringList& texts, int image)
{
    if (m_model->columnCount() == 0)
        m_model->setColumnCount(1);
    const int first = m_model->rowCount();
    // An empty list changes nothing and returns the current item count.
    if (texts.isEmpty())
        return first;
    const QIcon icon = iconFor(image);
    QList<QStandardItem*> items;
    items.reserve(texts.size());
    for (const QString& text : texts) {
        auto* item = new QStandardItem(text);
        if (!icon.isNull())
            item->setIcon(icon);
        item->setToolTip(text);
        items.append(item);
    }
    // appendRows on the root gives one row per item, in a single insertion.
    m_model->invisibleRootItem()->appendRows(items);
    return first;
}

bool ListControl::setItemText(int index, int column, const QString& text)
{
    // An out-of-range index or column returns false and creates no rows or columns.
    if (index < 0 || index >= m_model->rowCount() || column < 0 || column >= m_model->columnCount())
        return false;
    QStandardItem* item = m_model->item(index, column);
    // Cells past column 0 have no item until they are first written.
    if (!item) {
        item = new QStandardItem;
        m_model->setItem(index, column, item);
    }
    item->setText(text);
    return true;
}

QString ListControl::itemText(int index, int column) const
{
    const QStandardItem* item = m_model->item(index, column);
    // An unset cell or an out-of-range index both read as an empty string.
    return item ? item->text() : QString();
}

int ListControl::itemCount() const
{
    return m_model->rowCount();
}

bool ListControl::deleteItem(int index)
{
    // removeRow returns false for an index outside the rows.
    return m_model->removeRow(index);
}

void ListControl::deleteAllItems()
{
    m_model->removeRows(0, m_model->rowCount());
}

void ListControl::deleteItems(const std::vector<int>& rows)
{
    size_t end = rows.size();
    while (end > 0) {
        // The run of neighbouring rows that ends at rows[end - 1].
        size_t begin = end - 1;
        // Example: rows {1,2,3,7}. First 7 alone is removed, then 3 back to 1 as one run of three.
        // Working bottom-up keeps the lower indices valid. An empty vector removes nothing.
        while (begin > 0 && rows[begin - 1] == rows[begin] - 1)
            --begin;
        m_model->removeRows(rows[begin], int(end - begin));
        end = begin;
    }
}

std::vector<int> ListControl::selectedItems() const
{
    std::vector<int> rows;
    // selectedRows lists the rows whose every column is selected, in selection order, hence the
    // sort.
    for (const QModelIndex& index : m_itemView->selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

void ListControl::setItemSelected(int index, bool selected)
{
    const QModelIndex modelIndex = m_model->index(index, 0);
    if (!modelIndex.isValid())
        return;
    // Select adds to the selection without clearing it; Rows extends it across every column of the
    // row.
    m_itemView->selectionModel()->select(modelIndex,
                                         (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                                             QItemSelectionModel::Rows);
}

void ListControl::ensureVisible(int index)
{
    const QModelIndex modelIndex = m_model->index(index, 0);
    if (modelIndex.isValid())
        m_itemView->scrollTo(modelIndex);
}

void ListControl::setImageList(const ImageList* images)
{
    m_images = images;
    // Cached icons belong to the old list and are dropped; items already inserted keep their
    // icons.
    m_icons.clear();
    if (images)
        m_itemView->setIconSize(images->size());
}

void ListControl::setExtendedStyle(unsigned style)
{
    m_extendedStyle = style;
    // Of the style bits, only LVS_EX_GRIDLINES changes anything here, and only in the report view.
    const bool grid = (style & LVS_EX_GRIDLINES) != 0 && m_view == View::Report;
    if (!m_gridDelegate)
        m_gridDelegate = new GridLineDelegate(this);
    // The view's own delegate is saved on the first call, before it is ever replaced, so switching
    // grid lines off restores it.
    if (!m_plainDelegate)
        m_plainDelegate = m_itemView->itemDelegate();
    m_itemView->setItemDelegate(grid ? m_gridDelegate : m_plainDelegate);
}

} // namespace platform
