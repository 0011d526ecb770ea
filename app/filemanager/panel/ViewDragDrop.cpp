/*
 * Drag-and-drop handlers for the panel's item views. A drag starts once the left button has moved
 * the platform's start distance, and drops from other sources that carry a URI list are accepted.
 * Their local file paths go to the panel host with a move or copy flag.
 */
#include "ViewDragDrop.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMimeData>
#include <QUrl>

#include "PanelHost.h"
#include "WideQString.h"

namespace view_drag_drop {

bool drag_distance_reached(QMouseEvent *event, int pressX, int pressY) {
    if (!(event->buttons() & Qt::LeftButton)) return false;
    // This is a Manhattan distance: a press at (10,10) and a position of (13,12) give 3+2=5, which
    // is compared with the platform's start distance.
    const int distance = qAbs(event->pos().x() - pressX) + qAbs(event->pos().y() - pressY);
    return distance >= QApplication::startDragDistance();
}

void drag_enter(QAbstractItemView *view, QDragEnterEvent *event) {
    // A drag from this view onto itself is refused.
    if (event->source() == view) {
        event->ignore();
        return;
    }
    if (event->mimeData() && event->mimeData()->hasFormat("text/uri-list"))
        event->acceptProposedAction();
    else
        event->ignore();
}

void drag_move(QAbstractItemView *view, QDragMoveEvent *event) {
    if (event->source() != view && event->mimeData() && event->mimeData()->hasFormat("text/uri-list"))
        event->acceptProposedAction();
}

void start_drag(CPanelHost *main) {
    if (main) main->on_drag_files();
}

void drop(CPanelHost *main, QDropEvent *event) {
    const QMimeData *data = event->mimeData();
    if (!data || !main) return;
    UStringVector paths;
    for (const QUrl &url : data->urls()) {
        const QString path = url.toLocalFile();
        // Non-local URLs convert to an empty path and are skipped, so the list passed on may be
        // empty.
        if (path.isEmpty()) continue;
        paths.Add(QStringToWide(path));
    }
    // Only MoveAction means move; any other drop action counts as copy.
    const bool move = event->dropAction() == Qt::MoveAction;
    event->acceptProposedAction();
    main->on_drop_files(paths, move);
}

} // namespace view_drag_drop
