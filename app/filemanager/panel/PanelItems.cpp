// The item list: columns per folder, filling the two views, sorting, selection by item index
// (kept in user-data role 256 of each row's first cell), and what each item is called.
#include <QFileIconProvider>
#include <QHash>
#include <QHeaderView>
#include <QListWidget>
#include <QMimeDatabase>
#include <QTableWidget>

#include <QCoreApplication>

#include <wctype.h>

#include <algorithm>
#include <set>
#include <string>

#include "Panel.h"
#include "dialogcodes.h"
#include "CellText.h"
#include "mainiconview.h"
#include "mainlistview.h"
#include "PanelHost.h"
#include "windows/PropVariant.h"
#include "WideQString.h"

using namespace NWindows;

// User-data role in which each table row's first cell and each icon-view entry keeps its folder
// item index. GetRealItemIndex reads it back when rowItems does not cover a row.
static const int kItemRole = 256;
// Number of rows whose cells FillTable makes at once. FillCells clamps the end to rowCount() - 1,
// so a listing shorter than this is fine.
static const int kFirstScreenRows = 80;

// Headings the user reads: every id has a Chinese name, never an internal one.
UString GetNameOfProperty(PROPID propID, const wchar_t *name) {
    // clang-format off
    static const wchar_t *const kNames[96] = {
        L"无属性", L"主文件", L"项目索引", L"路径", L"名称", L"扩展名", L"文件夹",
        L"大小", L"压缩后大小", L"属性", L"创建时间", L"访问时间", L"修改时间", L"固实", L"注释", L"加密",
        L"之前分割", L"之后分割", L"字典大小", L"CRC", L"类型", L"剔除项", L"算法", L"主操作系统",
        L"文件系统", L"用户", L"组", L"字块", L"注释", L"定位", L"路径前缀", L"文件夹", L"文件", L"版本", L"卷",
        L"多卷压缩", L"偏移", L"链接", L"字块", L"分卷", L"时间类型", L"64 位", L"大端序", L"CPU",
        L"物理大小", L"文件头大小", L"校验和", L"特征", L"虚拟地址", L"ID", L"短文件名", L"创建程序",
        L"扇区大小", L"模式", L"链接", L"错误", L"总大小", L"可用空间", L"簇大小", L"卷标", L"本地名称",
        L"供应者", L"NT 安全", L"交替数据流", L"辅助", L"已删除", L"树状结构", L"SHA1", L"SHA256",
        L"错误类型", L"错误", L"错误", L"警告", L"警告", L"数据流", L"交替数据流", L"交替数据流大小",
        L"虚拟大小", L"释放大小", L"完整物理大小", L"卷索引", L"子类型", L"短评论", L"代码页",
        L"非压缩包类型", L"物理大小未知", L"允许零填充尾部", L"尾部大小",
        L"嵌入尾部大小", L"链接类型", L"硬链接", L"索引节点", L"数据流 ID", L"只读", L"输出名称",
        L"复制链接"};
    // clang-format on
    if (propID < 96) return UString(kNames[propID]);
    // An id at or past the table's end takes the folder's own name for the property. Without one,
    // it takes the id written as decimal digits.
    if (name) return UString(name);
    // A 32-bit unsigned value has at most 10 digits, so 16 wide chars always hold it and its
    // terminator.
    wchar_t digits[16];
    swprintf(digits, 16, L"%u", (unsigned)propID);
    return UString(digits);
}

static QString ToQ(const UString &s) {
    return WideToQString(s);
}

namespace {

// File-type icons, one lookup per extension: asking the desktop for every one of 100,000 files
// would cost more than listing them.
class CIconCache {
public:
    // Fetched on first use only; a null icon means the provider has not been asked yet.
    QIcon folder() {
        if (_folder.isNull()) _folder = _provider.icon(QFileIconProvider::Folder);
        return _folder;
    }
    QIcon file() {
        if (_file.isNull()) _file = _provider.icon(QFileIconProvider::File);
        return _file;
    }
    // The extension is the text after the last dot, lower-cased, so "Photo.JPG" and "a.jpg" share
    // one entry. A name with no dot, or whose only dot is its first character, gets the empty
    // extension; that entry is cached too and maps to the plain file icon.
    QIcon forName(const UString &name) {
        const int dot = name.ReverseFind(L'.');
        const QString ext = dot > 0 ? ToQ(UString(name.Ptr((unsigned)dot + 1))).toLower() : QString();
        auto it = _byExt.find(ext);
        if (it != _byExt.end()) return it.value();
        QIcon icon;
        if (!ext.isEmpty()) {
            // The MIME type is matched on a made-up name "x.<ext>" with MatchExtension, so no file
            // is opened. The theme icon for the type is tried first, then its generic icon name.
            const QMimeType mime = _mimes.mimeTypeForFile("x." + ext, QMimeDatabase::MatchExtension);
            icon = QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName()));
        }
        // Unknown extensions, and themes without a matching icon, get the plain file icon. It is
        // stored like any other, so the next lookup is a hash hit.
        if (icon.isNull()) icon = file();
        _byExt.insert(ext, icon);
        return icon;
    }

private:
    QFileIconProvider _provider;
    QMimeDatabase _mimes;
    QIcon _folder, _file;
    QHash<QString, QIcon> _byExt;
};

// One function-local static cache shared by every caller, built on the first call.
CIconCache &Icons() {
    static CIconCache cache;
    return cache;
}

// Integer and boolean variant types count as numbers for alignment; ColumnAlignment puts them on
// the right.
bool IsSizeType(VARTYPE t) {
    switch (t) {
    case VT_I2:
    case VT_I4:
    case VT_BOOL:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_I8:
    case VT_INT:
    case VT_UINT:
        return true;
    default:
        return false;
    }
}

// Time columns are left-aligned whatever their type. Empty, string, I1 and FILETIME columns are
// also left-aligned, numbers go right, and any other type is centred.
int ColumnAlignment(const CListColumn &c) {
    if (c.ID == kpidCTime || c.ID == kpidATime || c.ID == kpidMTime) return Qt::AlignLeft | Qt::AlignVCenter;
    switch (c.Type) {
    case VT_EMPTY:
    case VT_BSTR:
    case VT_I1:
    case VT_FILETIME:
        return Qt::AlignLeft | Qt::AlignVCenter;
    default:
        return IsSizeType(c.Type) ? (int)(Qt::AlignRight | Qt::AlignVCenter) : (int)Qt::AlignCenter;
    }
}

} // namespace

// Declared ahead so is_image can call it before its definition below.
static bool IsImageName(const wchar_t *name, unsigned len);

bool CPanel::is_image(const UString &name) {
    return IsImageName(name.Ptr(), name.Len());
}

// Walks back from the end until the character before `dot` is a '.', so `dot` ends just past the
// last dot. For "a.PNG" (len 5), dot stops at 2, ext is "PNG", lowered to "png", and the result is
// true. A name with no dot ends at 0, and a name ending in '.' ends at len; both give false.
// Unlike CIconCache::forName, a leading dot counts: ".png" yields "png".
static bool IsImageName(const wchar_t *name, unsigned len) {
    static const std::set<std::wstring> kExts = {
        L"bmp",  L"dib", L"rle", L"jpg", L"jpeg", L"jpe", L"jif", L"jfif", L"thm", L"tbi",  L"gif", L"png", L"tif",
        L"tiff", L"fax", L"g3f", L"g3n", L"swf",  L"psd", L"pdd", L"cr2",  L"crw", L"nef",  L"arw", L"srf", L"sr2",
        L"orf",  L"pef", L"raf", L"rw2", L"raw",  L"bay", L"dcr", L"kdc",  L"mrw", L"o32",  L"x3f", L"erf", L"mef",
        L"dng",  L"mos", L"fff", L"cs1", L"3fr",  L"nrw", L"psp", L"tga",  L"pcx", L"dcx",  L"pbm", L"pgm", L"ppm",
        L"pcd",  L"sgi", L"bw",  L"rgb", L"rgba", L"wmf", L"emf", L"ico",  L"cur", L"wbmp", L"wbm"};
    unsigned dot = len;
    while (dot > 0 && name[dot - 1] != L'.')
        dot--;
    if (dot == 0 || dot >= len) return false;
    std::wstring ext(name + dot, len - dot);
    for (auto &c : ext)
        c = (wchar_t)towlower((wint_t)c);
    return kExts.count(ext) != 0;
}

// Rebuilds the columns from the folder's properties on every call. The previous folder's layout is
// saved first, then this folder type's layout is read and replayed over the defaults. Returns
// E_FAIL in icon mode, so RefreshListCtrl calls it only for the table.
HRESULT CPanel::InitColumns() {
    if (mainWin->is_icon_mode()) return E_FAIL;
    mainlistview *table = mainWin->get_list_view();
    if (needSaveColumns) SaveListViewInfo();
    ReadListViewInfo();
    sortAscending = listViewInfo.Ascending;
    columns.Clear();
    // Set so the next InitColumns saves this layout before replacing it.
    needSaveColumns = true;

    // In file-system and alternate-stream folders, these columns start hidden. A saved layout can
    // still show them (see the replay below).
    const bool isFs = IsFSFolder() || IsAltStreamsFolder();
    auto startsHidden = [isFs](PROPID id) {
        return isFs && (id == kpidPackSize || id == kpidAttrib || id == kpidATime || id == kpidLinks ||
                        id == kpidNtReparse || id == kpidINode);
    };
    UInt32 numProps = 0;
    currentFolder->GetNumberOfProperties(&numProps);
    for (UInt32 i = 0; i < numProps; i++) {
        CMyComBSTR name;
        PROPID id = 0;
        VARTYPE type = VT_EMPTY;
        // A property the folder cannot describe is skipped. IsDir gets no column: it drives
        // folder-first sorting and folder icons through itemIsDir instead.
        if (currentFolder->GetPropertyInfo(i, &name, &id, &type) != S_OK) continue;
        if (id == kpidIsDir) continue;
        CListColumn &c = columns.AddNew();
        c.Name = GetNameOfProperty(id, name);
        c.ID = id;
        c.Type = type;
        // The replay below treats a negative Order as "not yet placed".
        c.Width = id == kpidName ? 160 : 120;
        c.IsVisible = !startsHidden(id);
    }
    if (folderRawProps) {
        UInt32 numRaw = 0;
        folderRawProps->GetNumRawProps(&numRaw);
        for (UInt32 i = 0; i < numRaw; i++) {
            CMyComBSTR name;
            PROPID id = 0;
            // A raw property that cannot be described aborts the whole call with that error,
            // leaving `columns` partly built.
            RINOK(folderRawProps->GetRawPropInfo(i, &name, &id));
            CListColumn &c = columns.AddNew();
            c.Name = GetNameOfProperty(id, name);
            c.ID = id;
            c.IsRawProp = true;
            c.Width = id == kpidName ? 160 : 120;
            c.IsVisible = !startsHidden(id);
        }
    }
    // Saved entries are replayed in saved order. Each matches the first unplaced column with the
    // same id (raw or not), and visible ones take the next order number. Example: saved Name and
    // Size visible, Attrib hidden; the folder offers Name, Size, Attrib and MTime. This gives Name
    // 0 and Size 1, then the loop below gives Attrib 2 and MTime 3. MTime keeps its default
    // visibility.
    int order = 0;
    FOR_VECTOR(k, listViewInfo.Columns) {
        const CColumnInfo &info = listViewInfo.Columns[k];
        FOR_VECTOR(j, columns) {
            CListColumn &c = columns[j];
            if (c.ID != info.PropID || c.Order >= 0) continue;
            c.IsVisible = info.IsVisible;
            c.Width = (int)info.Width;
            if (c.IsVisible) c.Order = order++;
            break;
        }
    }
    FOR_VECTOR(j, columns)
    if (columns[j].Order < 0) columns[j].Order = order++;

    // The table's column j is visibleColumns[j]; MakeCell, FillTable and SaveListViewInfo all rely
    // on this index mapping.
    visibleColumns.Clear();
    FOR_VECTOR(j, columns)
    if (columns[j].IsVisible) visibleColumns.Add(columns[j]);
    // The callback receives pointers to the stored columns and orders them by Order, lowest first.
    visibleColumns.Sort([](void *const *a, void *const *b, void *) -> int {
        const int x = static_cast<const CListColumn *>(*a)->Order, y = static_cast<const CListColumn *>(*b)->Order;
        return x < y ? -1 : (x > y ? 1 : 0);
    }, nullptr);
    // If the saved sort column is not visible, FillList later falls back to the first visible
    // column.
    sortPropId = listViewInfo.SortID;

    // The rows of the level being left go first: with them still in the table, every column
    // added or removed moves each row's cells, which stalls a level of 100,000 items for seconds.
    table->clearContents();
    // Clearing rowItems as well keeps GetRealItemIndex from mapping rows to the previous listing's
    // items.
    table->setRowCount(0);
    rowItems.clear();
    table->setColumnCount((int)visibleColumns.Size());
    QStringList labels;
    FOR_VECTOR(j, visibleColumns)
    labels << ToQ(visibleColumns[j].Name);
    table->setHorizontalHeaderLabels(labels);
    FOR_VECTOR(j, visibleColumns)
    table->setColumnWidth((int)j, visibleColumns[j].Width);
    return S_OK;
}

// Pulls the current widths from the table into visibleColumns and back into the matching entry of
// `columns` (same id and raw flag). It then records the visible columns in display order followed
// by the hidden ones. That order is the one InitColumns replays.
void CPanel::SaveListViewInfo() {
    if (!mainWin || mainWin->is_icon_mode()) return;
    mainlistview *table = mainWin->get_list_view();
    FOR_VECTOR(j, visibleColumns) {
        // The table can have fewer columns than visibleColumns, for example right after a failed
        // rebuild; those columns keep their stored width.
        if ((int)j < table->columnCount()) visibleColumns[j].Width = table->columnWidth((int)j);
        FOR_VECTOR(k, columns)
        if (columns[k].ID == visibleColumns[j].ID && columns[k].IsRawProp == visibleColumns[j].IsRawProp)
            columns[k].Width = visibleColumns[j].Width;
    }
    CListViewInfo info;
    FOR_VECTOR(j, visibleColumns) {
        CColumnInfo c = {visibleColumns[j].ID, true, (UInt32)visibleColumns[j].Width};
        info.Columns.Add(c);
    }
    FOR_VECTOR(k, columns)
    if (!columns[k].IsVisible) {
        CColumnInfo c = {columns[k].ID, false, (UInt32)columns[k].Width};
        info.Columns.Add(c);
    }
    info.SortID = sortPropId;
    info.Ascending = sortAscending;
    // An unchanged layout is not written again.
    if (info.IsEqual(listViewInfo)) return;
    info.Save(folderTypeId);
    // Kept as the baseline so the next save can be compared against it.
    listViewInfo = info;
}

// The folder type id keys the stored layout. When the id is empty, listViewInfo keeps whatever it
// last held.
void CPanel::ReadListViewInfo() {
    if (!mainWin || mainWin->is_icon_mode()) return;
    folderTypeId = GetFolderTypeID();
    if (!folderTypeId.IsEmpty()) listViewInfo.Read(folderTypeId);
}

// Refresh with nothing to focus or select.
HRESULT CPanel::RefreshListCtrl() {
    return RefreshListCtrl(UString(), -1, true, UStringVector());
}

HRESULT CPanel::RefreshListCtrl(const CSelectedState &state) {
    return RefreshListCtrl(state.FocusedName, state.FocusedItem, state.SelectFocused, state.SelectedNames);
}

// Captures the focus and selection as relative paths (prefix plus name), because item indices
// change across a reload. FocusedItem is always left at -1.
void CPanel::SaveSelectedState(CSelectedState &state) {
    state.FocusedName.Empty();
    state.FocusedItem = -1;
    state.SelectedNames.Clear();
    if (!currentFolder || !mainWin) return;
    const int focused = GetRealItemIndex(GetCurrentIndex());
    if (focused >= 0) state.FocusedName = GetItemRelPath(focused);
    GetSelectedNames(state.SelectedNames);
}

HRESULT CPanel::RefreshListCtrlSaveFocused() {
    // While an operation changes the folder its item indices are not to be read.
    if (busyOperations > 0) {
        refreshPending = true;
        return S_OK;
    }
    CSelectedState state;
    SaveSelectedState(state);
    return RefreshListCtrl(state);
}

void CPanel::OnReload() {
    const HRESULT res = RefreshListCtrlSaveFocused();
    if (res != S_OK) MessageBoxError(res);
}

// Only folders that implement IFolderWasChanged are polled. A reload happens only when the timer
// is enabled and the folder reports a change.
void CPanel::OnTimer() {
    if (!timerEnabled || !currentFolder) return;
    CMyComPtr<IFolderWasChanged> changed;
    currentFolder.QueryInterface(IID_IFolderWasChanged, &changed);
    if (!changed) return;
    Int32 was = 0;
    if (changed->WasChanged(&was) == S_OK && was) OnReload();
}

// The main reload, with focusedPos ignored. The order is: disable the timer, notifications and
// status bar; load the items; show the active view; build the columns (table only); then fill.
HRESULT CPanel::RefreshListCtrl(const UString &focusedName, int /* focusedPos */, bool selectFocused,
                                const UStringVector &selectedNames) {
    if (!mainWin) return E_FAIL;
    if (busyOperations > 0) {
        // An operation is changing this folder: reload once it is done.
        refreshPending = true;
        return S_OK;
    }
    LoadFullPathAndShow();
    const bool timer = timerEnabled;
    timerEnabled = notifyEnabled = statusBarEnabled = false;
    // The destructor runs on every exit, including the RINOK early returns. The timer gets its
    // earlier value back, while notifications and the status bar are always switched on again.
    struct CRestore {
        CPanel &p;
        bool timer;
        ~CRestore() {
            p.timerEnabled = timer;
            p.notifyEnabled = true;
            p.statusBarEnabled = true;
        }
    } restore{*this, timer};

    if (!currentFolder) SetToRootFolder();
    // Zeroed while LoadItems runs so FillCells skips any row pointing into the old listing until
    // FillList sets the new count.
    listedItemCount = 0;
    {
        CMyComPtr<IFolderSetFlatMode> flat;
        currentFolder.QueryInterface(IID_IFolderSetFlatMode, &flat);
        // Flat mode must be set before LoadItems so the listing is built in that mode.
        if (flat) flat->SetFlatMode(flatMode);
    }
    RINOK(currentFolder->LoadItems());

    mainlistview *table = mainWin->get_list_view();
    mainiconview *icons = mainWin->get_icon_view();
    if (mainWin->is_icon_mode()) {
        icons->show();
        table->hide();
    } else {
        table->show();
        icons->hide();
        RINOK(InitColumns());
    }
    FillList(focusedName, selectFocused, selectedNames);
    // The address bar is updated from a posted event, so it runs in the event loop after this call
    // returns.
    QCoreApplication::postEvent(mainWin->host_widget(), new QEvent(custom_event::refresh_address));
    // Picks up the items FillList queued in pendingThumbnails.
    ScheduleThumbnailExtraction();
    return S_OK;
}

// Uses the fast name interface when the folder offers it; the returned pointer is read up to its
// terminator. A null name falls back to the kpidName property, which throws on failure.
UString CPanel::GetItemNameFast(UInt32 index) const {
    if (folderGetItemName) {
        const wchar_t *name = nullptr;
        unsigned len = 0;
        folderGetItemName->GetItemName(index, &name, &len);
        if (name) return UString(name);
    }
    return GetItemName((int)index);
}

// The cell of one column of one row; the row's item index is in role 256.
QTableWidgetItem *CPanel::MakeCell(UInt32 item, int column, wchar_t *buffer) {
    const CListColumn &col = visibleColumns[(unsigned)column];
    buffer[0] = 0;
    SetFolderItemText(currentFolder, folderRawProps, folderGetItemName, item, col.ID, col.IsRawProp, buffer, 1024);
    QTableWidgetItem *cell = new QTableWidgetItem(QString::fromWCharArray(buffer));
    cell->setData(kItemRole, (uint)item);
    cell->setTextAlignment(ColumnAlignment(col));
    cell->setFlags(cell->flags() & ~Qt::ItemIsEditable);
    return cell;
}

// The first cell of a row: the name (or the first column's text) with the item's icon.
QTableWidgetItem *CPanel::MakeNameCell(UInt32 item, bool readOnly) {
    QTableWidgetItem *cell;
    // itemIsDir can be shorter than the index while a listing is being replaced; such items count
    // as files.
    const bool isDir = item < itemIsDir.size() && itemIsDir[item];
    if (!visibleColumns.IsEmpty() && visibleColumns[0].ID == kpidName) {
        const UString name = GetItemNameFast(item);
        cell = new QTableWidgetItem(isDir ? Icons().folder() : Icons().forName(name), ToQ(MaskedItemName(name)));
        cell->setData(kItemRole, (uint)item);
        cell->setTextAlignment(visibleColumns.IsEmpty() ? (int)(Qt::AlignLeft | Qt::AlignVCenter)
                                                        : ColumnAlignment(visibleColumns[0]));
    } else {
        wchar_t buffer[1024];
        cell = MakeCell(item, 0, buffer);
        cell->setIcon(isDir ? Icons().folder() : Icons().forName(GetItemNameFast(item)));
    }
    Qt::ItemFlags flags = cell->flags();
    if (readOnly) flags &= ~Qt::ItemIsEditable;
    cell->setFlags(flags);
    return cell;
}

// Creates cells only for rows in the range that lack them, so repeated calls over the same rows
// are cheap. FillTable calls it for the first screen. Item indices come from GetRealItemIndex, so
// rowItems must already hold the current order.
void CPanel::FillCells(int firstRow, int lastRow) {
    if (!mainWin || !currentFolder || mainWin->is_icon_mode()) return;
    mainlistview *table = mainWin->get_list_view();
    // Guards against visibleColumns and the table's column count disagreeing.
    const int numColumns = std::min(table->columnCount(), (int)visibleColumns.Size());
    lastRow = std::min(lastRow, table->rowCount() - 1);
    wchar_t buffer[1024];
    // Whether the folder is read-only is asked at most once per call, and only if a name cell has
    // to be made.
    int readOnly = -1;
    // The view paints right after: the model need not announce each cell.
    QAbstractItemModel *model = table->model();
    // The previous blocking state is restored afterwards, not forced to false.
    const bool blocked = model->blockSignals(true);
    for (int r = std::max(firstRow, 0); r <= lastRow; r++) {
        const int item = GetRealItemIndex(r);
        // Rows whose index falls outside the current listing are left empty.
        if (item < 0 || (UInt32)item >= listedItemCount) continue;
        if (!table->item(r, 0)) {
            if (readOnly < 0) readOnly = IsThereReadOnlyFolder() ? 1 : 0;
            table->setItem(r, 0, MakeNameCell((UInt32)item, readOnly != 0));
        }
        for (int c = 1; c < numColumns; c++)
            if (!table->item(r, c)) table->setItem(r, c, MakeCell((UInt32)item, c, buffer));
    }
    model->blockSignals(blocked);
}

// The rows in display order: folders first, then by the sort column as the folder orders it.
void CPanel::SortedOrder(std::vector<UInt32> &order) const {
    order.resize(listedItemCount);
    for (UInt32 i = 0; i < listedItemCount; i++)
        order[i] = i;
    const std::vector<bool> &dirs = itemIsDir;
    IFolderCompare *compare = folderCompare;
    const PROPID prop = sortPropId;
    const Int32 raw = sortIsRawProp ? 1 : 0;
    const bool ascending = sortAscending;
    const auto less = [&](UInt32 a, UInt32 b) {
        if (dirs[a] != dirs[b]) return (bool)dirs[a];
        const Int32 r = compare ? compare->CompareItems(a, b, prop, raw) : 0;
        return ascending ? r < 0 : r > 0;
    };
    // Folders most often come in order already.
    if (!std::is_sorted(order.begin(), order.end(), less)) std::stable_sort(order.begin(), order.end(), less);
}

// The rows to select as few ranges as the runs of neighbouring rows make: a selection of one range
// per row makes every later selection change and header paint cost time in the square of its size.
static QItemSelection RowRuns(QAbstractItemModel *model, const std::vector<int> &rows, int lastColumn) {
    QItemSelection selection;
    for (size_t k = 0; k < rows.size();) {
        size_t end = k + 1;
        while (end < rows.size() && rows[end] == rows[end - 1] + 1)
            end++;
        selection.append(QItemSelectionRange(model->index(rows[k], 0), model->index(rows[end - 1], lastColumn)));
        k = end;
    }
    return selection;
}

// Sets the display order into rowItems, sizes the table, makes the first screen's cells, sets the
// header's sort indicator, and then selects the rows whose items are flagged in toSelect. toSelect
// is indexed by item, not row.
void CPanel::FillTable(const std::vector<bool> &toSelect) {
    mainlistview *table = mainWin->get_list_view();
    std::vector<UInt32> order;
    SortedOrder(order);
    table->clearContents();
    rowItems = order;
    table->setRowCount((int)order.size());
    QAbstractItemModel *model = table->model();
    // Cells are made for the rows on screen (and as they come into view); the first screen gets
    // them now.
    FillCells(0, kFirstScreenRows);
    table->viewport()->update();

    // Header signals are blocked so setting the indicator does not reach slots connected to the
    // header.
    const bool headerBlocked = table->horizontalHeader()->blockSignals(true);
    // Column 0 carries the indicator when the sort property is not a visible column.
    int sortColumn = 0;
    FOR_VECTOR(j, visibleColumns)
    if (visibleColumns[j].ID == sortPropId) sortColumn = (int)j;
    table->horizontalHeader()->setSortIndicator(sortColumn, sortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
    table->horizontalHeader()->blockSignals(headerBlocked);

    std::vector<int> rows;
    for (int row = 0; row < (int)order.size(); row++)
        if (order[(size_t)row] < toSelect.size() && toSelect[order[(size_t)row]]) rows.push_back(row);
    if (!rows.empty()) {
        table->selectionModel()->select(RowRuns(model, rows, table->columnCount() - 1), QItemSelectionModel::Select);
        const QModelIndex first = model->index(rows[0], 0);
        // NoUpdate moves the focus to the first selected row without changing the selection just
        // made.
        table->selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
        table->scrollTo(first);
    } else if (!order.empty()) {
        table->scrollToTop();
    }
}

// Re-sorts while keeping the selection by item index rather than by row, with painting off during
// the refill.
void CPanel::SortRows() {
    if (!mainWin || mainWin->is_icon_mode() || !currentFolder) return;
    SetSortRawStatus();
    CRecordVector<UInt32> selected;
    GetSelectedItemsIndices(selected);
    // Selected indices at or past listedItemCount are dropped.
    std::vector<bool> keep(listedItemCount, false);
    FOR_VECTOR(k, selected)
    if (selected[k] < listedItemCount) keep[selected[k]] = true;
    mainlistview *table = mainWin->get_list_view();
    table->setUpdatesEnabled(false);
    table->clearSelection();
    FillTable(keep);
    table->setUpdatesEnabled(true);
}

// Clears the active view, notes whether the archive holds deleted items, and counts image and
// other items. It records itemIsDir and, when there are names to match, flags items to select. In
// icon mode it builds the entries, adds them in sorted order and selects them; in table mode it
// hands off to FillTable.
void CPanel::FillList(const UString &focusedName, bool /* selectFocused */, const UStringVector &selectedNames) {
    const bool iconMode = mainWin->is_icon_mode();
    QAbstractItemView *view = iconMode ? static_cast<QAbstractItemView *>(mainWin->get_icon_view())
                                       : static_cast<QAbstractItemView *>(mainWin->get_list_view());
    mainlistview *table = mainWin->get_list_view();
    mainiconview *icons = mainWin->get_icon_view();

    view->setUpdatesEnabled(false);
    const bool blocked = view->blockSignals(true);
    if (iconMode)
        icons->clear();
    else {
        table->clearContents();
        table->setRowCount(0);
        rowItems.clear();
    }

    // The deleted-items flag is only reset and recomputed here for folders that are not
    // file-system folders. The query goes to the last archive level (levels - 1).
    if (!IsFSFolder()) {
        hasDeletedItems = false;
        CMyComPtr<IGetFolderArcProps> getArcProps;
        currentFolder.QueryInterface(IID_IGetFolderArcProps, &getArcProps);
        if (getArcProps) {
            CMyComPtr<IFolderArcProps> arcProps;
            getArcProps->GetFolderArcProps(&arcProps);
            UInt32 levels = 0;
            if (arcProps && arcProps->GetArcNumLevels(&levels) == S_OK && levels != 0) {
                NCOM::CPropVariant prop;
                if (arcProps->GetArcProp(levels - 1, kpidIsDeleted, &prop) == S_OK && prop.vt == VT_BOOL &&
                    prop.boolVal != VARIANT_FALSE)
                    hasDeletedItems = true;
            }
        }
    }
    imageItemCount = otherItemCount = 0;
    pendingThumbnails.clear();
    // Pictures are read on this thread: only so many per listing get a thumbnail.
    int thumbnailBudget = kMaxThumbnailsPerListing;

    UInt32 numItems = 0;
    currentFolder->GetNumberOfItems(&numItems);
    listedItemCount = numItems;
    itemIsDir.assign(numItems, false);
    // Names are matched only when there is something to match. Otherwise the table can take the
    // fast path below.
    const bool trySelect = !focusedName.IsEmpty() || !selectedNames.IsEmpty();
    std::vector<bool> toSelect(trySelect ? numItems : 0, false);
    std::vector<QListWidgetItem *> iconEntries(iconMode ? numItems : 0);

    for (UInt32 i = 0; i < numItems; i++) {
        // Only the folder flag and the image count are needed here. The fast name is checked in
        // place with its length, so no UString is built.
        if (!iconMode && !trySelect) {
            // The table's cells are made as their rows come into view: here only what sorting and
            // the choice of view need.
            if (IsItem_Folder((int)i)) {
                itemIsDir[i] = true;
                otherItemCount++;
                continue;
            }
            const wchar_t *fast = nullptr;
            unsigned fastLen = 0;
            if (folderGetItemName) folderGetItemName->GetItemName(i, &fast, &fastLen);
            const bool image = fast ? IsImageName(fast, fastLen) : is_image(GetItemName((int)i));
            if (image)
                imageItemCount++;
            else
                otherItemCount++;
            continue;
        }
        const UString name = GetItemNameFast(i);
        if (trySelect) {
            UString relPath = name;
            // In flat mode, names are compared as prefix plus name, the form GetItemRelPath gives
            // SaveSelectedState.
            if (flatMode) relPath = GetItemPrefix((int)i) + name;
            // FindInSorted needs selectedNames sorted; GetSelectedNames sorts them.
            if (selectedNames.FindInSorted(relPath) >= 0 || (!focusedName.IsEmpty() && relPath == focusedName))
                toSelect[i] = true;
        }
        if (!iconMode) {
            if (IsItem_Folder((int)i)) {
                itemIsDir[i] = true;
                otherItemCount++;
            } else if (is_image(name)) {
                imageItemCount++;
            } else {
                otherItemCount++;
            }
            continue;
        }
        QIcon icon;
        if (IsItem_Folder((int)i)) {
            itemIsDir[i] = true;
            otherItemCount++;
            icon = Icons().folder();
        } else {
            const bool image = is_image(name);
            if (image)
                imageItemCount++;
            else
                otherItemCount++;
            // Inside an archive (parentFolders not empty), the picture is first extracted to a
            // temporary file. An empty path means no thumbnail, and a null icon queues the item
            // for ScheduleThumbnailExtraction. In a plain folder the picture is read from its path
            // directly, and a miss is not queued.
            if (image && iconMode && thumbnailBudget > 0) {
                thumbnailBudget--;
                if (!parentFolders.IsEmpty()) {
                    const UString picPath = get_temp_pic_file((int)i);
                    if (!picPath.IsEmpty()) {
                        icon = ThumbnailIcon(picPath);
                        if (icon.isNull()) pendingThumbnails.push_back(i);
                    }
                } else {
                    icon = ThumbnailIcon(currentFolderPrefix + (flatMode ? GetItemPrefix((int)i) + name : name));
                }
            }
            // Files without a thumbnail get their extension's icon.
            if (icon.isNull()) icon = Icons().forName(name);
        }
        if (iconMode) {
            const QString text = ToQ(MaskedItemName(name));
            QListWidgetItem *entry = new QListWidgetItem(icon, text);
            entry->setData(kItemRole, (uint)i);
            entry->setSizeHint(QSize(128, 128));
            entry->setToolTip(text);
            iconEntries[i] = entry;
        }
    }
    // Entries are added in SortedOrder. Each selected row number is taken from count() just before
    // its entry is added, so `rows` comes out ascending as RowRuns needs.
    if (iconMode) {
        // The same order as the table: folders first, then by the sort column.
        std::vector<UInt32> order;
        SortedOrder(order);
        std::vector<int> rows;
        for (const UInt32 i : order) {
            if (!toSelect.empty() && toSelect[i]) rows.push_back(icons->count());
            icons->addItem(iconEntries[i]);
        }
        if (!rows.empty()) {
            icons->selectionModel()->select(RowRuns(icons->model(), rows, 0), QItemSelectionModel::Select);
            QListWidgetItem *first = icons->item(rows[0]);
            icons->setCurrentItem(first, QItemSelectionModel::NoUpdate);
            icons->scrollToItem(first);
        }
    }

    SetSortRawStatus();
    if (!iconMode) {
        bool found = false;
        FOR_VECTOR(j, visibleColumns)
        if (visibleColumns[j].ID == sortPropId) found = true;
        // If the saved sort property has no visible column, sorting falls back to the first
        // visible column.
        if (!found && !visibleColumns.IsEmpty()) {
            sortPropId = visibleColumns[0].ID;
            SetSortRawStatus();
        }
        FillTable(toSelect);
        // Names and times get the room their first screen needs (never less than the layout's).
        for (int c = 0; c + 1 < (int)visibleColumns.Size(); c++) {
            const CListColumn &col = visibleColumns[(unsigned)c];
            if (col.ID != kpidName && col.Type != VT_FILETIME) continue;
            const int wanted = std::min(table->content_width(c) + 8, 420);
            if (wanted > table->columnWidth(c)) table->setColumnWidth(c, wanted);
        }
    }
    view->blockSignals(blocked);
    view->setUpdatesEnabled(true);
}

// In the table, rowItems answers for any row it covers; past that, the first cell's role-256 data
// is used. In icon mode the entry's role data is always used. A negative row, or a row with no
// such data, gives -1.
int CPanel::GetRealItemIndex(int row) const {
    if (!mainWin || row < 0) return -1;
    QVariant v;
    if (mainWin->is_icon_mode()) {
        QListWidgetItem *entry = mainWin->get_icon_view()->item(row);
        if (entry) v = entry->data(kItemRole);
    } else {
        if (row < mainWin->get_list_view()->rowCount() && (size_t)row < rowItems.size())
            return (int)rowItems[(size_t)row];
        QTableWidgetItem *cell = mainWin->get_list_view()->item(row, 0);
        if (cell) v = cell->data(kItemRole);
    }
    // A row without an item index is no item (never item 0).
    if (!v.isValid()) return -1;
    return (int)v.toUInt();
}

// Returns a row, not an item index; callers map it through GetRealItemIndex.
int CPanel::GetCurrentIndex() const {
    if (!mainWin) return -1;
    if (mainWin->is_icon_mode()) return mainWin->get_icon_view()->currentRow();
    return mainWin->get_list_view()->currentRow();
}

// Only ranges starting at column 0 are read, which is where whole-row selections such as RowRuns'
// begin. `seen` stops a row covered by several ranges from being added twice. Indices come out in
// range order, not sorted.
void CPanel::GetSelectedItemsIndices(CRecordVector<UInt32> &indices) const {
    indices.Clear();
    if (!mainWin) return;
    QAbstractItemView *view = mainWin->is_icon_mode() ? static_cast<QAbstractItemView *>(mainWin->get_icon_view())
                                                      : static_cast<QAbstractItemView *>(mainWin->get_list_view());
    // Range by range: listing every selected cell would cost the whole selection times the columns.
    const QItemSelection selection = view->selectionModel()->selection();
    std::vector<bool> seen;
    for (const QItemSelectionRange &range : selection) {
        if (!range.isValid() || range.left() > 0) continue;
        if (seen.size() <= (size_t)range.bottom()) seen.resize((size_t)range.bottom() + 1, false);
        for (int row = range.top(); row <= range.bottom(); row++) {
            if (seen[(size_t)row]) continue;
            seen[(size_t)row] = true;
            const int item = GetRealItemIndex(row);
            if (item >= 0) indices.Add((UInt32)item);
        }
    }
}

void CPanel::GetOperatedItemIndices(CRecordVector<UInt32> &indices) const {
    GetSelectedItemsIndices(indices);
}

// Counts from the folder itself, not from listedItemCount.
void CPanel::GetAllItemIndices(CRecordVector<UInt32> &indices) const {
    indices.Clear();
    UInt32 num = 0;
    if (currentFolder) currentFolder->GetNumberOfItems(&num);
    for (UInt32 i = 0; i < num; i++)
        indices.Add(i);
}

// With nothing selected, the operation applies to every item.
void CPanel::GetOperatedIndicesSmart(CRecordVector<UInt32> &indices) const {
    GetOperatedItemIndices(indices);
    if (indices.IsEmpty()) GetAllItemIndices(indices);
}

// Sorted so FillList can match names by binary search.
void CPanel::GetSelectedNames(UStringVector &names) {
    names.Clear();
    CRecordVector<UInt32> indices;
    GetSelectedItemsIndices(indices);
    FOR_VECTOR(i, indices)
    names.Add(GetItemRelPath((int)indices[i]));
    names.Sort();
}

// -1 stands for the parent entry "..". A failed or non-string name throws panel_error.
UString CPanel::GetItemName(int index) const {
    if (index == -1) return UString(L"..");
    NCOM::CPropVariant prop;
    if (currentFolder->GetProperty((UInt32)index, kpidName, &prop) != S_OK) throw panel_error::item_prop_failed;
    if (prop.vt != VT_BSTR) throw panel_error::item_prop_type;
    return UString(prop.bstrVal);
}

// Prefers the output name. An empty one falls back to the regular name, and any other type throws.
UString CPanel::GetItemName_for_Copy(int index) const {
    if (index == -1) return UString(L"..");
    NCOM::CPropVariant prop;
    if (currentFolder->GetProperty((UInt32)index, kpidOutName, &prop) != S_OK) throw panel_error::item_prop_failed;
    if (prop.vt == VT_BSTR) return UString(prop.bstrVal);
    if (prop.vt != VT_EMPTY) throw panel_error::item_prop_type;
    return GetItemName(index);
}

// A missing or non-string prefix is empty; only a failed query throws.
UString CPanel::GetItemPrefix(int index) const {
    if (index == -1) return UString();
    NCOM::CPropVariant prop;
    if (currentFolder->GetProperty((UInt32)index, kpidPrefix, &prop) != S_OK) throw panel_error::item_prop_failed;
    if (prop.vt == VT_BSTR) return UString(prop.bstrVal);
    return UString();
}

UString CPanel::GetItemRelPath(int index) const {
    return GetItemPrefix(index) + GetItemName(index);
}

// Full path = folder's file-system path + prefix + name.
UString CPanel::GetItemFullPath(int index) const {
    return GetFsPath() + GetItemRelPath(index);
}

// An empty value reads as false, any other non-boolean type throws, and a failed query throws too.
bool CPanel::GetItem_BoolProp(int index, PROPID propID) const {
    NCOM::CPropVariant prop;
    if (currentFolder->GetProperty((UInt32)index, propID, &prop) != S_OK) throw panel_error::item_prop_failed;
    if (prop.vt == VT_BOOL) return prop.boolVal != VARIANT_FALSE;
    if (prop.vt == VT_EMPTY) return false;
    throw panel_error::item_prop_type;
}

// The parent entry -1 counts as a folder but never as deleted or as an alternate stream.
bool CPanel::IsItem_Folder(int index) const {
    return index == -1 || GetItem_BoolProp(index, kpidIsDir);
}
bool CPanel::IsItem_Deleted(int index) const {
    return index != -1 && GetItem_BoolProp(index, kpidIsDeleted);
}
bool CPanel::IsItem_AltStream(int index) const {
    return index != -1 && GetItem_BoolProp(index, kpidIsAltStream);
}

// The fast interface is asked first. The property path accepts only unsigned integer types, and
// any other type throws bad_prop_type.
UInt64 CPanel::GetItemSize(int index) const {
    if (index == -1) return 0;
    if (folderGetItemName) return folderGetItemName->GetItemSize((UInt32)index);
    NCOM::CPropVariant prop;
    if (currentFolder->GetProperty((UInt32)index, kpidSize, &prop) != S_OK) throw panel_error::item_prop_failed;
    switch (prop.vt) {
    case VT_EMPTY:
        return 0;
    case VT_UI1:
        return prop.bVal;
    case VT_UI2:
        return prop.uiVal;
    case VT_UI4:
        return prop.ulVal;
    case VT_UI8:
        return prop.uhVal.QuadPart;
    default:
        throw panel_error::bad_prop_type;
    }
}

// The focused folder is opened in place, and any other item is opened with internal handling
// requested.
void CPanel::OpenFocusedItemAsInternal(const wchar_t *type) {
    const int index = GetRealItemIndex(GetCurrentIndex());
    if (index < 0) return;
    if (IsItem_Folder(index))
        OpenFolder(index);
    else
        OpenItem(index, true, false, type);
}

void CPanel::OpenSelectedItems(bool tryInternal) {
    CRecordVector<UInt32> indices;
    GetOperatedItemIndices(indices);
    // More than 20 items are refused with a message, and nothing is opened.
    if (indices.Size() > 20) {
        MessageBoxErrorLang(L"项目太多");
        return;
    }
    FOR_VECTOR(i, indices) {
        const int index = (int)indices[i];
        if (IsItem_Folder(index)) {
            // Opening a folder in place replaces the listing, so the loop stops and the remaining
            // selected items are not opened.
            if (tryInternal) {
                OpenFolder(index);
                return;
            }
            OpenFolderExternal(index);
            continue;
        }
        // Internal handling is tried only when exactly one item is selected.
        OpenItem(index, tryInternal && indices.Size() == 1, true, nullptr);
    }
}

// Takes the raw flag of the first column whose id matches the sort property. If no column matches,
// the flag stays false.
void CPanel::SetSortRawStatus() {
    sortIsRawProp = false;
    FOR_VECTOR(i, columns)
    if (columns[i].ID == sortPropId) {
        sortIsRawProp = columns[i].IsRawProp;
        return;
    }
}
