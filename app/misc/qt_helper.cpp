/*
 * Builds Qt style sheets that skin buttons from the state images under ":/image/", paints a pixmap
 * as nine slices, keeps combo boxes from growing with long entries, and centres windows by hand.
 * The button helpers return false for a null button or an empty name and otherwise replace the
 * button's whole style sheet. keep_combo_narrow marks the box with a property so a second call
 * adds nothing, sets item tool tips now and for rows inserted later, and attaches a CComboToolTip
 * child that refreshes the box's own tip on text change, resize and show.
 */
#include "qt_helper.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>

namespace {

// %1 is the selector and %2 the skin name, so ("QPushButton", "btn_compress") yields rules such as
// QPushButton:hover{border-image: url(:/image/btn_compress_hover.png);}; the closing outline rule
// removes the focus outline.
QString StateSheet(const char *selector, const QString &name) {
    return QString("%1{border-image: url(:/image/%2_normal.png);}"
                   "%1:hover{border-image: url(:/image/%2_hover.png);}"
                   "%1:pressed{border-image: url(:/image/%2_pressed.png);}"
                   "%1:disabled{border-image: url(:/image/%2_disabled.png);}"
                   "%1{outline: none}")
        .arg(selector, name);
}

// Keeps a combo box's tool tip on its whole current text while that does not fit the box.
class CComboToolTip : public QObject {
public:
    // Parented to the combo, so the filter is destroyed with it, and using this as the
    // connection's context ends the connection at the same time.
    explicit CComboToolTip(QComboBox *combo) : QObject(combo), combo(combo) {
        combo->installEventFilter(this);
        QObject::connect(combo, &QComboBox::currentTextChanged, this, [this] { Update(); });
    }

    void Update() {
        const QString text = combo->currentText();
        // The arrow and the frame take about two lines' height of the box's width.
        const int room = combo->width() - 2 * combo->height();
        // An empty tip clears it, so a text that fits shows none.
        combo->setToolTip(combo->fontMetrics().horizontalAdvance(text) > room ? text : QString());
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) Update();
        // Returning false lets the resize or show event still reach the combo itself.
        return false;
    }

private:
    QComboBox *combo;
};

} // namespace

bool qt_helper::set_btn_state_image(QPushButton *button, const QString &name) {
    if (!button || name.isEmpty()) return false;
    button->setStyleSheet(StateSheet("QPushButton", name));
    return true;
}

bool qt_helper::set_btn_state_image(QToolButton *button, const QString &name) {
    if (!button || name.isEmpty()) return false;
    button->setStyleSheet(StateSheet("QToolButton", name));
    return true;
}

bool qt_helper::set_btn_main_action(QPushButton *button) {
    // The colours are appended after the skin because set_btn_state_image replaces the whole
    // sheet; calling it after this would drop them.
    if (!set_btn_state_image(button, "btn_compress")) return false;
    button->setStyleSheet(button->styleSheet() +
                          "QPushButton{color:white;} QPushButton:disabled{color:rgb(188,188,188);}");
    return true;
}

bool qt_helper::set_btn_blue_lnk(QPushButton *button) {
    if (!button) return false;
    // The same image serves every state; only the text colour changes from state to state.
    button->setStyleSheet("QPushButton{border-image:url(:/image/toolbar_normal.png);color:rgb(0,138,255);}"
                          "QPushButton:hover{border-image:url(:/image/toolbar_normal.png);color:rgb(0,180,255);}"
                          "QPushButton:pressed{border-image:url(:/image/toolbar_normal.png);color:rgb(38,138,219);}"
                          "QPushButton:disabled{border-image:url(:/image/toolbar_normal.png);color:rgb(188,188,188);}"
                          "QPushButton{outline: none}");
    return true;
}

void qt_helper::nine_patch(QPainter &painter, QPixmap &pixmap, int mx, int my, int width, int height) {
    const int pw = pixmap.width(), ph = pixmap.height();
    // The pixmap must hold both corners in each direction, and an empty or negative target draws
    // nothing.
    if (pw < 2 * mx || ph < 2 * my || width <= 0 || height <= 0) return;
    // Example: a 30x30 pixmap with mx = my = 10 painted over 200x100 stretches its 10x10 centre to
    // 180x80 and puts the corners at x 0 and 190, y 0 and 90.
    const int innerW = pw - 2 * mx, innerH = ph - 2 * my;
    const int targetW = qMax(0, width - 2 * mx), targetH = qMax(0, height - 2 * my);
    auto scaled = [&](int x, int y, int w, int h, int sw, int sh) {
        // FastTransformation takes nearest pixels, so stretched edges keep their hard colours
        // instead of blending.
        return pixmap.copy(x, y, w, h).scaled(sw, sh, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    };

    // Drawn row by row: top, middle, bottom; the four corners are copied unscaled.
    painter.drawPixmap(0, 0, pixmap.copy(0, 0, mx, my));
    painter.drawPixmap(mx, 0, scaled(mx, 0, innerW, my, targetW, my));
    painter.drawPixmap(width - mx, 0, pixmap.copy(pw - mx, 0, mx, my));
    painter.drawPixmap(0, my, scaled(0, my, mx, innerH, mx, targetH));
    painter.drawPixmap(mx, my, scaled(mx, my, innerW, innerH, targetW, targetH));
    painter.drawPixmap(width - mx, my, scaled(pw - mx, my, mx, innerH, mx, targetH));
    painter.drawPixmap(0, height - my, pixmap.copy(0, ph - my, mx, my));
    painter.drawPixmap(mx, height - my, scaled(mx, ph - my, innerW, my, targetW, my));
    painter.drawPixmap(width - mx, height - my, pixmap.copy(pw - mx, ph - my, mx, my));
}

void qt_helper::keep_combo_narrow(QComboBox *combo) {
    // The property makes repeat calls, such as keep_combos_narrow run twice over one dialog,
    // return before adding a second connection or filter.
    if (!combo || combo->property("tarnova_narrow").toBool()) return;
    combo->setProperty("tarnova_narrow", true);
    // With this policy the size hint follows the minimum contents length of 8 characters rather
    // than the longest item.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(8);
    combo->view()->setTextElideMode(Qt::ElideMiddle);
    QAbstractItemModel *model = combo->model();
    // An editable box gets a tip on every item; otherwise only items over 24 UTF-16 units, as
    // QString counts them, get one.
    const auto tipItems = [combo](int first, int last) {
        // Short option names need no tip; names and paths do.
        for (int i = first; i <= last; i++)
            if (combo->isEditable() || combo->itemText(i).size() > 24)
                combo->setItemData(i, combo->itemText(i), Qt::ToolTipRole);
    };
    tipItems(0, combo->count() - 1);
    // Items added later get the same tips; the combo as context ends the connection when the combo
    // goes.
    QObject::connect(model, &QAbstractItemModel::rowsInserted, combo,
                     [tipItems](const QModelIndex &, int first, int last) { tipItems(first, last); });
    (new CComboToolTip(combo))->Update();
}

void qt_helper::keep_combos_narrow(QWidget *root) {
    if (!root) return;
    // findChildren searches all levels below root, not only direct children.
    for (QComboBox *combo : root->findChildren<QComboBox *>())
        keep_combo_narrow(combo);
}

void qt_helper::place_centred(QWidget *window, QWidget *owner) {
    // With no owner given, the parent's top-level window is used.
    if (!owner && window->parentWidget()) owner = window->parentWidget()->window();
    QRect area;
    // A visible owner with no real size yet gives no useful centre, so the screen is used instead.
    if (owner && owner->isVisible() && owner->width() > 1 && owner->height() > 1) {
        area = owner->frameGeometry();
    } else {
        // The owner's screen when there is an owner, else the screen under the cursor, else the
        // primary screen; with none the window is not moved.
        QScreen *screen = owner ? owner->screen() : QGuiApplication::screenAt(QCursor::pos());
        if (!screen) screen = QGuiApplication::primaryScreen();
        if (!screen) return;
        area = screen->availableGeometry();
    }
    // Example: an area 1920x1080 at (0, 0) has its centre at (959, 539), so a 400x300 window moves
    // to (759, 389).
    window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
}
