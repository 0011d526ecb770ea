/*
 * Builds the frameless main window around a CPanel and turns its buttons, menus, views, keys and
 * drops into panel calls, each wrapped in guarded so that an exception becomes an error box. The
 * constructor registers the dialog types, builds the UI and registers the window with _module
 * before it creates the panel, and the destructor undoes these steps in reverse. modal_windows and
 * runs_shown are shared with the dialog slots. run_dialog and the progress window add entries, and
 * closeEvent uses the map to ask before quitting and to send each open dialog a close event. Two
 * event filters keep the address box from acting on keys and keep the window from acting on input
 * during a run. Custom events sent to event() refresh the list after an operation and keep the
 * address box in step with the panel's folder.
 */
#include "mainwindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMetaType>
#include <QPainter>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include <algorithm>

#include "CellText.h"
#include "ErrorText.h"
#include "Panel.h"
#include "aboutwindow.h"
#include "combowindow.h"
#include "copywindow.h"
#include "dialogcodes.h"
#include "mainiconview.h"
#include "mainlistview.h"
#include "messagebox.h"
#include "options.h"
#include "overwritewindow.h"
#include "passwordwindow.h"
#include "progresswindow.h"
#include "qt_helper.h"
#include "settingwindow.h"
#include "ui_mainwindow.h"
#include "unzipwindow.h"
#include "zipwindow.h"
#include "WideQString.h"

// Converts through QStringToWide so that paths taken from Qt widgets reach the panel as UString.
static UString ToU(const QString &s) {
    return QStringToWide(s);
}

namespace {

// The address box only shows where the panel is; the panel moves when an entry is chosen from
// its folder tree. On the closed box a wheel turn or an arrow key would step to a neighbouring
// entry of the tree, which inside an archive is the folder holding the archive, and Return would
// pick the tree's current folder: all of them are eaten. Alt+Down and F4 still open the tree.
class CAddressBoxKeys : public QObject {
public:
    using QObject::QObject;

protected:
    // Returning true eats the event. Up and Down are eaten only without Alt, so Alt+Down still
    // opens the tree. F4 and every key not listed fall to default and pass through.
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Wheel) {
            event->accept();
            return true;
        }
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
        const QKeyEvent *key = static_cast<QKeyEvent *>(event);
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            return true;
        case Qt::Key_Up:
        case Qt::Key_Down:
            return !(key->modifiers() & Qt::AltModifier);
        default:
            return false;
        }
    }
};

// Drops the user's input to the main window while a run shows its progress window (see
// refuse_input_during_run). Dropped, not deferred: nothing the user did then acts later.
class CRunInputFilter : public QObject {
public:
    // The filter is parented to the main window, so it is deleted with it. main and ui are kept to
    // tell which widgets belong to the window, and which of them are its title area and window
    // buttons.
    CRunInputFilter(mainwindow *main, Ui_mainwindow *ui) : QObject(main), main(main), ui(ui) {}

protected:
    // Only the listed input events are considered. Paint, resize, timer and every other event
    // return false and are delivered as usual.
    bool eventFilter(QObject *watched, QEvent *event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
            break;
        default:
            return false;
        }
        QWidget *widget = qobject_cast<QWidget *>(watched);
        // The filter is installed on the whole application, so it also sees events of other
        // top-level windows, such as the progress window itself. Only widgets whose top-level
        // window is the main window are blocked.
        if (!widget || widget->window() != main) return false;
        // Closing asks about the running task; moving, minimising and maximising change nothing.
        const bool windowButton = widget == ui->btn_close || widget == ui->btn_min || widget == ui->btn_max_normal;
        if (windowButton) return false;
        const bool mouse = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease ||
                           event->type() == QEvent::MouseButtonDblClick;
        const bool dragArea = widget == main || widget == ui->widget_title || widget == ui->widget_titlebar ||
                              widget == ui->label_title || widget == ui->label_3;
        // A mouse event on the window background or the title widgets passes, so the frameless
        // window can still be dragged. A key event on those widgets is still eaten.
        if (mouse && dragArea) return false;
        // Accepting and returning true ends delivery, so the event is dropped here rather than
        // queued.
        event->accept();
        return true;
    }

private:
    mainwindow *main;
    Ui_mainwindow *ui;
};

} // namespace

// ui exists before setupUi runs. init_agent7z comes last so that the views and buttons are already
// built when init_panel is given this window.
mainwindow::mainwindow(QWidget *parent) : framelesswindow(parent), ui(new Ui_mainwindow) {
    register_dialog_types();
    ui->setupUi(this);
    _module.set_mainwindow(this);
    init_window();
    init_agent7z();
}

// The panel is shut down while ui and the views still exist. The window is unregistered from
// _module before ui is deleted.
mainwindow::~mainwindow() {
    uninit_agent7z();
    _module.set_mainwindow(nullptr);
    delete ui;
    modal_windows.clear();
}

void mainwindow::register_dialog_types() {
    // Queued calls across threads need each argument type registered under the exact spelling used
    // in the slot signatures, so these strings must match the declarations.
    qRegisterMetaType<QWidget *>("QWidget*");
    qRegisterMetaType<const TCHAR *>("const TCHAR*");
    qRegisterMetaType<std::shared_ptr<combo_info>>("std::shared_ptr<combo_info>");
    // Progress window and prompts.
    qRegisterMetaType<std::shared_ptr<password_info>>("std::shared_ptr<password_info>");
    qRegisterMetaType<std::shared_ptr<overwrite_info>>("std::shared_ptr<overwrite_info>");
    qRegisterMetaType<progresswindow *>("progresswindow*");
    // Extract dialog.
    qRegisterMetaType<std::shared_ptr<unzip_info>>("std::shared_ptr<unzip_info>");
    // Copy-to dialog.
    qRegisterMetaType<std::shared_ptr<copy_info>>("std::shared_ptr<copy_info>");
    // Compress dialog.
    qRegisterMetaType<std::shared_ptr<zip_info>>("std::shared_ptr<zip_info>");
}

void mainwindow::init_window() {
    setWindowFlags(Qt::FramelessWindowHint);
    setWindowTitle(tr("Tarnova"));
    setMinimumSize(700, 400);
    setWindowIcon(QIcon(":/image/tarnova.ico"));
    qt_helper::set_btn_state_image(ui->btn_min, "sys_button_min");
    // normal_state starts true, so the maximise image shows first. on_btn_max_normal_clicked swaps
    // the image on each toggle.
    qt_helper::set_btn_state_image(ui->btn_max_normal, normal_state ? "sys_button_max" : "sys_button_restore");
    qt_helper::set_btn_state_image(ui->btn_close, "sys_button_close");
    for (QToolButton *button : {ui->tool_btn_zip, ui->tool_btn_upzip, ui->tool_btn_quick_unzip, ui->tool_btn_delete})
        qt_helper::set_btn_state_image(button, "toolbar");
    for (QPushButton *button : {ui->btn_file, ui->btn_action, ui->btn_tool, ui->btn_help})
        qt_helper::set_btn_state_image(button, "menubar_bk");
    qt_helper::set_btn_state_image(ui->btn_up, "UpBtn");
    qt_helper::set_btn_state_image(ui->btn_home, "desktopBtn");
    qt_helper::set_btn_state_image(ui->btn_view, "listview_thumb");
    qt_helper::set_btn_state_image(ui->btn_report, "Report");
    ui->btn_skin->hide();
    ui->widget_state->hide();
    init_view();
    init_frameless(true, true);
}

void mainwindow::init_view() {
    // Both views live in the same layout, and get_view_widget picks one of them by icon_mode.
    // icon_view starts hidden to match icon_mode starting false.
    list_view = new mainlistview(this, ui->widget_content);
    icon_view = new mainiconview(this, ui->widget_content);
    ui->verticalLayout_content->addWidget(list_view);
    ui->verticalLayout_content->addWidget(icon_view);
    icon_view->hide();
    for (QAbstractItemView *view : {static_cast<QAbstractItemView *>(list_view), static_cast<QAbstractItemView *>(icon_view)}) {
        connect(view, &QAbstractItemView::doubleClicked, this, &mainwindow::view_itemDoubleClicked);
        connect(view, &QWidget::customContextMenuRequested, this, &mainwindow::view_customContextMenuRequested);
    }
    // Only the list view has a header, so sort changes come only from it.
    connect(list_view->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this, &mainwindow::view_sort_changed);
}

QWidget *mainwindow::get_view_widget() const {
    return icon_mode ? static_cast<QWidget *>(icon_view) : static_cast<QWidget *>(list_view);
}

// work runs once. An exception of any type is turned into text by CurrentExceptionMessage and
// shown in a message box. In message mode the box has no parent, because the 0x0 window would hide
// it. A failure while showing the box is swallowed, so guarded itself never throws.
template <class F> void mainwindow::guarded(F &&work) {
    try {
        work();
    } catch (...) {
        const UString text = CurrentExceptionMessage();
        try {
            MessageBoxW(msg_mode ? nullptr : this, text, L"Tarnova", 516);
        } catch (...) {
        }
    }
}

void mainwindow::init_agent7z() {
    // init_ok stays false unless init_panel returns without throwing. In that case it takes
    // init_panel's result, which is what is_ok reports.
    panel = new CPanel;
    init_ok = false;
    guarded([&] { init_ok = panel->init_panel(this); });
}

void mainwindow::uninit_agent7z() {
    // With no panel the function returns at once, so a second call does nothing. The panel is
    // deleted even when uninit_panel throws, because guarded catches the exception.
    if (!panel) return;
    guarded([&] { panel->uninit_panel(); });
    delete panel;
    panel = nullptr;
}

void mainwindow::run_start_operation() {
    if (panel) guarded([&] { panel->RunStartOperation(); });
}

void mainwindow::set_title_text(const QString &text) {
    QLabel *label = ui->label_title;
    // The text is elided to at least 300 pixels, so a label not yet laid out still shows text. For
    // example, a width of 120 uses 300. The tooltip keeps the full text.
    const int width = std::max(300, label->width());
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, width));
    label->setToolTip(text);
}

void mainwindow::set_up_enabled(bool enabled) {
    ui->btn_up->setEnabled(enabled);
}

void mainwindow::init_msg_mode() {
    // In single-operation mode the title and content are hidden and the window shrinks to 0x0, so
    // that only the operation's own dialogs show. msg_mode is also checked when boxes get a parent
    // and when an operation ends.
    msg_mode = true;
    ui->widget_title->hide();
    ui->widget_content->hide();
    layout()->setContentsMargins(0, 0, 0, 0);
    setMinimumSize(0, 0);
    setFixedSize(0, 0);
}

void mainwindow::refuse_input_during_run(bool begin) {
    // The filter is created on first use and kept for the window's life.
    if (!run_input_filter) run_input_filter = new CRunInputFilter(this, ui);
    if (begin) {
        // runs_shown counts nested runs. The filter is installed on the step from 0 to 1 and
        // removed on the step from 1 to 0. For example, two nested progress windows count 1, 2, 1,
        // 0, and input stays blocked until the outer one ends. An end that arrives at 0 is
        // ignored.
        if (runs_shown++ == 0) qApp->installEventFilter(run_input_filter);
    } else if (runs_shown > 0 && --runs_shown == 0) {
        qApp->removeEventFilter(run_input_filter);
    }
}

int mainwindow::run_dialog(basewindow *dialog, bool track) {
    // Once the module is shutting down, no dialog is shown: it is deleted unshown and the caller
    // gets cancel.
    if (_module.is_shutting_down()) {
        delete dialog;
        return dialog_result::cancel;
    }
    // The map is used by key only: closeEvent sends each key a close event and counts the entries.
    if (track) modal_windows[dialog] = 0;
    const int result = dialog->domodol(); // the dialog is deleted by now
    // After domodol the pointer serves only as a map key and is not dereferenced.
    if (track) modal_windows.erase(dialog);
    return result;
}

void mainwindow::on_sys_menu(int id, const QString &text) {
    // Every command runs inside guarded, so a panel exception becomes an error box instead of
    // leaving the menu handler.
    guarded([&] {
        switch (id) {
        case 1001:
            run_dialog(new settingwindow(this), false);
            break;
        case 1002:
            panel->ExtractArchives(true);
            break;
        case 1003:
            panel->AddToArchive(2);
            break;
        case 1004:
            // For history entries the action text is the folder path itself, as built in
            // on_btn_file_clicked.
            panel->BindToPathAndRefresh(ToU(text));
            break;
        case 1005:
            panel->OpenFileName();
            break;
        case 1006:
            panel->ClearFoldersHistory();
            break;
        case 1008:
            QDesktopServices::openUrl(QUrl("https://tarnova.example.org/forum"));
            break;
        case 1009:
            QDesktopServices::openUrl(QUrl("https://tarnova.example.org/"));
            break;
        case 1010:
            QDesktopServices::openUrl(QUrl("https://tarnova.example.org/help"));
            break;
        case 1011:
            QDesktopServices::openUrl(QUrl("https://tarnova.example.org/social"));
            break;
        case 1012:
            run_dialog(new aboutwindow(this), false);
            break;
        default:
            break;
        }
    });
}

void mainwindow::on_menu(QAction *action) {
    if (!action) return;
    // Ids below 1000 are the panel's file-menu commands, and ids from 1000 to 1999 are window
    // commands. Ids of 2000 and above do nothing. For example, Delete's 548 goes to OnFileMenu,
    // while the options entry's 1001 goes to on_sys_menu.
    const int id = action->data().toInt();
    if (id < 1000)
        guarded([&] { panel->OnFileMenu(id); });
    else if (id < 2000)
        on_sys_menu(id, action->text());
}

void mainwindow::popup_menu(QPushButton *button, QMenu *menu) {
    // The menu deletes itself when closed, so each click builds a fresh one. It pops up under the
    // button's lower-left corner.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu, &QMenu::triggered, this, &mainwindow::on_menu);
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
}

static void AddMenuEntry(QMenu *menu, const QString &text, int id) {
    menu->addAction(text)->setData(id);
}

void mainwindow::on_btn_file_clicked() {
    QMenu *menu = new QMenu(this);
    AddMenuEntry(menu, tr("打开文件(&O)..."), 1005);
    menu->addSeparator();
    bool history = false;
    // The recent folders are listed only when the history option is on and the panel has folders.
    // Each of them carries id 1004, with its path as the text.
    options::instance().get_history_folder(history, true);
    UStringVector folders;
    if (panel) panel->FoldersHistory(folders);
    if (history && !folders.IsEmpty()) {
        FOR_VECTOR(i, folders)
        AddMenuEntry(menu, WideToQString(folders[i]), 1004);
        AddMenuEntry(menu, tr("清除最近打开记录(&C)..."), 1006);
    }
    popup_menu(ui->btn_file, menu);
}

void mainwindow::on_btn_action_clicked() {
    QMenu *menu = new QMenu(this);
    AddMenuEntry(menu, tr("打开(&O)"), 540);
    AddMenuEntry(menu, tr("解压到(&A)..."), 1002);
    AddMenuEntry(menu, tr("添加到压缩文件(&O)..."), 1003);
    AddMenuEntry(menu, tr("复制到(&C)..."), 546);
    AddMenuEntry(menu, tr("删除(&D)"), 548);
    popup_menu(ui->btn_action, menu);
}

void mainwindow::on_btn_tool_clicked() {
    QMenu *menu = new QMenu(this);
    AddMenuEntry(menu, tr("选项(&O)..."), 1001);
    popup_menu(ui->btn_tool, menu);
}

void mainwindow::on_btn_help_clicked() {
    QMenu *menu = new QMenu(this);
    AddMenuEntry(menu, tr("官方网站(&G)"), 1009);
    AddMenuEntry(menu, tr("官方论坛(&B)"), 1008);
    AddMenuEntry(menu, tr("官方微博(&W)"), 1011);
    AddMenuEntry(menu, tr("帮助(&H)"), 1010);
    AddMenuEntry(menu, tr("关于(&A)"), 1012);
    popup_menu(ui->btn_help, menu);
}

void mainwindow::on_btn_close_clicked() {
    close();
}

void mainwindow::reject() {
    close();
}

void mainwindow::closeEvent(QCloseEvent *event) {
    // The questions are asked only while close_confirmed is unset. Once a deferred retry has set
    // it, later calls skip them.
    if (!close_confirmed) {
        // Any tracked dialog or progress window still open counts as a running task and needs
        // confirmation.
        if (!modal_windows.empty() &&
            MessageBoxW(this, L"当前有任务正在运行，确定要退出吗？", L"Tarnova", 1044) != dialog_result::ok) {
            event->ignore();
            return;
        }
        bool closeAnyway = true;
        // Items opened with outside programs may stop the close. With no panel the close goes on.
        guarded([&] { closeAnyway = !panel || panel->ConfirmCloseWithOpenedItems(); });
        if (!closeAnyway) {
            event->ignore();
            return;
        }
        // A window may end while another one is being closed: work on a copy.
        const std::map<QWidget *, int> running = modal_windows;
        for (const auto &entry : running) {
            if (modal_windows.find(entry.first) == modal_windows.end()) continue;
            // The close_dialog event asks the dialog to end itself. sendEvent delivers it at once,
            // which can remove other entries from modal_windows; hence the lookup before each
            // send.
            QEvent closeDialog(custom_event::close_dialog);
            QCoreApplication::sendEvent(entry.first, &closeDialog);
        }
    }
    // Changed archive levels and copies with outside programs are settled now, while the window
    // can still ask; once the program's end has begun every question answers cancel.
    if (panel && (!panel->parentFolders.IsEmpty() || !panel->openedItems.empty())) {
        if (!modal_windows.empty() || panel->busyOperations > 0) {
            // The cancelled operations still hold the panel: come back when they have let go.
            close_confirmed = true;
            event->ignore();
            // The check repeats every 100 ms until no dialog is left and no panel operation is
            // busy. Each retry re-enters closeEvent with close_confirmed set, so the user is not
            // asked again.
            QTimer::singleShot(100, this, [this] { close(); });
            return;
        }
        // CloseForExit runs only once nothing else holds the panel.
        guarded([&] { panel->CloseForExit(); });
    }
    // The window itself stays until the program's end has waited for every worker.
    event->accept();
}

void mainwindow::on_tool_btn_zip_clicked() {
    guarded([&] { panel->AddToArchive(2); });
}

void mainwindow::on_tool_btn_upzip_clicked() {
    guarded([&] { panel->ExtractArchives(true); });
}

void mainwindow::on_tool_btn_quick_unzip_clicked() {
    guarded([&] { panel->ExtractArchives(false); });
}

void mainwindow::on_tool_btn_delete_clicked() {
    guarded([&] { panel->DeleteItems(true); });
}

void mainwindow::view_itemDoubleClicked(const QModelIndex &) {
    guarded([&] { panel->OpenSelectedItems(true); });
}

void mainwindow::view_customContextMenuRequested(const QPoint &pos) {
    // The menu is parented to the visible view and filled by the panel. When the panel adds
    // nothing, or throws before adding, the menu is deleted unshown.
    QWidget *view = get_view_widget();
    QMenu *menu = new QMenu(view);
    guarded([&] { panel->CreateFileMenu(menu); });
    if (menu->actions().isEmpty()) {
        delete menu;
        return;
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu, &QMenu::triggered, this, &mainwindow::on_menu);
    QAbstractScrollArea *area = qobject_cast<QAbstractScrollArea *>(view);
    // For a scroll area the position arrives in viewport coordinates, so it is mapped from the
    // viewport. Otherwise it is mapped from the view itself.
    menu->popup((area ? area->viewport() : view)->mapToGlobal(pos));
}

void mainwindow::on_btn_up_clicked() {
    guarded([&] { panel->OpenParentFolder(); });
}

void mainwindow::on_btn_home_clicked() {
    guarded([&] { panel->BindToPathAndRefresh(ToU(QDir::homePath())); });
}

void mainwindow::on_btn_view_clicked() {
    guarded([&] {
        // The selection is read from the view that is being left.
        CSelectedState state;
        panel->SaveSelectedState(state);
        // icon_mode is flipped between the save and the refresh, so RefreshListCtrl fills the
        // other view with the same selection.
        icon_mode = !icon_mode;
        panel->RefreshListCtrl(state);
    });
}

void mainwindow::on_comboBox_content_activated(int) {
    // The tree and model exist only after the first update_comboBox_content. The path comes from
    // the tree's current index, not from the combo's index argument.
    if (!address_tree || !address_model) return;
    const QModelIndex index = address_tree->currentIndex();
    if (!index.isValid()) return;
    const QString path = address_model->filePath(index);
    guarded([&] { panel->BindToPathAndRefresh(ToU(path)); });
}

void mainwindow::on_btn_report_clicked() {
    on_sys_menu(1008, QString());
}

void mainwindow::on_btn_skin_clicked() {}

void mainwindow::view_sort_changed(int column, Qt::SortOrder order) {
    // A column outside visibleColumns is ignored. Otherwise the header column maps to the property
    // at that position; for example, column 2 sorts by visibleColumns[2].ID.
    if (!panel || column < 0 || column >= (int)panel->visibleColumns.Size()) return;
    panel->sortPropId = panel->visibleColumns[(unsigned)column].ID;
    panel->sortAscending = order == Qt::AscendingOrder;
    guarded([&] { panel->SortRows(); });
}

void mainwindow::on_drop_files(const UStringVector &paths, bool moveMode) {
    guarded([&] { panel->CompressDropFiles(paths, UString(), moveMode); });
}

void mainwindow::on_drag_files() {
    guarded([&] { panel->OnDrag(); });
}

void mainwindow::init_comBox_content() {
    // The box is built once, on first use; later calls return at once.
    if (address_tree) return;
    address_tree = new QTreeView(ui->comboBox_content);
    address_model = new QFileSystemModel(this);
    // An empty root path lets the model start at the top of the file system.
    address_model->setRootPath(QString());
    address_model->setFilter(QDir::Filters(0x6001));
    address_tree->setStyleSheet(
        "QTreeView::branch:has-children:!has-siblings:closed,QTreeView::branch:closed:has-children:has-siblings{"
        "border-image: none; image: none;}QTreeView::branch:open:has-children:!has-siblings,QTreeView::branch:open:"
        "has-children:has-siblings{border-image: none; image: none;}");
    address_tree->setModel(address_model);
    address_tree->header()->hide();
    // Only the name column stays visible; columns 1 to 3 are hidden.
    for (int column = 1; column <= 3; column++)
        address_tree->hideColumn(column);
    address_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    address_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    // The combo and its popup tree share one model, so an index taken from the tree is valid for
    // the combo too.
    ui->comboBox_content->setModel(address_model);
    ui->comboBox_content->setView(address_tree);
    // The box shows paths that the folder tree does not hold (inside archives) as text.
    ui->comboBox_content->setEditable(true);
    ui->comboBox_content->lineEdit()->setReadOnly(true);
    ui->comboBox_content->setInsertPolicy(QComboBox::NoInsert);
    // The line edit has the focus and the wheel first; what it leaves goes on to the combo.
    CAddressBoxKeys *keys = new CAddressBoxKeys(ui->comboBox_content);
    ui->comboBox_content->installEventFilter(keys);
    ui->comboBox_content->lineEdit()->installEventFilter(keys);
}

void mainwindow::update_comboBox_content(const QString &path) {
    if (msg_mode) return;
    QComboBox *combo = ui->comboBox_content;
    // Signals are blocked so that moving the current index does not fire activated and send the
    // panel to a new folder. The previous blocking state is restored afterwards rather than forced
    // off.
    const bool comboBlocked = combo->blockSignals(true);
    combo->setUpdatesEnabled(false);
    init_comBox_content();
    address_tree->setUpdatesEnabled(false);
    // A path the file system model does not hold, such as one inside an archive, gives an invalid
    // index and is shown as plain text.
    const QModelIndex index = address_model->index(path);
    if (index.isValid()) {
        address_tree->expand(index);
        address_tree->scrollTo(index);
        address_tree->setCurrentIndex(index);
        // A root shows its full path, and any other folder shows just its name. For example,
        // /home/docs shows docs.
        const QString text = address_model->fileInfo(index).isRoot() ? address_model->filePath(index)
                                                                      : address_model->fileName(index);
        // The combo's current index is a row under its root index. The root is therefore set to
        // the parent just long enough to select the row, then reset to the top so the popup shows
        // the whole tree.
        combo->setRootModelIndex(index.parent());
        combo->setCurrentIndex(index.row());
        combo->setRootModelIndex(QModelIndex());
        combo->setEditText(text);
    } else {
        combo->setRootModelIndex(QModelIndex());
        combo->setEditText(path);
    }
    address_tree->setUpdatesEnabled(true);
    combo->setUpdatesEnabled(true);
    combo->blockSignals(comboBlocked);
}

void mainwindow::on_btn_max_normal_clicked() {
    // normal_state holds the state before the click. While the window is maximised, the button
    // shows the restore image.
    if (normal_state) {
        qt_helper::set_btn_state_image(ui->btn_max_normal, "sys_button_restore");
        setWindowState(Qt::WindowMaximized);
    } else {
        qt_helper::set_btn_state_image(ui->btn_max_normal, "sys_button_max");
        setWindowState(Qt::WindowNoState);
    }
    normal_state = !normal_state;
}

void mainwindow::on_btn_min_clicked() {
    showMinimized();
}

bool mainwindow::event(QEvent *event) {
    // In single-operation mode, operation_ended closes the window. Otherwise it refreshes the list
    // and keeps the focused item. Every event, custom or not, still goes on to
    // framelesswindow::event.
    if (event->type() == custom_event::operation_ended) {
        if (msg_mode)
            close();
        else if (panel)
            guarded([&] { panel->RefreshListCtrlSaveFocused(); });
    } else if (event->type() == custom_event::refresh_address && panel) {
        // refresh_address brings the address box into line with the panel's current folder, and
        // the view button's image into line with the current mode.
        const UString path = MaskedItemName(panel->currentFolderPrefix);
        update_comboBox_content(WideToQString(path));
        qt_helper::set_btn_state_image(ui->btn_view, icon_mode ? "listview_report" : "listview_thumb");
    }
    return framelesswindow::event(event);
}

void mainwindow::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    QPixmap pixmap(":/image/main_background.png");
    // The background pixmap is loaded on each paint and drawn over the whole window by
    // qt_helper::nine_patch.
    qt_helper::nine_patch(painter, pixmap, 3, 3, width(), height());
}

void mainwindow::keyPressEvent(QKeyEvent *event) {
    // The main window is a dialog underneath, where Escape would end the program and Enter would
    // press the first button (the file menu). Closing stays with the close button and the menu.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    // Return is always consumed, so it never presses a default button. It opens the selection only
    // when the focus is in the visible view and no modifier other than the keypad flag is held.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        QWidget *view = get_view_widget();
        QWidget *focus = QApplication::focusWidget();
        if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
            if (focus && (focus == view || view->isAncestorOf(focus))) guarded([&] { panel->OpenSelectedItems(true); });
        }
        return;
    }
    framelesswindow::keyPressEvent(event);
}
