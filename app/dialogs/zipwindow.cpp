/*
 * Runs the compress dialog, which fills a shared zip_info record with the user's archive choices.
 * show_zipwindow hands the record to the module, and the dialog's init_window hides options
 * nothing carries out. OnInit then fills the controls from the record and from the stored
 * settings. The option lists form a cascade: level feeds method, method feeds dictionary and
 * order, and the dictionary feeds the solid block list, each rebuilt from a Choice snapshot of the
 * lists above it. The lists_ready flag keeps change handlers idle until OnInit has filled every
 * list. OnOK checks the input, writes the choices back into the record and settings, and saves the
 * settings to disk.
 */
#include "zipwindow.h"

#include <QFileDialog>
#include <QShowEvent>
#include <QSignalBlocker>

#include "dialogcodes.h"
#include "messagebox.h"
#include "module.h"
#include "qt_helper.h"
#include "ui_zipwindow.h"
#include "unzipwindow.h"
#include "archive/ui-common/LoadCodecs.h"
#include "windows/FileDir.h"
#include "windows/FileName.h"
#include "windows/System.h"
#include "WideQString.h"

using namespace NCompressDialog;
using namespace NWindows;

namespace {

QString ToQ(const UString &s) {
    return WideToQString(s);
}

UString FromQ(const QString &s) {
    return QStringToWide(s);
}

// Volume choices offered in the split combo; OnInit then clears its edit text, so the dialog opens
// with no split chosen.
const char *const kVolumePresets[] = {"10M",         "100M",        "1000M",          "650M - CD",  "700M - CD",
                                      "4092M - FAT", "4480M - DVD", "8128M - DVD DL", "23040M - BD"};
const char *const kUpdateModes[] = {"添加并替换文件", "更新并添加文件", "只刷新已存在的文件", "同步压缩包内容"};
const char *const kPathModes[] = {"相对路径", "完整路径", "绝对路径"};
const char *const kQuickText = "智能为图片、视频、文档等挑选最优压缩方式，兼具速度和压缩率";
const char *const kSmallText = "使用7Z的固实（Solid）压缩技术，建议使用Tarnova进行解压";
// Caps both the number of history entries loaded into the path combo and the size the saved
// history is trimmed to.
const unsigned kHistorySize = 8;
// In OnOK, a last volume size below 102400 bytes asks the user to confirm before the split goes
// ahead.
const UInt64 kMinVolumeWithoutQuestion = 102400;

// Signals are blocked during the refill, so clearing and refilling does not fire the change
// handlers, which would rebuild the dependent lists from a half-built combo. Each item carries its
// numeric value as item data, which ComboList reads back.
void FillCombo(QComboBox *combo, const CList &list) {
    const QSignalBlocker blocker(combo);
    combo->clear();
    for (unsigned i = 0; i < list.Entries.Size(); i++)
        combo->addItem(ToQ(list.Entries[i].Label), (uint)list.Entries[i].Value);
    combo->setCurrentIndex(list.Selected);
}

// The list as the combo shows it now, so the pure helpers can read it back.
CList ComboList(const QComboBox *combo) {
    CList list;
    for (int i = 0; i < combo->count(); i++)
        list.Add(FromQ(combo->itemText(i)), combo->itemData(i).toUInt());
    list.Selected = combo->currentIndex();
    return list;
}

UInt32 ComboValue(const QComboBox *combo) {
    return ComboList(combo).Value();
}

UInt32 ComboSpecified(const QComboBox *combo) {
    return ComboList(combo).SpecifiedValue();
}

// Item data is the position. An out-of-range value falls back to the first entry: for example,
// update_mode 7 with 4 texts selects index 0.
void FillTextCombo(QComboBox *combo, const char *const *texts, int count, int value) {
    combo->clear();
    for (int i = 0; i < count; i++)
        combo->addItem(QString::fromUtf8(texts[i]), i);
    combo->setCurrentIndex(value >= 0 && value < count ? value : 0);
}

// Accepts only code units from 32 to 127 inclusive, so 'é' (233) or a tab fails. An empty password
// passes.
bool IsAsciiPassword(const UString &password) {
    for (unsigned i = 0; i < password.Len(); i++)
        if (password[i] < 32 || password[i] > 127) return false;
    return true;
}

} // namespace

// The metatype is registered once, through the static's initialization, so the record can travel
// through Q_ARG. A null record returns cancel without showing anything.
int show_zipwindow(std::shared_ptr<zip_info> info) {
    static const int registered = qRegisterMetaType<std::shared_ptr<zip_info>>("std::shared_ptr<zip_info>");
    (void)registered;
    if (!info) return dialog_result::cancel;
    return _module.call_dialog("get_zip_info", Q_ARG(std::shared_ptr<zip_info>, info));
}

// ui is owned here and deleted in the destructor.
zipwindow::zipwindow(std::shared_ptr<zip_info> record, QWidget *parent)
    : basewindow(parent), ui(new Ui_zipwindow), info(std::move(record)) {
    ui->setupUi(this);
}

zipwindow::~zipwindow() {
    delete ui;
}

void zipwindow::init_window() {
    basewindow::init_window();
    qt_helper::set_btn_state_image(ui->btn_close, "sys_button_close");
    qt_helper::set_btn_state_image(ui->btn_browser, "browse");
    qt_helper::set_btn_main_action(ui->btn_zip);
    setWindowModality(Qt::WindowModal);
    // The dialog frees itself once closed, so callers must not keep a pointer to it past exit.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("压缩文件"));
    // Choices that nothing carries out are not offered: there is no self-extracting module, and
    // splitting per file, storing poor ratios as they are, shutting down and running in the
    // background are not done by any part of the program.
    ui->checkBox_auto_unzip->hide();
    ui->checkBox_single_bag->hide();
    ui->checkBox_low_rate_file->hide();
    ui->checkBox_shutdown->hide();
    ui->checkBox_bk_zip->hide();
    // OnInit runs before the first measuring, so the size is taken with every list and label
    // filled.
    OnInit();
    resize_window();
    // click() emits toggled, so the matching profile handler runs, picking its format and setting
    // expanded. A Config outside 0 to 2 checks no radio and keeps the layout from the resize
    // above.
    switch (settings.Config) {
    case 0:
        ui->radio_btn_quick->click();
        break;
    case 1:
        ui->radio_btn_small->click();
        break;
    case 2:
        ui->radio_btn_custom->click();
        break;
    default:
        break;
    }
}

void zipwindow::OnInit() {
    ui->lineEdit_password->setText(ToQ(info->password));
    ui->lineEdit_password2->setText(ToQ(info->password));

    for (const char *preset : kVolumePresets)
        ui->comboBox_colum->addItem(QString::fromUtf8(preset));
    ui->comboBox_colum->setEditText(QString());

    // Must come before any settings field is read below.
    settings.Load();
    info->encrypt_headers = settings.EncryptHeaders;
    ui->checkBox_password->setChecked(settings.ShowPassword);
    // Called directly, so the echo modes are right even when setChecked leaves the box unchanged
    // and no toggled is emitted.
    UpdatePasswordControl();

    {
        const QSignalBlocker blocker(ui->comboBox_ext);
        int selected = -1;
        // With no preset format, the first entry is chosen unless one matches settings.Archiver
        // case-insensitively, and the last such match wins. With a preset format_index, only its
        // entry is selected. If that entry is absent, selected stays -1 and nothing is chosen.
        for (unsigned i = 0; i < info->format_indices.Size(); i++) {
            const Int32 index = info->format_indices[i];
            const UString &name = (*info->formats)[(unsigned)index].Name;
            ui->comboBox_ext->addItem(ToQ(name), index);
            if (info->format_index < 0) {
                if (selected < 0 || name.IsEqualTo_NoCase(settings.Archiver)) selected = (int)i;
            } else if (index == info->format_index) {
                selected = (int)i;
            }
        }
        ui->comboBox_ext->setCurrentIndex(selected);
        // The stored index is taken from the item data, not from the row, because the rows list
        // only format_indices.
        if (selected >= 0) info->format_index = ui->comboBox_ext->itemData(selected).toInt();
    }

    {
        const QSignalBlocker blocker(ui->comboBox_path);
        // The history is offered in the drop-down only: an inline completion would turn a typed
        // name into another archive of the list.
        ui->comboBox_path->setCompleter(nullptr);
        // At most kHistorySize entries are shown, even if more are stored.
        for (unsigned i = 0; i < settings.ArcHistory.Size() && i < kHistorySize; i++)
            ui->comboBox_path->addItem(ToQ(settings.ArcHistory[i]));
    }

    // always is true, so a path that cannot be split still appears as typed, with dir_prefix
    // emptied.
    SetArcPathFields(info->arc_path, true);
    // Kept as the fallback folder whenever dir_prefix is empty later.
    current_folder_prefix = dir_prefix;
    {
        // A name that already carries the format's extension does not get it twice.
        UString name = FromQ(ui->comboBox_path->currentText());
        // For example, "data.zip" with zip and keep_name becomes "data", and SetArchiveName then
        // appends ".zip". The dot > 0 test keeps a name such as ".zip" whole.
        if (info->format_index >= 0 && info->keep_name) {
            const UString ext = (*info->formats)[(unsigned)info->format_index].GetMainExt();
            const int dot = name.ReverseFind_Dot();
            if (!ext.IsEmpty() && dot > 0 && UString(name.Ptr((unsigned)dot + 1)).IsEqualTo_NoCase(ext))
                name.DeleteFrom((unsigned)dot);
        }
        SetArchiveName(name);
    }

    // SetLevel cascades into the method, dictionary and order lists. The solid list is built after
    // them, because it reads the dictionary's value.
    SetLevel();
    SetParams();
    FillTextCombo(ui->comboBox_updatemode, kUpdateModes, 4, info->update_mode);
    FillTextCombo(ui->comboBox_pathmode, kPathModes, 3, info->path_mode);
    SetSolidBlockSize();
    SetNumThreads();
    SetEncryptionMethod();
    EnableControls();
    ui->checkBox_auto_unzip->setChecked(info->sfx_mode);
    ui->checkBox_del_source->setChecked(info->delete_after_compressing);
    // Set only after every combo is filled, so handlers fired during setup return early.
    lists_ready = true;
    UpdateFreeSpace();
}

// ---- Option lists ----

UString zipwindow::FormatName() const {
    // Returns empty when no format is chosen or there is no format table. SaveOptionsInMem treats
    // that as nothing to save.
    if (info->format_index < 0 || !info->formats) return UString();
    return (*info->formats)[(unsigned)info->format_index].Name;
}

// Unset combos fall back to level 5, no method and 1 thread. When the RAM size is unknown, 4 GiB
// (4 << 30 bytes) is assumed for the limit.
CChoice zipwindow::Choice() const {
    CChoice c;
    const UString name = FormatName();
    c.Row = &FindFormatRow(name);
    c.IsZip = IsZipFormat(name);
    const UInt32 level = ComboValue(ui->comboBox_style);
    c.Level = level == kUnset ? 5 : level;
    const UInt32 method = ComboValue(ui->comboBox_method);
    c.Method = method == kUnset ? kNoMethod : (EMethodID)method;
    const UInt32 threads = ComboValue(ui->comboBox_thread);
    c.NumThreads = threads == kUnset ? 1 : threads;
    c.NumProcessors = NSystem::GetNumberOfProcessors();
    c.RamLimit = GetRamLimit(g_RAM_Size_Defined ? g_RAM_Size : (UInt64)4 << 30);
    return c;
}

// Linear search, case-insensitive, returning -1 when the format has no stored entry.
int zipwindow::FindStoredFormat(const UString &name) const {
    for (unsigned i = 0; i < settings.Formats.Size(); i++)
        if (settings.Formats[i].FormatID.IsEqualTo_NoCase(name)) return (int)i;
    return -1;
}

// The stored entry of the current format, or null.
#define STORED_OR_NULL()                                                                                               \
    const int storedIndex = FindStoredFormat(FormatName());                                                            \
    const NCompression::CFormatOptions *stored = storedIndex >= 0 ? &settings.Formats[(unsigned)storedIndex] : nullptr

// Stored sizes and counts belong to the method they were chosen with.
static bool StoredApplies(const NCompression::CFormatOptions *stored, const UString &shownMethod) {
    // A null entry never applies. A stored dictionary picked for one method is not offered for a
    // different one.
    return stored && stored->Method.IsEqualTo_NoCase(shownMethod);
}

UString zipwindow::GetMethodSpec() const {
    // With fewer than two methods there is nothing to choose, so an empty spec is returned and no
    // method name is recorded.
    if (ui->comboBox_method->count() < 2) return UString();
    return FromQ(ui->comboBox_method->currentText());
}

void zipwindow::SetLevel() {
    STORED_OR_NULL();
    CList list;
    BuildLevelList(*Choice().Row, stored ? stored->Level : kUnset, list);
    FillCombo(ui->comboBox_style, list);
    SetMethod();
}

void zipwindow::SetMethod() {
    STORED_OR_NULL();
    CList list;
    // Rebuilds the dictionary and order lists at the end, because both depend on the method now
    // shown.
    BuildMethodList(Choice(), stored ? stored->Method : UString(), list);
    FillCombo(ui->comboBox_method, list);
    SetDictionary();
    SetOrder();
}

void zipwindow::SetDictionary() {
    STORED_OR_NULL();
    CList list;
    const bool applies = StoredApplies(stored, FromQ(ui->comboBox_method->currentText()));
    BuildDictionaryList(Choice(), applies ? stored->Dictionary : kUnset, list);
    FillCombo(ui->comboBox_dictionary, list);
}

void zipwindow::SetOrder() {
    STORED_OR_NULL();
    CList list;
    const bool applies = StoredApplies(stored, FromQ(ui->comboBox_method->currentText()));
    BuildOrderList(Choice(), applies ? stored->OrderKey : kUnset, list);
    FillCombo(ui->comboBox_order, list);
}

void zipwindow::SetSolidBlockSize() {
    STORED_OR_NULL();
    CList list;
    const bool applies = StoredApplies(stored, FromQ(ui->comboBox_method->currentText()));
    // Reads the dictionary combo, so it must run after SetDictionary has filled it.
    BuildSolidList(Choice(), ComboSpecified(ui->comboBox_dictionary), applies ? stored->BlockSize : kUnset, list);
    FillCombo(ui->comboBox_solid, list);
}

void zipwindow::SetNumThreads() {
    STORED_OR_NULL();
    CList list;
    const bool applies = StoredApplies(stored, FromQ(ui->comboBox_method->currentText()));
    BuildThreadList(Choice(), applies ? stored->NumThreads : kUnset, list);
    FillCombo(ui->comboBox_thread, list);
}

void zipwindow::SetEncryptionMethod() {
    STORED_OR_NULL();
    CList list;
    BuildEncryptionList(FormatName(), stored ? stored->EncryptionMethod : UString(), list);
    FillCombo(ui->comboBox_encryption, list);
}

void zipwindow::SetParams() {
    STORED_OR_NULL();
    ui->lineEdit_param->setText(stored ? ToQ(stored->Options) : QString());
}

void zipwindow::EnableControls() {
    // Copies the row's capabilities into the record, so the caller knows which of solid,
    // multithreading and header encryption were allowed.
    const CFormatRow &row = *Choice().Row;
    info->solid_allowed = row.Solid;
    info->multithread_allowed = row.MultiThread;
    info->encrypt_headers_allowed = row.EncryptFileNames;
    ui->comboBox_solid->setEnabled(row.Solid);
    ui->comboBox_thread->setEnabled(row.MultiThread);
    ui->label_password->setEnabled(row.Encrypt);
    ui->lineEdit_password->setEnabled(row.Encrypt);
    ui->label_password2->setEnabled(row.Encrypt);
    ui->lineEdit_password2->setEnabled(row.Encrypt);
    ui->checkBox_password->setEnabled(row.Encrypt);
    ui->comboBox_encryption->setEnabled(row.Encrypt);
    ui->label_encryption->setEnabled(row.Encrypt);
    // The box stays hidden (there is no self-extracting module), but its state follows the rule.
    const bool sfx = SfxAllowed(row, Choice().Method);
    if (!sfx) ui->checkBox_auto_unzip->setChecked(false);
    ui->checkBox_auto_unzip->setEnabled(sfx);
}

// Writes only to the in-memory settings; they reach disk through settings.Save in OnOK. A format
// without a stored entry gets a new one appended.
void zipwindow::SaveOptionsInMem() {
    const UString name = FormatName();
    if (name.IsEmpty()) return;
    int index = FindStoredFormat(name);
    if (index < 0) {
        NCompression::CFormatOptions fo;
        fo.FormatID = name;
        settings.Formats.Add(fo);
        index = (int)settings.Formats.Size() - 1;
    }
    NCompression::CFormatOptions &fo = settings.Formats[(unsigned)index];
    UString options = FromQ(ui->lineEdit_param->text());
    options.Trim();
    fo.Options = options;
    info->parameters = options;
    fo.Level = ComboSpecified(ui->comboBox_style);
    fo.Dictionary = ComboSpecified(ui->comboBox_dictionary);
    fo.OrderKey = ComboSpecified(ui->comboBox_order);
    fo.Method = GetMethodSpec();
    fo.EncryptionMethod = EncryptionMethodText(ComboList(ui->comboBox_encryption));
    fo.NumThreads = ComboSpecified(ui->comboBox_thread);
    fo.BlockSize = ComboSpecified(ui->comboBox_solid);
}

void zipwindow::OnFormatChanged() {
    if (!lists_ready) return;
    // Must run before format_index changes: FormatName still names the old format, so its options
    // are stored under it.
    SaveOptionsInMem();
    const int row = ui->comboBox_ext->currentIndex();
    if (row < 0) return;
    info->format_index = ui->comboBox_ext->itemData(row).toInt();
    SetLevel();
    SetSolidBlockSize();
    SetNumThreads();
    SetParams();
    EnableControls();
    // Uses prev_format to strip the old format's extension before adding the new one.
    SetArchiveNameForFormat();
    SetEncryptionMethod();
}

void zipwindow::on_comboBox_ext_currentIndexChanged(int) {
    OnFormatChanged();
}

void zipwindow::on_comboBox_style_currentIndexChanged(int) {
    if (!lists_ready) return;
    const int index = FindStoredFormat(FormatName());
    if (index >= 0) {
        NCompression::CFormatOptions &fo = settings.Formats[(unsigned)index];
        // A new level drops every stored per-method choice, so the lists rebuilt below offer that
        // level's defaults rather than stale ones.
        fo.Level = fo.Dictionary = fo.OrderKey = fo.BlockSize = fo.NumThreads = kUnset;
        fo.Method.Empty();
    }
    SetMethod();
    SetSolidBlockSize();
    SetNumThreads();
    EnableControls();
}

// The level list is left as is; only the lists below the method depend on it.
void zipwindow::on_comboBox_method_currentIndexChanged(int) {
    if (!lists_ready) return;
    SetDictionary();
    SetOrder();
    SetSolidBlockSize();
    SetNumThreads();
    EnableControls();
}

void zipwindow::on_comboBox_dictionary_currentIndexChanged(int) {
    if (lists_ready) SetSolidBlockSize();
}

void zipwindow::on_comboBox_order_currentIndexChanged(int) {
    if (lists_ready) SetSolidBlockSize();
}

// ---- Archive name ----

void zipwindow::SetArcPathFields(const UString &path, bool always) {
    UString folder, name;
    if (NFile::NDir::GetFullPathAndSplit(path, folder, name)) {
        dir_prefix = folder;
    } else {
        if (!always) return;
        dir_prefix.Empty();
        name = path;
    }
    const QSignalBlocker blocker(ui->comboBox_path);
    ui->comboBox_path->setEditText(ToQ(name));
    UpdateFreeSpace();
}

// Records prev_format for the next format switch. Formats flagged kKeepName take single_file_name
// as the base. Otherwise, unless keep_name is set, the last extension is dropped: "report.txt"
// with 7z becomes "report.7z". "dir.v1/file" keeps its dot, because it lies before the separator,
// and gives "dir.v1/file.7z".
void zipwindow::SetArchiveName(const UString &name) {
    UString s = name;
    if (info->format_index >= 0) {
        const CArcInfoEx &arc = (*info->formats)[(unsigned)info->format_index];
        prev_format = info->format_index;
        if (arc.Flags & NArcInfoFlags::kKeepName) {
            s = info->single_file_name;
        } else if (!info->keep_name) {
            const int dot = s.ReverseFind_Dot();
            const int slash = s.ReverseFind_PathSepar();
            if (dot > 0 && dot > slash + 1) s.DeleteFrom((unsigned)dot);
        }
        s += L'.';
        s += arc.GetMainExt();
    }
    const QSignalBlocker blocker(ui->comboBox_path);
    ui->comboBox_path->setEditText(ToQ(s));
}

// Strips only the previous format's own extension, and only when that format or keep_name kept the
// name. For example, "data.zip" switched from zip to 7z with keep_name becomes "data.7z".
void zipwindow::SetArchiveNameForFormat() {
    UString name = FromQ(ui->comboBox_path->currentText());
    if (prev_format >= 0) {
        const CArcInfoEx &prev = (*info->formats)[(unsigned)prev_format];
        if ((prev.Flags & NArcInfoFlags::kKeepName) || info->keep_name) {
            const UString ext = prev.GetMainExt();
            const int dot = name.ReverseFind_Dot();
            if (dot >= 0 && UString(name.Ptr((unsigned)dot + 1)).IsEqualTo_NoCase(ext)) name.DeleteFrom((unsigned)dot);
        }
    }
    SetArchiveName(name);
}

// Resolves a relative name against dir_prefix, or against current_folder_prefix when that is
// empty. On success, dir_prefix is updated as a side effect. It fails on an empty name, on a path
// that cannot be made full, or on a name ending in a separator.
bool zipwindow::GetFinalPath_Smart(UString &result) {
    result.Empty();
    UString name = FromQ(ui->comboBox_path->currentText());
    name.Trim();
    if (name.IsEmpty()) return false;
    UString path = name;
    if (!NFile::NName::IsAbsolutePath(name)) {
        UString prefix = dir_prefix.IsEmpty() ? current_folder_prefix : dir_prefix;
        if (!NFile::NDir::MyGetFullPathName(prefix + name, path)) return false;
    }
    UString folder, fileName;
    if (!NFile::NDir::GetFullPathAndSplit(path, folder, fileName)) return false;
    if (fileName.IsEmpty()) return false;
    dir_prefix = folder;
    result = folder + fileName;
    return true;
}

void zipwindow::on_btn_browser_clicked() {
    UString path;
    if (!GetFinalPath_Smart(path)) return;
    // The dialog opens at the resolved path. Cancelling returns an empty string and changes
    // nothing, and always is false, so an unsplittable choice is ignored.
    const QString chosen =
        QFileDialog::getSaveFileName(this, QString::fromUtf8("浏览"), ToQ(path), QString::fromUtf8("所有文件 (*.*)"));
    if (!chosen.isEmpty()) SetArcPathFields(FromQ(chosen), false);
}

void zipwindow::on_comboBox_path_editTextChanged(const QString &) {
    UpdateFreeSpace();
}

void zipwindow::UpdateFreeSpace() {
    // The space left where the archive goes, not a fixed figure.
    UString folder = dir_prefix.IsEmpty() ? current_folder_prefix : dir_prefix;
    const UString name = FromQ(ui->comboBox_path->currentText());
    // A typed absolute path decides the folder, even before it has been resolved into dir_prefix.
    if (NFile::NName::IsAbsolutePath(name)) {
        UString prefix, rest;
        if (NFile::NDir::GetFullPathAndSplit(name, prefix, rest)) folder = prefix;
    }
    ui->label_disk->setText(unzipwindow::FreeSpaceText(ToQ(folder)));
}

// ---- Profiles and password ----

void zipwindow::on_radio_btn_quick_toggled(bool checked) {
    if (!checked) return;
    ui->label_desc->setText(QString::fromUtf8(kQuickText));
    ui->label_desc->setVisible(true);
    // MatchFixedString compares case-insensitively. Changing the row runs OnFormatChanged through
    // the ext combo's handler; a missing zip leaves the format as it was.
    const int row = ui->comboBox_ext->findText("zip", Qt::MatchFixedString);
    if (row >= 0) ui->comboBox_ext->setCurrentIndex(row);
    expanded = false;
    resize_window();
}

void zipwindow::on_radio_btn_small_toggled(bool checked) {
    if (!checked) return;
    ui->label_desc->setText(QString::fromUtf8(kSmallText));
    ui->label_desc->setVisible(true);
    const int row = ui->comboBox_ext->findText("7z", Qt::MatchFixedString);
    if (row >= 0) ui->comboBox_ext->setCurrentIndex(row);
    expanded = false;
    resize_window();
}

void zipwindow::on_radio_btn_custom_toggled(bool checked) {
    if (!checked) return;
    ui->label_desc->setVisible(false);
    expanded = true;
    resize_window();
}

void zipwindow::resize_window() {
    ui->frame_custom->setVisible(expanded);
    // The size follows the content: the custom panel's own height comes and goes with it. The
    // old fixed size must not take part in the measuring.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    layout()->invalidate();
    layout()->activate();
    // The width never drops below what the layout needs, but it keeps any larger current width.
    const int w = qMax(width(), layout()->totalMinimumSize().width());
    // The description wraps: its height depends on the width it gets.
    const int h = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(w) : layout()->totalSizeHint().height();
    // A fixed size, so the user cannot resize the dialog; the next call lifts the limits before
    // measuring again.
    setFixedSize(w, h);
}

void zipwindow::showEvent(QShowEvent *event) {
    basewindow::showEvent(event);
    // Measured again once on screen: sizes taken before the first show are not final.
    resize_window();
}

void zipwindow::UpdatePasswordControl() {
    // Any character may be part of a password; the checks on OK say what a format cannot take.
    const bool show = ui->checkBox_password->isChecked();
    ui->lineEdit_password->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
    // The confirmation always stays masked; it is hidden whenever the password is shown in clear.
    ui->lineEdit_password2->setEchoMode(QLineEdit::Password);
    ui->label_password2->setVisible(!show);
    ui->lineEdit_password2->setVisible(!show);
}

void zipwindow::on_checkBox_password_toggled(bool) {
    UpdatePasswordControl();
}

// ---- OK ----

bool zipwindow::OnOK() {
    // The password is taken before the checks, so a rejected dialog still leaves the typed text in
    // the record.
    info->password = FromQ(ui->lineEdit_password->text());
    const UString formatName = FormatName();
    const UString encryption = EncryptionMethodText(ComboList(ui->comboBox_encryption));
    if (IsZipFormat(formatName) && !info->password.IsEmpty()) {
        const bool aes = encryption.IsPrefixedBy_Ascii_NoCase("aes");
        // ZipCrypto keys on bytes whose code page nobody records, so only plain ASCII opens
        // everywhere; AES passwords are written as UTF-8.
        if (!aes && !IsAsciiPassword(info->password)) {
            ShowErrorMessageHwndRes(this, L"密码只允许英文字符，数字，以及特殊字符 (!、#、$...)");
            return false;
        }
        // Passwords over 99 characters are refused for AES.
        if (aes && info->password.Len() > 99) {
            ShowErrorMessageHwndRes(this, L"密码过长");
            return false;
        }
    }
    // The confirmation is compared only when it is visible, that is, when the password is masked.
    if (!ui->checkBox_password->isChecked() && FromQ(ui->lineEdit_password2->text()) != info->password) {
        ShowErrorMessageHwndRes(this, L"密码不匹配");
        return false;
    }

    // Options are stored in memory before the path check, so a path error leaves them changed but
    // unsaved.
    SaveOptionsInMem();

    UString arcPath;
    if (!GetFinalPath_Smart(arcPath)) {
        ShowErrorMessage(this, L"压缩包路径错误");
        return false;
    }
    // The history is rebuilt with the chosen path first, followed by the combo's other entries,
    // skipping blanks and case-insensitive duplicates.
    settings.ArcHistory.Clear();
    settings.ArcHistory.Add(arcPath);
    info->arc_path = arcPath;

    info->update_mode = ui->comboBox_updatemode->currentIndex() < 0 ? 0 : ui->comboBox_updatemode->currentIndex();
    info->path_mode = ui->comboBox_pathmode->currentIndex() < 0 ? 0 : ui->comboBox_pathmode->currentIndex();
    info->level = ComboSpecified(ui->comboBox_style);
    info->dictionary = ComboSpecified(ui->comboBox_dictionary);
    info->order = ComboSpecified(ui->comboBox_order);
    info->num_threads = ComboSpecified(ui->comboBox_thread);
    const UInt32 method = ComboValue(ui->comboBox_method);
    info->order_mode = method != kUnset && IsOrderModeMethod((EMethodID)method);
    info->solid_block_size = SolidBlockSize(ComboValue(ui->comboBox_solid));
    info->method = GetMethodSpec();
    info->encryption_method = encryption;
    // Always off, matching the hidden self-extracting box.
    info->sfx_mode = false;
    info->delete_after_compressing = ui->checkBox_del_source->isChecked();
    settings.EncryptHeaders = info->encrypt_headers;

    // Link, stream and security options are cleared when the chosen format cannot store them.
    if (info->format_index >= 0) {
        const UInt32 flags = (*info->formats)[(unsigned)info->format_index].Flags;
        if (!(flags & NArcInfoFlags::kSymLinks)) info->sym_links.Val = false;
        if (!(flags & NArcInfoFlags::kHardLinks)) info->hard_links.Val = false;
        if (!(flags & NArcInfoFlags::kAltStreams)) info->alt_streams.Val = false;
        if (!(flags & NArcInfoFlags::kNtSecure)) info->nt_security.Val = false;
    }

    info->parameters = FromQ(ui->lineEdit_param->text());

    UString volumes = FromQ(ui->comboBox_colum->currentText());
    volumes.Trim();
    info->volume_sizes.Clear();
    if (!volumes.IsEmpty()) {
        if (!ParseVolumeSizes(volumes, info->volume_sizes)) {
            ShowErrorMessageHwndRes(this, L"分卷大小错误");
            return false;
        }
        // Only the last parsed size is checked: a value such as 65536 asks for confirmation, and
        // any answer but ok keeps the dialog open.
        if (!info->volume_sizes.IsEmpty() && info->volume_sizes.Back() < kMinVolumeWithoutQuestion) {
            const UString text = MyFormatNew(UString(L"指定分卷大小：{0} 字节。\n您确定要分割当前文件吗？"),
                                             NumberToString(info->volume_sizes.Back()));
            if (MessageBoxW(this, text, L"Tarnova", 1050) != dialog_result::ok) return false;
        }
    }

    for (int i = 0; i < ui->comboBox_path->count(); i++) {
        UString s = FromQ(ui->comboBox_path->itemText(i));
        s.Trim();
        if (s.IsEmpty() || s.IsEqualTo_NoCase(info->arc_path)) continue;
        bool present = false;
        FOR_VECTOR(k, settings.ArcHistory) {
            if (settings.ArcHistory[k].IsEqualTo_NoCase(s)) present = true;
        }
        if (!present) settings.ArcHistory.Add(s);
    }
    if (settings.ArcHistory.Size() > kHistorySize) settings.ArcHistory.DeleteBack();
    if (info->format_index >= 0) settings.Archiver = FormatName();
    settings.ShowPassword = ui->checkBox_password->isChecked();
    // 0 is quick, 1 is small, and anything else is stored as custom; init_window replays it on the
    // next open.
    settings.Config = ui->radio_btn_quick->isChecked() ? 0 : ui->radio_btn_small->isChecked() ? 1 : 2;
    settings.Save();
    return true;
}

void zipwindow::on_btn_close_clicked() {
    exit(dialog_result::closed);
}

// An exception from OnOK is only logged, and the dialog stays open with ok false.
void zipwindow::on_btn_zip_clicked() {
    bool ok = false;
    try {
        ok = OnOK();
    } catch (...) {
        qWarning("compress dialog: the choices could not be taken");
    }
    if (ok) exit(dialog_result::ok);
}
