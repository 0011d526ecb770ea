/*
 * A modal overwrite prompt that compares the existing file with the one about to replace it. Each
 * side shows an icon and a text of path, size and modification time, taken from an overwrite_info
 * record. show_overwritewindow returns cancel without showing anything when the record is missing
 * or RunIsStopping reports that the owning run is halting. The texts are built once into old_text
 * and new_text, then cut to the labels' widths by ShowFileTexts. ShowFileTexts runs again on show,
 * because only then do the labels have their final widths. The six answer buttons and the close
 * button each exit with their own result code.
 */
#include "overwritewindow.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QLabel>
#include <QStyle>

#include "CellText.h"
#include "ProgressFormat.h"
#include "common/IntToString.h"
#include "dialogcodes.h"
#include "module.h"
#include "progresswindow.h"
#include "qt_helper.h"
#include "ui_overwritewindow.h"
#include "windows/PropVariantConv.h"
#include "windows/WinTime.h"
#include "WideQString.h"

int show_overwritewindow(std::shared_ptr<overwrite_info> info) {
    if (!info || RunIsStopping(info->parent)) return dialog_result::cancel;
    return _module.call_dialog("get_overwrite_info", Q_ARG(std::shared_ptr<overwrite_info>, info));
}

overwritewindow::overwritewindow(std::shared_ptr<overwrite_info> record, QWidget *parent)
    : basewindow(parent), info(std::move(record)), ui(new Ui_overwritewindow) {
    ui->setupUi(this);
}

overwritewindow::~overwritewindow() {
    delete ui;
}

void overwritewindow::init_window() {
    basewindow::init_window();
    qt_helper::set_btn_state_image(ui->btn_close, "sys_button_close");
    for (QPushButton *button : {ui->pushButton_yes, ui->pushButton_no, ui->pushButton_yes_all, ui->pushButton_no_all,
                                ui->pushButton_auto_rename, ui->pushButton_cancle})
        qt_helper::set_btn_state_image(button, "btn_bk_4122");
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    OnInit();
}

void overwritewindow::OnInit() {
    SetFileInfoControl(ui->label_old_file, ui->label_old_icon, info->old_file);
    SetFileInfoControl(ui->label_new_file, ui->label_new_icon, info->new_file);
}

UString overwritewindow::FileInfoText(const NOverwriteDialog::CFileInfo &file) {
    UString sizeText;
    if (file.sizeDefined) {
        wchar_t digits[32];
        // ConvertUInt64ToString writes a null-terminated string. The 32 characters hold the 20
        // digits of the largest 64-bit value.
        ConvertUInt64ToString(file.size, digits);
        sizeText = digits;
        sizeText += L" 字节";
    }
    // A line break or direction mark in the name must not split or turn the path line around.
    const UString path = MaskedItemName(file.name);
    // ReverseFind_PathSepar gives -1 when there is no separator, so slash + 1 is 0: folder is
    // empty and name is the whole path. For "a/b.txt" the split is at 1, giving "a/" and "b.txt".
    const int slash = path.ReverseFind_PathSepar();
    const UString folder = path.Left((unsigned)(slash + 1));
    const UString name = path.Ptr((unsigned)(slash + 1));

    // Folder and name each pass through ReduceString with their own limit of 82, so the folder's
    // length does not change how the name is treated.
    UString s = ReduceString(folder, 82);
    s += ReduceString(name, 82);
    // The size line is added even when empty, so the time stays on the third line of both texts.
    s.Add_LF();
    s += sizeText;
    s.Add_LF();
    if (file.timeDefined) {
        FILETIME local;
        wchar_t timeText[64];
        // A time that cannot be made local shows as an error line instead of failing the prompt.
        if (FileTimeToLocalFileTime(&file.time, &local) && ConvertFileTimeToString(local, timeText, true, true)) {
            s += L"修改时间";
            s += L": ";
            s += timeText;
        } else {
            s += L"错误 #4190402";
        }
    }
    return s;
}

void overwritewindow::SetFileInfoControl(QLabel *textLabel, QLabel *iconLabel,
                                         const NOverwriteDialog::CFileInfo &file) {
    (textLabel == ui->label_old_file ? old_text : new_text) = FileInfoText(file);
    // Cuts both labels at whatever width they have now; showEvent repeats this once the widths are
    // final.
    ShowFileTexts();
    const QString path = WideToQString(file.name);
    QIcon icon = QFileIconProvider().icon(QFileInfo(path));
    // Without an icon theme the desktop has no icon for the file; the plain file icon stands in.
    if (icon.isNull()) icon = style()->standardIcon(QStyle::SP_FileIcon);
    // The pixmap is taken at the label's size as it stands during init_window.
    iconLabel->setPixmap(icon.pixmap(iconLabel->size()));
}

void overwritewindow::showEvent(QShowEvent *event) {
    basewindow::showEvent(event);
    ShowFileTexts(); // the labels have their final width now
}

// A path line wider than the label is cut in its middle on screen; the tool tip keeps it whole.
void overwritewindow::ShowFileTexts() {
    for (QLabel *label : {ui->label_old_file, ui->label_new_file}) {
        const UString &text = label == ui->label_old_file ? old_text : new_text;
        const QString full = WideToQString(text);
        QStringList lines = full.split('\n');
        for (QString &line : lines)
            line = label->fontMetrics().elidedText(line, Qt::ElideMiddle, label->width());
        label->setText(lines.join('\n'));
        label->setToolTip(full);
    }
}

void overwritewindow::on_btn_close_clicked() {
    exit(dialog_result::closed);
}
void overwritewindow::on_pushButton_yes_clicked() {
    exit(dialog_result::yes);
}
void overwritewindow::on_pushButton_no_clicked() {
    exit(dialog_result::no);
}
void overwritewindow::on_pushButton_yes_all_clicked() {
    exit(dialog_result::yes_to_all);
}
void overwritewindow::on_pushButton_no_all_clicked() {
    exit(dialog_result::no_to_all);
}
void overwritewindow::on_pushButton_auto_rename_clicked() {
    exit(dialog_result::auto_rename);
}
void overwritewindow::on_pushButton_cancle_clicked() {
    exit(dialog_result::cancel);
}
