#pragma once

// Handing a file or folder to a program outside: the desktop's program for it, or the terminal
// editor. A disguised name is refused before anything starts.
#include <functional>

class QWidget;

// The desktop's opener (xdg-open) for the path, not waited for; false (after a message box) when
// it cannot be started. When it ends with a failure, a message box says why
// ("没有与该文件扩展名关联的应用程序" when no program takes the file) and then onFailed runs.
// openerPid, when given, gets the opener's process id.
bool StartApplication(const wchar_t *path, QWidget *parent, std::function<void()> onFailed = {},
                      int *openerPid = nullptr);

// "gnome-terminal -- vim PATH", each a word of its own; false (after a message box) on failure.
bool StartEditApplication(const wchar_t *path, QWidget *parent);
