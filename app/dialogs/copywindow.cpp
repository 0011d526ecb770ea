/*
 * A modal destination prompt built from a shared copy_info record: a title, a caption, an editable
 * path box seeded with the history, and a label listing the items involved. init_window replaces
 * the window flags and then OnInit fills the controls. The browse button swaps the path text for a
 * chosen folder. OK stores the box's current text back into the record's value before exiting with
 * ok. show_copywindow passes the record to the module and returns the result code.
 */
#include "copywindow.h"

#include <QFileDialog>
#include <QFontMetrics>
#include <QLayout>

#include <algorithm>

#include "ExtractGUI.h"
#include "dialogcodes.h"
#include "module.h"
#include "qt_helper.h"
#include "ui_copywindow.h"
#include "windows/FileName.h"
#include "WideQString.h"

namespace {

QString ToQ(const UString &s) {
    return WideToQString(s);
}

UString FromQ(const QString &s) {
    return QStringToWide(s);
}

} // namespace

copywindow::copywindow(std::shared_ptr<copy_info> info_, QWidget *parent)
    : basewindow(parent), ui(new Ui_copywindow), info(std::move(info_)) {
    ui->setupUi(this);
}

copywindow::~copywindow() {
    delete ui;
}

void copywindow::init_window() {
    basewindow::init_window();
    // Replaces every window flag with these two, whatever basewindow::init_window set before.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    qt_helper::set_btn_state_image(ui->btn_close, "sys_button_close");
    qt_helper::set_btn_state_image(ui->btn_browser, "browse");
    qt_helper::set_btn_main_action(ui->pushButton_ok);
    OnInit();
}

bool copywindow::OnInit() {
    ui->label_title->setText(ToQ(info->title));
    ui->label_static->setText(ToQ(info->prompt));
    FOR_VECTOR(i, info->history)
    ui->comboBox_path->addItem(ToQ(info->history[i]));
    // The value is rewritten in place with its Unix form, so a dialog closed without OK still
    // hands back the converted path.
    const UString unixPath(nameWindowToUnix(info->value.Ptr()));
    info->value = unixPath;
    ui->comboBox_path->setEditText(ToQ(info->value));
    ShowItemsInfo(ToQ(info->info));
    return true;
}

void copywindow::ShowItemsInfo(const QString &text) {
    // The list of items can be longer and wider than the dialog: every line stays, long ones
    // lose their middle, the dialog grows to hold them and the tool tip has the whole text.
    QLabel *label = ui->label_info;
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(false);
    // The dialog has its fixed width before it is laid out: the label gets that less the margins.
    const QMargins margins = ui->widget_content->layout()->contentsMargins();
    // Example: a 400-pixel dialog with 10-pixel margins gives 400 - 10 - 10 - 2 = 378 for each
    // line. Whenever the difference falls below 100, the floor of 100 is used.
    const int width = std::max(100, this->width() - margins.left() - margins.right() - 2);
    const QFontMetrics metrics(label->font());
    QStringList lines = text.split('\n');
    // Trailing empty lines, as from a final newline, are dropped so they add no blank space or
    // height. An empty text ends with no lines at all.
    while (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    for (QString &line : lines)
        line = metrics.elidedText(line, Qt::ElideMiddle, width);
    label->setText(lines.join('\n'));
    label->setToolTip(text);
    // Adds 4 pixels of slack. Example: 5 lines at a spacing of 16 need 84, so a 60-pixel label
    // grows the dialog by 24. The dialog only ever grows here.
    const int needed = metrics.lineSpacing() * lines.size() + 4;
    if (needed > label->height()) setFixedHeight(height() + needed - label->height());
}

void copywindow::OnButtonSetPath() {
    const QString folder = QFileDialog::getExistingDirectory(
        this, QString::fromUtf8("请选择要解压到的文件夹目录"), ui->comboBox_path->currentText(),
        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    // A null string means the folder dialog was cancelled, and the box keeps its text.
    if (folder.isNull()) return;
    UString path = FromQ(folder);
    // Appends a path separator when the text lacks one, so it reads as a folder.
    NWindows::NFile::NName::NormalizeDirPathPrefix(path);
    ui->comboBox_path->setEditText(ToQ(path));
}

bool copywindow::OnOK() {
    info->value = FromQ(ui->comboBox_path->currentText());
    return true;
}

void copywindow::on_btn_close_clicked() {
    exit(dialog_result::closed);
}

void copywindow::on_pushButton_ok_clicked() {
    if (OnOK()) exit(dialog_result::ok);
}

void copywindow::on_btn_browser_clicked() {
    OnButtonSetPath();
}

int show_copywindow(std::shared_ptr<copy_info> info) {
    return _module.call_dialog("get_copy_info", Q_ARG(std::shared_ptr<copy_info>, info));
}
