// The kit's controls on Qt widgets: image push buttons, the menu button, flat caption buttons,
// picture statics, a progress bar that clamps like the system's, and the list control with its
// image list (report and icon views).
#pragma once

#include <QAbstractButton>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSize>
#include <QStringList>

#include <vector>

class QAbstractItemDelegate;
class QAbstractItemView;
class QMenu;
class QStandardItemModel;
class QStyledItemDelegate;

namespace platform {

// A push button of the pages: never a default button, so Enter does not press it. The look
// draws its focus mark.
class PushButton : public QPushButton {
    Q_OBJECT
public:
    explicit PushButton(const QString& text = QString(), QWidget* parent = nullptr);
};

// A push button with a picture left of its text and a second ("hot") picture while the mouse
// is over it.
class ImageButton : public PushButton {
    Q_OBJECT
public:
    explicit ImageButton(QWidget* parent = nullptr);

    static constexpr int kPictureSide = 24;

    // `hot` may be null: the normal picture then stays while the mouse is over the button.
    void setPictures(const QPixmap& normal, const QPixmap& hot);
    bool isHot() const { return m_hot; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void showPicture();

    QPixmap m_normal;
    QPixmap m_hotPicture;
    bool m_hot = false;
};

// One item of a popup menu: its command id and text.
struct MenuItem {
    int command;
    QString text;
};

// An image button that drops a popup menu at itself when pressed. When the user chooses an
// item the button keeps its command id (menuResult) and emits commandChosen; a menu closed
// without a choice emits nothing.
class MenuButton : public ImageButton {
    Q_OBJECT
public:
    explicit MenuButton(QWidget* parent = nullptr);

    // The popup, built from `items`; `title` is the popup's own text.
    void setMenuItems(const QString& title, const std::vector<MenuItem>& items);
    QMenu* popupMenu() const { return m_menu; }
    int menuResult() const { return m_menuResult; }

signals:
    void commandChosen(int command);

private:
    void dropMenu();

    QMenu* m_menu = nullptr;
    int m_menuResult = 0;
};

// A flat button that only paints one of two pictures, centred, over whatever lies behind it
// (the banner): `normal` while the mouse is outside, `hot` while it is over the button or the
// button is held down. No border, no background; a dotted focus mark around it while it has
// the keyboard focus.
class CaptionButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CaptionButton(QWidget* parent = nullptr);

    // `hot` may be null: the normal picture is then shown in every state.
    void setIcons(const QPixmap& normal, const QPixmap& hot);
    bool showsHotIcon() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QPixmap m_normal;
    QPixmap m_hotIcon;
};

// A picture static: shows its picture at the top left, lets mouse presses through to the page.
class BitmapStatic : public QLabel {
    Q_OBJECT
public:
    explicit BitmapStatic(QWidget* parent = nullptr);
};

// The system progress bar's behaviour: a position outside the range is clamped, not ignored.
class ProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit ProgressBar(QWidget* parent = nullptr);
    void setRange32(int lower, int upper);
    void setPos(int position);
};

// Pictures of one size for a list control, addressed by index.
class ImageList {
public:
    explicit ImageList(QSize size = QSize(16, 16)) : m_size(size) {}
    QSize size() const { return m_size; }
    // Appends `picture` (scaled to the list's size when it differs) and returns its index.
    int add(const QPixmap& picture);
    // The same, with every pixel of `maskColour` made transparent.
    int addMasked(const QPixmap& picture, const QColor& maskColour);
    int count() const { return int(m_images.size()); }
    QPixmap image(int index) const;

private:
    QSize m_size;
    std::vector<QPixmap> m_images;
};

// Extended styles of the list control.
constexpr unsigned LVS_EX_GRIDLINES = 0x0001;     // lines between the cells of the report view
constexpr unsigned LVS_EX_FULLROWSELECT = 0x0020; // a click anywhere on a row selects the whole row
constexpr unsigned LVS_EX_INFOTIP = 0x0400;       // an item's text as its tooltip

// The list control: rows of text with an optional picture from an image list, shown in
// report view (columns with headings) or icon view (pictures with their text below, wrapping).
// Every item carries its text as its tooltip.
class ListControl : public QFrame {
    Q_OBJECT
public:
    enum class View { Report, Icon };
    explicit ListControl(View view, QWidget* parent = nullptr);

    View view() const { return m_view; }
    QAbstractItemView* itemView() const { return m_itemView; }

    // Report view: inserts a column at `column` with its heading and width in pixels.
    int insertColumn(int column, const QString& heading, int width, Qt::Alignment alignment = Qt::AlignLeft);
    // Inserts an item at `index` (clamped to the item count) with the picture `image` of the
    // image list (-1 for none); returns the index it got.
    int insertItem(int index, const QString& text, int image = -1);
    // Appends one item per text, in order, each with the picture `image`, in one insertion
    // (one change notice to the view, whatever the count); returns the index of the first.
    int appendItems(const QStringList& texts, int image = -1);
    bool setItemText(int index, int column, const QString& text);
    QString itemText(int index, int column = 0) const;
    int itemCount() const;
    bool deleteItem(int index);
    void deleteAllItems();
    // Deletes the items at `rows` (ascending, no index twice), one removal per run of
    // neighbouring rows from the bottom up; the other items keep their order.
    void deleteItems(const std::vector<int>& rows);
    // Indices of the selected items, in ascending order.
    std::vector<int> selectedItems() const;
    void setItemSelected(int index, bool selected);
    void ensureVisible(int index);
    // The list does not own `images`; it must outlive the list or be replaced first.
    void setImageList(const ImageList* images);

    unsigned extendedStyle() const { return m_extendedStyle; }
    // LVS_EX_* bits. Grid lines are drawn in the report view; rows are always selected whole.
    void setExtendedStyle(unsigned style);

private:
    QIcon iconFor(int image);

    View m_view;
    QStandardItemModel* m_model;
    QAbstractItemView* m_itemView;
    const ImageList* m_images = nullptr;
    std::vector<QIcon> m_icons; // one icon per image of m_images, shared by every item
    unsigned m_extendedStyle = 0;
    QStyledItemDelegate* m_gridDelegate = nullptr;
    QAbstractItemDelegate* m_plainDelegate = nullptr; // the view's own
};

} // namespace platform
