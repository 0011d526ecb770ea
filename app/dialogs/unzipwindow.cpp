/*
 * The extraction dialog. It edits an unzip_info record shared with the caller, alongside stored,
 * the remembered settings loaded in OnInit and saved in OnOK. OnInit merges the two, fills the
 * controls and shows the free space of the target folder; the free space is recomputed on every
 * edit of the path. OK writes the choices into the record and updates stored, including a path
 * history headed by the chosen folder. An exception while taking the choices keeps the dialog
 * open. The expand button shows or hides the advanced panel and refits the height.
 */
#include "unzipwindow.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStorageInfo>

#include "dialogcodes.h"
#include "module.h"
#include "qt_helper.h"
#include "ui_unzipwindow.h"
#include "common/Wildcard.h"
#include "windows/FileName.h"
#include "WideQString.h"

namespace {

QString ToQ(const UString &s) {
    return WideToQString(s);
}

UString FromQ(const QString &s) {
    return QStringToWide(s);
}

struct CComboRow {
    const char *text;
    int value;
};

// Row order is combo order. Items carry their row index, and SelectedValue maps the current row
// back to the mode value.
const CComboRow kPathModes[] = {{"完整路径", NExtract::NPathMode::kFullPaths},
                                {"无路经", NExtract::NPathMode::kNoPaths},
                                {"绝对路径", NExtract::NPathMode::kAbsPaths}};

const CComboRow kOverwriteModes[] = {{"在覆盖前询问", NExtract::NOverwriteMode::kAsk},
                                     {"不提示自动覆盖", NExtract::NOverwriteMode::kOverwrite},
                                     {"跳过已经存在的文件", NExtract::NOverwriteMode::kSkip},
                                     {"自动重命名", NExtract::NOverwriteMode::kRename},
                                     {"重命名现有文件", NExtract::NOverwriteMode::kRenameExisting}};

// At most this many remembered paths are offered; OnOK saves whatever the box then holds.
const unsigned kHistoryShown = 8;

template <size_t N> void AddComboItems(QComboBox *combo, const CComboRow (&rows)[N], int value) {
    int selected = 0;
    for (size_t i = 0; i < N; i++) {
        // Ampersand marks are removed from each label. If no row matches value, the first row is
        // selected.
        combo->addItem(QString::fromUtf8(rows[i].text).remove('&'), (int)i);
        if (rows[i].value == value) selected = (int)i;
    }
    combo->setCurrentIndex(selected);
}

template <size_t N> int SelectedValue(QComboBox *combo, const CComboRow (&rows)[N]) {
    const int row = combo->currentIndex();
    // An empty or out-of-range selection falls back to the first row's value.
    return row >= 0 && (size_t)row < N ? rows[row].value : rows[0].value;
}

bool GetBoolsVal(const CBoolPair &b1, const CBoolPair &b2) {
    // The second pair decides only when it is defined and the first is not. Otherwise the first
    // pair's value is used, whether defined or not.
    if (!b1.Def && b2.Def) return b2.Val;
    return b1.Val;
}

void CheckButton_TwoBools(QCheckBox *box, const CBoolPair &b1, const CBoolPair &b2) {
    box->setChecked(GetBoolsVal(b1, b2));
}

void GetButton_Bools(QCheckBox *box, CBoolPair &b1, CBoolPair &b2) {
    const bool val = box->isChecked();
    // Both pairs become defined only when the user changed the shown value; either way, both take
    // the new value.
    if (val != GetBoolsVal(b1, b2)) {
        b1.Def = true;
        b2.Def = true;
    }
    b1.Val = val;
    b2.Val = val;
}

QString SizeText(quint64 bytes) {
    const double kib = 1024.0;
    // Example: 1,610,612,736 bytes gives "1.5GB". Anything under 1 MiB, including 0, is shown in
    // KB, so 512 bytes gives "0.5KB".
    if (bytes >= (quint64)1 << 30) return QString::number(bytes / (kib * kib * kib), 'f', 1) + "GB";
    if (bytes >= (quint64)1 << 20) return QString::number(bytes / (kib * kib), 'f', 1) + "MB";
    return QString::number(bytes / kib, 'f', 1) + "KB";
}

} // namespace

int show_unzipwindow(std::shared_ptr<unzip_info> info) {
    // The static makes the shared-pointer type register only once, on the first call, before it is
    // carried through Q_ARG.
    static const int registered = qRegisterMetaType<std::shared_ptr<unzip_info>>("std::shared_ptr<unzip_info>");
    (void)registered;
    if (!info) return dialog_result::cancel;
    return _module.call_dialog("get_unzip_info", Q_ARG(std::shared_ptr<unzip_info>, info));
}

unzipwindow::unzipwindow(std::shared_ptr<unzip_info> record, QWidget *parent)
    : basewindow(parent), ui(new Ui_unzipwindow), info(std::move(record)) {
    // Every run starts with ElimDup on and neither mode forced, so the remembered modes can apply
    // in OnInit.
    info->ElimDup.Val = true;
    info->PathModeForced = false;
    info->OverwriteModeForced = false;
    ui->setupUi(this);
}

unzipwindow::~unzipwindow() {
    delete ui;
}

void unzipwindow::init_window() {
    basewindow::init_window();
    qt_helper::set_btn_state_image(ui->btn_close, "sys_button_close");
    qt_helper::set_btn_state_image(ui->btn_browser, "browse");
    qt_helper::set_btn_main_action(ui->btn_unzip);
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("解压文件"));
    // Options the extraction does not carry out are not offered: security settings do not exist
    // on this system, and the other four have no effect.
    ui->widget_special->hide();
    ui->checkBox_unzip_folder->hide();
    ui->checkBox_save_error_file->hide();
    ui->checkBox_del_source->hide();
    ui->checkBox_bk_unzip->hide();
    OnInit();
    // The height is fitted after the controls are filled.
    resize_window();
}

void unzipwindow::OnInit() {
    ui->lineEdit_password->setText(ToQ(info->Password));

    stored.Load();
    // Current paths has no row in the combo, so a remembered current-paths mode is treated as full
    // paths.
    if (stored.ExtractMode == NExtract::NPathMode::kCurPaths) stored.ExtractMode = NExtract::NPathMode::kFullPaths;
    if (!info->PathModeForced && stored.ExtractModeForce) info->PathMode = stored.ExtractMode;
    if (!info->OverwriteModeForced && stored.OverwriteModeForce) info->OverwriteMode = stored.OverwriteMode;

    CheckButton_TwoBools(ui->checkBox_recoverfilesafe, info->Security, stored.Security);
    CheckButton_TwoBools(ui->checkBox_del_folder, info->ElimDup, stored.ElimDup);

    // The caller leaves the flag unset; the last confirmed choice is the one to start from.
    if (!info->OpenOutputFolder) info->OpenOutputFolder = stored.OpenOutputDir;
    ui->checkBox_open_folder->setChecked(info->OpenOutputFolder);
    ui->checkBox_password->setChecked(stored.ShowPassword.Val);
    UpdatePasswordControl();

    UString folderText = info->OutputFolder;
    // With split on, the record's folder is cut into a parent and a last part. The parent goes to
    // the path box and the last part to the name field; a folder with no parent stays whole in the
    // path box.
    if (stored.SplitDest.Val) {
        ui->checkBox_splite_name->setChecked(true);
        UString prefix, name;
        SplitPathToParts_Smart(info->OutputFolder, prefix, name);
        if (prefix.IsEmpty()) {
            folderText = name;
        } else {
            ui->lineEdit_splite_name->setText(ToQ(name));
            folderText = prefix;
        }
    } else {
        ui->lineEdit_splite_name->hide();
    }

    for (unsigned i = 0; i < stored.PathHistory.Size() && i < kHistoryShown; i++)
        ui->comboBox_path->addItem(ToQ(stored.PathHistory[i]));
    const QString folder = ToQ(folderText);
    // The folder is added only when absent, so it is selected rather than listed twice.
    int found = ui->comboBox_path->findText(folder, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (found < 0) {
        ui->comboBox_path->addItem(folder);
        found = ui->comboBox_path->count() - 1;
    }
    ui->comboBox_path->setCurrentIndex(found);
    ui->comboBox_path->setEditText(folder);

    AddComboItems(ui->comboBox_pathmode, kPathModes, info->PathMode);
    AddComboItems(ui->comboBox_overwritemode, kOverwriteModes, info->OverwriteMode);
    UpdateFreeSpace();
}

void unzipwindow::UpdatePasswordControl() {
    // Any character can be part of a password; the field takes them all.
    ui->lineEdit_password->setEchoMode(ui->checkBox_password->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
}

QString unzipwindow::FreeSpaceText(const QString &folder) {
    // The folder may not exist yet: its nearest existing parent holds it.
    QString path = QDir::cleanPath(folder.trimmed());
    // Relative or empty paths show no free space.
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) return QString();
    // Walks up one level at a time. Example: for /home/u/new/sub, where only /home/u exists, it
    // stops at /home/u. Reaching a root that is not a folder gives an empty text.
    while (!QFileInfo(path).isDir()) {
        const QString parent = QFileInfo(path).path();
        if (parent == path) return QString();
        path = parent;
    }
    QStorageInfo storage(path);
    if (!storage.isValid() || !storage.isReady()) return QString();
    return QString::fromUtf8("剩余") + SizeText((quint64)storage.bytesAvailable());
}

void unzipwindow::UpdateFreeSpace() {
    ui->label_disk->setText(FreeSpaceText(ui->comboBox_path->currentText()));
}

void unzipwindow::on_comboBox_path_editTextChanged(const QString &) {
    UpdateFreeSpace();
}

void unzipwindow::OnButtonSetPath() {
    const QString folder = QFileDialog::getExistingDirectory(
        this, QString::fromUtf8("请选择要解压到的文件夹目录"), ui->comboBox_path->currentText(),
        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (!folder.isNull()) ui->comboBox_path->setEditText(folder);
}

bool unzipwindow::OnOK() {
    const int pathMode = SelectedValue(ui->comboBox_pathmode, kPathModes);
    // A record that came in with current paths shows row 0, full paths, because that mode has no
    // row. Leaving it at full paths keeps current paths in the record.
    if (!(info->PathMode == NExtract::NPathMode::kCurPaths && pathMode == NExtract::NPathMode::kFullPaths))
        info->PathMode = pathMode;
    info->OverwriteMode = SelectedValue(ui->comboBox_overwritemode, kOverwriteModes);

    info->Password = FromQ(ui->lineEdit_password->text());

    GetButton_Bools(ui->checkBox_recoverfilesafe, info->Security, stored.Security);
    GetButton_Bools(ui->checkBox_del_folder, info->ElimDup, stored.ElimDup);

    info->OpenOutputFolder = ui->checkBox_open_folder->isChecked();
    stored.OpenOutputDir = info->OpenOutputFolder;

    const bool showPassword = ui->checkBox_password->isChecked();
    // The show-password choice is stored, and marked defined, only when it differs from the
    // remembered one.
    if (showPassword != stored.ShowPassword.Val) stored.ShowPassword.SetVal_as_Defined(showPassword);

    // A path mode differing from the remembered one is saved as forced, so next time it replaces
    // the record's mode in OnInit.
    if (pathMode != stored.ExtractMode) {
        stored.ExtractModeForce = true;
        stored.ExtractMode = pathMode;
    }
    // The overwrite mode is marked forced only when it differs from the remembered one, but the
    // mode itself is always saved.
    if (!info->OverwriteModeForced && info->OverwriteMode != stored.OverwriteMode) stored.OverwriteModeForce = true;
    stored.OverwriteMode = info->OverwriteMode;

    UString folder = FromQ(ui->comboBox_path->currentText());
    folder.Trim();
    // A separator is appended before the name is added and again after it, so the name lands
    // inside the folder and the result reads as a folder.
    NWindows::NFile::NName::NormalizeDirPathPrefix(folder);
    const bool split = ui->checkBox_splite_name->isChecked();
    if (split) {
        UString name = FromQ(ui->lineEdit_splite_name->text());
        name.Trim();
        folder += name;
        NWindows::NFile::NName::NormalizeDirPathPrefix(folder);
    }
    if (split != stored.SplitDest.Val) stored.SplitDest.SetVal_as_Defined(split);
    info->OutputFolder = folder;

    // The history is rebuilt with the chosen folder first, then the box's other entries in order,
    // skipping case-insensitive duplicates. Example: folder /a/ with items /b/, /A/, /b/ saves /a/
    // then /b/.
    stored.PathHistory.Clear();
    stored.PathHistory.Add(folder);
    for (int i = 0; i < ui->comboBox_path->count(); i++) {
        UString s = FromQ(ui->comboBox_path->itemText(i));
        s.Trim();
        if (s.IsEqualTo_NoCase(folder)) continue;
        bool present = false;
        FOR_VECTOR(k, stored.PathHistory) {
            if (stored.PathHistory[k].IsEqualTo_NoCase(s)) {
                present = true;
                break;
            }
        }
        if (!present) stored.PathHistory.Add(s);
    }
    stored.Save();
    return true;
}

void unzipwindow::resize_window() {
    ui->btn_expand->setText(expanded ? tr("简洁选项") : tr("高级选项"));
    qt_helper::set_btn_state_image(ui->btn_expand, expanded ? "up" : "down");
    ui->widget_set->setVisible(expanded);
    // The height follows the content: the panel's own height comes and goes with it.
    layout()->activate();
    // activate applies the panel's new visibility first, so the size hint measures the current
    // content. The width stays as it is.
    setFixedSize(width(), layout()->sizeHint().height());
}

void unzipwindow::on_btn_close_clicked() {
    exit(dialog_result::closed);
}

void unzipwindow::on_btn_browser_clicked() {
    OnButtonSetPath();
}

void unzipwindow::on_btn_expand_clicked() {
    expanded = !expanded;
    resize_window();
}

void unzipwindow::on_btn_unzip_clicked() {
    bool ok = false;
    try {
        ok = OnOK();
    } catch (...) {
        qWarning("extract dialog: the choices could not be taken");
    }
    // An exception leaves ok false, so the dialog stays open with the user's input.
    if (ok) exit(dialog_result::ok);
}

void unzipwindow::on_checkBox_password_clicked() {
    UpdatePasswordControl();
}

void unzipwindow::on_checkBox_splite_name_clicked() {
    ui->lineEdit_splite_name->setVisible(ui->checkBox_splite_name->isChecked());
}
