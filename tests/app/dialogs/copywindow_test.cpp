// The copy-to dialog: what it shows from the record and what it gives back.
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>

#include <algorithm>

#include "app_test_support.h"
#include "copywindow.h"
#include "dialogcodes.h"
#include "mainwindow.h"

namespace {

// Registers the application environment with gtest once for the whole binary; gtest sets it up
// before the first test, and the constant exists only so the call runs during static
// initialization.
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new apptest::CAppEnvironment);

// Builds the record the dialog is shown with. The title, prompt and info texts are fixed, the
// destination is the one given, and the history entries are added in the order given, which is the
// order the combo box is expected to list them.
std::shared_ptr<copy_info> Record(const wchar_t *value, std::initializer_list<const wchar_t *> history) {
    auto info = std::make_shared<copy_info>();
    info->title = L"复制文件";
    info->prompt = L"复制到：";
    info->value = value;
    info->info = L"2 个文件";
    for (const wchar_t *h : history)
        info->history.Add(UString(h));
    return info;
}

// Converts exactly Len units of the UString, so the comparison sees the whole returned
// destination.
QString Q(const UString &s) {
    return QString::fromWCharArray(s.Ptr(), (int)s.Len());
}

class CopyWindow : public ::testing::Test {
protected:
    // Constructed before each test body and destroyed after it, so every dialog is shown while a
    // main window exists.
    mainwindow main;
};

TEST_F(CopyWindow, ShowsTheRecordAndOkKeepsTheProposedDestination) {
    // The proposed destination starts with c:, yet both the edit and the value returned by OK read
    // /home/u/资料/: the prefix is dropped on screen and in what comes back.
    auto info = Record(L"c:/home/u/资料/", {L"/tmp/a/", L"/tmp/b/"});
    QStringList items;
    QString title, prompt, shownInfo, edit;
    // The handler runs while the modal dialog is open. It copies out the combo items, the edit
    // text and the three labels, then presses OK so that show_copywindow returns.
    apptest::AnswerModal([&](QWidget *d) {
        auto *combo = d->findChild<QComboBox *>("comboBox_path");
        for (int i = 0; i < combo->count(); i++)
            items << combo->itemText(i);
        edit = combo->currentText();
        title = d->findChild<QLabel *>("label_title")->text();
        prompt = d->findChild<QLabel *>("label_static")->text();
        shownInfo = d->findChild<QLabel *>("label_info")->text();
        apptest::Click(d, "pushButton_ok");
    });
    EXPECT_EQ(show_copywindow(info), dialog_result::ok);
    EXPECT_EQ(items, QStringList({"/tmp/a/", "/tmp/b/"}));
    EXPECT_EQ(edit, QString::fromUtf8("/home/u/资料/"));
    EXPECT_EQ(Q(info->value), QString::fromUtf8("/home/u/资料/"));
    EXPECT_EQ(title, QString::fromUtf8("复制文件"));
    EXPECT_EQ(prompt, QString::fromUtf8("复制到："));
    EXPECT_EQ(shownInfo, QString::fromUtf8("2 个文件"));
}

// The panel's list of what is copied: counts, sizes, the folder and up to five items. Every line
// is shown, a long one elided in the middle, and the whole text is the tool tip.
TEST_F(CopyWindow, ShowsEveryLineOfTheItemsElided) {
    // Thirty wide characters and eighty x make the folder line far wider than the label, so it can
    // only be shown elided.
    const std::wstring longName =
        L"/home/u/" + std::wstring(30, L'深') + L"/很长的文件夹名字/" + std::wstring(80, L'x');
    const std::wstring text = L"文件夹: 1    ( 4 096 字节 )\n文件: 6    ( 12 345 字节 )\n大小: 16 441 字节\n\n" +
                              longName + L"/\n  a.txt\n  b.txt\n  c.txt\n  docs/\n  e.txt\n  ...\n";
    auto info = Record(L"/tmp/", {});
    info->info = text.c_str();
    QString shown, tip;
    int labelWidth = 0, labelHeight = 0, widest = 0, needed = 0;
    bool fits = false;
    apptest::AnswerModal([&](QWidget *d) {
        QLabel *label = d->findChild<QLabel *>("label_info");
        shown = label->text();
        tip = label->toolTip();
        labelWidth = label->width();
        labelHeight = label->height();
        const QFontMetrics metrics(label->font());
        for (const QString &line : shown.split('\n'))
            widest = std::max(widest, metrics.horizontalAdvance(line));
        needed = metrics.lineSpacing() * shown.split('\n').size();
        // The label's geometry is moved from its parent's coordinates into the dialog's before the
        // containment check, so a label reaching past the dialog's edge fails.
        fits = d->rect().contains(label->geometry().translated(label->parentWidget()->mapTo(d, QPoint(0, 0))));
        apptest::Click(d, "pushButton_ok");
    });
    EXPECT_EQ(show_copywindow(info), dialog_result::ok);
    const QStringList lines = shown.split('\n');
    ASSERT_EQ(lines.size(), 11) << shown.toStdString();
    EXPECT_EQ(lines[5], "  a.txt");
    EXPECT_EQ(lines[10], "  ...");
    EXPECT_TRUE(lines[4].startsWith("/home/u/")) << lines[4].toStdString();
    // U+2026 is the ellipsis character; with the checks of both ends it shows that the cut falls
    // in the middle.
    EXPECT_TRUE(lines[4].contains(QChar(0x2026))) << lines[4].toStdString();
    EXPECT_TRUE(lines[4].endsWith("xx/")) << lines[4].toStdString();
    EXPECT_LE(widest, labelWidth);
    EXPECT_GE(labelHeight, needed);
    EXPECT_TRUE(fits);
    EXPECT_EQ(tip, QString::fromStdWString(text));
}

TEST_F(CopyWindow, TypedDestinationIsReturnedAndCloseIsNoOk) {
    auto info = Record(L"/home/u/", {});
    apptest::AnswerModal([](QWidget *d) {
        auto *combo = d->findChild<QComboBox *>("comboBox_path");
        EXPECT_EQ(combo->count(), 0);
        // A destination with a space and CJK text, typed into an empty combo box, must come back
        // unchanged.
        combo->setEditText(QString::fromUtf8("/tmp/目标 文件夹"));
        apptest::Click(d, "pushButton_ok");
    });
    EXPECT_EQ(show_copywindow(info), dialog_result::ok);
    EXPECT_EQ(Q(info->value), QString::fromUtf8("/tmp/目标 文件夹"));

    // One record serves both runs. The close button gives closed, while Escape is only required
    // not to give ok.
    auto closed = Record(L"/home/u/", {});
    apptest::AnswerModal(apptest::Answer("btn_close"));
    EXPECT_EQ(show_copywindow(closed), dialog_result::closed);
    apptest::AnswerModal(apptest::Answer("escape"));
    EXPECT_NE(show_copywindow(closed), dialog_result::ok);
}

// A name passes through the dialog unit for unit: a character beyond U+FFFF as the surrogate pair
// the core's conversions make, and a byte kept from a name that is not UTF-8.
TEST_F(CopyWindow, DestinationComesBackUnitForUnit) {
    UString value = L"/tmp/";
    // 0xD842 then 0xDFB7 form a high and low surrogate pair; 0xDCFF after them is a low surrogate
    // with no partner.
    value += (wchar_t)0xD842;
    value += (wchar_t)0xDFB7;
    value += (wchar_t)0xDCFF;
    value += L".d/";
    auto info = Record(L"", {});
    info->value = value;
    apptest::AnswerModal(apptest::Answer("pushButton_ok"));
    EXPECT_EQ(show_copywindow(info), dialog_result::ok);
    // The length is checked first so the loop cannot index past the returned string; each unit is
    // compared as a number, and the index is printed on a mismatch.
    ASSERT_EQ(info->value.Len(), value.Len());
    for (unsigned i = 0; i < value.Len(); i++)
        EXPECT_EQ((UInt32)info->value[i], (UInt32)value[i]) << i;
}

} // namespace
