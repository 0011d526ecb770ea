#include "OutsidePrograms.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>

#include <vector>

#include "ErrorText.h"
#include "ItemNameChecks.h"
#include "messagebox.h"

namespace {

const wchar_t kNoProgram[] = L"没有与该文件扩展名关联的应用程序";

// The name a program will show: the last component, also of a folder path ending in "/".
UString LastComponent(const wchar_t *path) {
    UString s(path);
    while (s.Len() > 1 && s.Back() == L'/')
        s.DeleteBack();
    const int slash = s.ReverseFind_PathSepar();
    return slash < 0 ? s : UString(s.Ptr((unsigned)slash + 1));
}

bool RefuseSuspiciousName(const wchar_t *path, QWidget *parent) {
    UString message;
    if (!GetSuspiciousNameMessage(LastComponent(path), message)) return false;
    MessageBoxW(parent, message, L"Tarnova", 516);
    return true;
}

// Starts the program with each argument a word of its own, outliving us and never left as our
// zombie: a shell that gets no text of ours (only the fixed line below and the words as its
// positional parameters) starts it in the background and ends at once. posix_spawn, not fork:
// nothing runs in a copy of this threaded process before the new program is in place.
bool StartDetached(const QString &program, const QStringList &arguments) {
    const QString exe = QStandardPaths::findExecutable(program);
    if (exe.isEmpty()) return false;
    std::vector<QByteArray> words = {"sh", "-c", "\"$0\" \"$@\" &", QFile::encodeName(exe)};
    for (const QString &argument : arguments)
        words.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// xdg-open's exit statuses: 1 a bad command line, 2 no such file, 3 no program for the file,
// 4 the program it ran failed.
UString OpenerFailureText(int exitCode, QProcess::ExitStatus status) {
    if (status != QProcess::NormalExit) return HResultToMessage(E_FAIL);
    switch (exitCode) {
    case 1:
        return HResultToMessage(E_INVALIDARG);
    case 2:
        return HResultToMessage(HRESULT_FROM_ERRNO(ENOENT));
    case 3:
        return UString(kNoProgram);
    default:
        return HResultToMessage(E_FAIL);
    }
}

} // namespace

bool StartApplication(const wchar_t *path, QWidget *parent, std::function<void()> onFailed, int *openerPid) {
    if (RefuseSuspiciousName(path, parent)) return false;
    const QString exe = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (exe.isEmpty()) {
        MessageBoxW(parent, kNoProgram, L"Tarnova", 516);
        return false;
    }
    // Owned by the application, not the window: a window that goes away would kill the opener,
    // which may still be running the file's program.
    QProcess *opener = new QProcess(QCoreApplication::instance());
    opener->setProgram(exe);
    opener->setArguments({QString::fromWCharArray(path)});
    // The program the opener starts inherits these: never a pipe of ours that closes with us.
    opener->setProcessChannelMode(QProcess::ForwardedChannels);
    opener->setStandardInputFile(QProcess::nullDevice());
    opener->start();
    if (!opener->waitForStarted()) {
        // Qt's own reason is English; an opener that cannot run takes no file either.
        delete opener;
        MessageBoxW(parent, kNoProgram, L"Tarnova", 516);
        return false;
    }
    if (openerPid) *openerPid = (int)opener->processId();
    // The opener may hand the file on and end at once, or run the program until it ends; either
    // way only its exit status tells that nothing took the file.
    QPointer<QWidget> owner(parent);
    QObject::connect(opener, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), opener,
                     [opener, owner, onFailed](int exitCode, QProcess::ExitStatus status) {
                         opener->deleteLater();
                         // At the end of the program the opener is stopped, not failed.
                         if (QCoreApplication::closingDown() || _module.is_shutting_down()) return;
                         if (status == QProcess::NormalExit && exitCode == 0) return;
                         MessageBoxW(owner.data(), OpenerFailureText(exitCode, status), L"Tarnova", 516);
                         if (onFailed) onFailed();
                     });
    return true;
}

bool StartEditApplication(const wchar_t *path, QWidget *parent) {
    if (RefuseSuspiciousName(path, parent)) return false;
    const QStringList arguments{QStringLiteral("--"), QStringLiteral("vim"), QString::fromWCharArray(path)};
    if (StartDetached(QStringLiteral("gnome-terminal"), arguments)) return true;
    MessageBoxW(parent, L"无法运行外部编辑。", L"Tarnova", 516);
    return false;
}
