/*
 * A modal settings dialog covering four groups: keeping a folder history, the working folder,
 * file-type associations and an improvement-plan opt-in. Each set_tab_* reloads its group from
 * storage when load is true. Otherwise it only redraws the controls from the members, which the
 * slots change as the user clicks. Nothing is written until OK calls on_btn_applicate_clicked,
 * which saves every group; Cancel and close drop the members. Associations live in ext_database,
 * where each entry keeps its table cell and a changed flag relative to what was loaded.
 */
#include "settingwindow.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QHeaderView>
#include <QUrl>

#include "dialogcodes.h"
#include "options.h"
#include "qt_helper.h"
#include "ui_settingwindow.h"
#include "WideQString.h"

namespace {

const char *const kImprovementPage = "https://tarnova.example.com/improvement";

QString ToQString(const UString &s) {
    return WideToQString(s);
}

UString ToUString(const QString &s) {
    return QStringToWide(s);
}

} // namespace

settingwindow::settingwindow(QWidget *parent)
    : basewindow(parent), form(new Ui_settingwindow), history_folder(true), checked_count(0), improving_plan(true) {
    form->setupUi(this);
}

settingwindow::~settingwindow() {
    delete form;
}

void settingwindow::init_window() {
    basewindow::init_window();
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);

    qt_helper::set_btn_state_image(form->btn_close, "sys_button_close");
    qt_helper::set_btn_state_image(form->btn_ok, "button_mid_size");
    qt_helper::set_btn_state_image(form->btn_cancle, "button_mid_size");
    qt_helper::set_btn_state_image(form->btn_applicate, "button_mid_size");
    qt_helper::set_btn_state_image(form->btn_browser, "browse");
    qt_helper::set_btn_blue_lnk(form->btn_more);
    qt_helper::set_btn_blue_lnk(form->btn_associate_recover);

    // Applying is reachable only through OK.
    form->btn_applicate->hide();

    set_tab_common(true);
    set_tab_associate(true);
    set_tab_advance(true);
    set_tab_improve(true);
}

void settingwindow::set_tab_common(bool load) {
    if (load) options::instance().get_history_folder(history_folder, true);
    form->checkBox_history_folder->setChecked(history_folder);
}

void settingwindow::on_checkBox_history_folder_clicked(bool checked) {
    history_folder = checked;
}

void settingwindow::set_tab_improve(bool load) {
    if (load) options::instance().get_improving_plan(improving_plan, true);
    form->checkBox_improve->setChecked(improving_plan);
}

void settingwindow::on_checkBox_improve_clicked(bool checked) {
    improving_plan = checked;
}

void settingwindow::set_tab_advance(bool load) {
    if (load) {
        workdir_info.Load();
        // Any stored type other than archive folder or specified shows as the system temp choice.
        if (workdir_info.WorkDirType == NWorkDir::kWorkDirArchiveFolder)
            form->radioButton_current->setChecked(true);
        else if (workdir_info.WorkDirType == NWorkDir::kWorkDirSpecified)
            form->radioButton_custom->setChecked(true);
        else
            form->radioButton_sys_temp->setChecked(true);
        form->lineEdit_path->setText(ToQString(workdir_info.WorkDirPath));
    }
    // The path field and browse button follow the type, so only a specified folder can be edited.
    const bool custom = workdir_info.WorkDirType == NWorkDir::kWorkDirSpecified;
    form->lineEdit_path->setEnabled(custom);
    form->btn_browser->setEnabled(custom);
}

void settingwindow::on_radioButton_sys_temp_clicked(bool checked) {
    // Only a click that leaves the button checked changes the type.
    if (!checked) return;
    workdir_info.WorkDirType = NWorkDir::kWorkDirSystemTemp;
    set_tab_advance(false);
}

void settingwindow::on_radioButton_current_clicked(bool checked) {
    if (!checked) return;
    workdir_info.WorkDirType = NWorkDir::kWorkDirArchiveFolder;
    set_tab_advance(false);
}

void settingwindow::on_radioButton_custom_clicked(bool checked) {
    if (!checked) return;
    workdir_info.WorkDirType = NWorkDir::kWorkDirSpecified;
    set_tab_advance(false);
}

void settingwindow::on_btn_browser_clicked() {
    const QString dir = QFileDialog::getExistingDirectory(this, QString::fromUtf8("浏览文件夹"), QDir::homePath(),
                                                          QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    // A cancelled folder dialog returns a null string and changes nothing.
    if (dir.isNull()) return;
    form->lineEdit_path->setText(dir);
    // This path is kept only if the text box is not edited afterwards: applying with a specified
    // folder takes the text box instead.
    workdir_info.WorkDirPath = ToUString(dir);
}

void settingwindow::on_btn_more_clicked() {
    QDesktopServices::openUrl(QUrl(kImprovementPage));
}

void settingwindow::set_tab_associate(bool load) {
    QTableWidget *table = form->tableWidget_associate;
    if (load) {
        // clear() removes the items but not the rows, hence the row count is reset before
        // rebuilding.
        table->clear();
        table->setRowCount(0);
        table->setColumnCount(4);
        table->setSelectionMode(QAbstractItemView::NoSelection);
        table->horizontalHeader()->hide();
        table->verticalHeader()->hide();
        table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
        table->setStyleSheet("QTableWidget::item{margin:5px;}");

        ext_database.Read();
        checked_count = 0;
        // An empty database leaves an empty table with the all box unchecked.
        if (ext_database.ext_map.empty()) {
            form->checkBox_all->setCheckState(Qt::Unchecked);
            return;
        }
        int i = 0;
        for (auto &kv : ext_database.ext_map) {
            CExtPlugins &e = kv.second;
            // Four extensions per row in map order. Example: the fifth (i = 4) opens row 1 and
            // lands in column 0.
            if (i % 4 == 0) table->insertRow(i / 4);
            QTableWidgetItem *item = new QTableWidgetItem(ToQString(e.ext));
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            item->setCheckState(e.assoc ? Qt::Checked : Qt::Unchecked);
            table->setItem(i / 4, i % 4, item);
            if (e.assoc) checked_count++;
            // table_index records the cell, so later passes reach it as row table_index / 4 and
            // column table_index % 4.
            e.table_index = i;
            i++;
        }
    }
    const int total = (int)ext_database.ext_map.size();
    // A tri-state summary. Example: 3 checked of 10 gives partial, and 10 of 10 gives checked.
    form->checkBox_all->setCheckState(checked_count == 0       ? Qt::Unchecked
                                      : checked_count == total ? Qt::Checked
                                                               : Qt::PartiallyChecked);
}

void settingwindow::associate_check_item(const QString &ext, bool on) {
    // operator[] creates an entry for an unknown extension, which is why its name is filled in.
    CExtPlugins &e = ext_database.ext_map[ext.toStdWString()];
    if (e.ext.IsEmpty()) e.ext = ToUString(ext);
    e.assoc = on;
    // Flipped, so that setting an entry back to its loaded state leaves it unchanged.
    e.changed = !e.changed;
    // The count is right only when on really differs from the stored state. Both callers make sure
    // of that before calling.
    checked_count += on ? 1 : -1;
}

void settingwindow::associate_check_all(int target) {
    QTableWidget *table = form->tableWidget_associate;
    for (auto &kv : ext_database.ext_map) {
        const CExtPlugins &e = kv.second;
        // A target of 0 unchecks every entry, 1 checks every entry, and 2 restores each entry's
        // DefaultAssoc.
        const bool wanted = target == 2 ? e.DefaultAssoc : target != 0;
        if (e.assoc == wanted) continue;
        // The cell is flipped in code, which does not raise itemClicked, so the count is changed
        // only by the call below.
        if (QTableWidgetItem *item = table->item(e.table_index / 4, e.table_index % 4))
            item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        associate_check_item(ToQString(e.ext), !e.assoc);
    }
    set_tab_associate(false);
}

void settingwindow::on_checkBox_all_clicked(bool checked) {
    associate_check_all(checked ? 1 : 0);
}

void settingwindow::on_btn_associate_recover_clicked() {
    associate_check_all(2);
}

void settingwindow::on_tableWidget_associate_itemClicked(QTableWidgetItem *item) {
    if (!item) return;
    const QString ext = item->text();
    const auto it = ext_database.ext_map.find(ext.toStdWString());
    const bool assoc = it != ext_database.ext_map.end() && it->second.assoc;
    // A click on the text leaves the state as it was; a click on the box has toggled it already.
    if ((item->checkState() == Qt::Checked) == assoc) item->setCheckState(assoc ? Qt::Unchecked : Qt::Checked);
    associate_check_item(ext, item->checkState() == Qt::Checked);
    set_tab_associate(false);
}

void settingwindow::on_btn_applicate_clicked() {
    options::instance().set_history_folder(history_folder);
    // With a specified folder, the text box wins over the path last picked by browsing.
    if (workdir_info.WorkDirType == NWorkDir::kWorkDirSpecified)
        workdir_info.WorkDirPath = ToUString(form->lineEdit_path->text());
    workdir_info.Save();
    options::instance().set_improving_plan(improving_plan);
    ext_database.Save();
}

void settingwindow::on_btn_ok_clicked() {
    on_btn_applicate_clicked();
    exit(dialog_result::ok);
}

void settingwindow::on_btn_cancle_clicked() {
    exit(dialog_result::cancel);
}

void settingwindow::on_btn_close_clicked() {
    exit(dialog_result::closed);
}
