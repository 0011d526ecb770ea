/*
 * Keeps the program's settings in one SQLite database under the user's config folder, reached
 * through one shared instance whose methods use a single connection guarded by a static mutex. On
 * first use, ensure_init opens the file and, inside one transaction, checks every table in kTables
 * against its column list, dropping and recreating any that differ and seeding the new ones with
 * default rows. Most getters read the row with ID 0 or 1 chosen by a bool, while the row setters
 * write ID 1, each in its own immediate write transaction that is rolled back on failure. Path
 * lists are stored either as one escaped, comma-joined text field or as one row per entry in a
 * path table.
 */
#include "options.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

#include "ExtDatabase.h"
#include "ZipRegistry.h"
#include "common/StringConvert.h"

// Static, so this one lock serializes all use of the database connection across threads.
QMutex options::mutex_;

namespace {

// Describes one table: columns is a flat array of alternating name and type strings, count is that
// array's length (twice the number of columns), and defaultRows is a null-terminated list of
// inserts run only when the table is newly created.
struct CTableDef {
    const char *name;
    const char *const *columns;
    int count;
    const char *const *defaultRows;
};

// ID plus three flags; rows 0 and 1 are seeded with every flag set to 1.
const char *const kCommonColumns[] = {"ID",      "integer primary key", "ImprovingPlan", "boolean", "SendErrorLog",
                                      "boolean", "HistoryFolder",       "boolean"};
const char *const kCommonRows[] = {"insert into common values (0,1,1,1)", "insert into common values (1,1,1,1)",
                                   nullptr};

const char *const kAssociateColumns[] = {
    "ext", "varchar(20) primary key", "assoc", "integer", "DefaultAssoc", "integer", "application", "varchar(20)"};

// Nine columns, matching the nine values in each row of kExtractRows; column 1 holds the escaped
// path history that string2UStringVector splits.
const char *const kExtractColumns[] = {"ID",
                                       "integer primary key",
                                       "PathHistory",
                                       "varchar(32788)",
                                       "ExtractMode",
                                       "integer",
                                       "OverwriteMode",
                                       "integer",
                                       "SplitDest",
                                       "boolean",
                                       "ElimDup",
                                       "boolean",
                                       "ShowPassword",
                                       "boolean",
                                       "Security",
                                       "boolean",
                                       "OpenOutputDir",
                                       "boolean"};
const char *const kExtractRows[] = {"insert into extract values (0,\"\",1,0,0,0,0,0,0)",
                                    "insert into extract values (1,\"\",1,0,0,0,0,0,0)", nullptr};

const char *const kCompressColumns[] = {"ID",
                                        "integer primary key",
                                        "ArcHistory",
                                        "varchar(32788)",
                                        "Security",
                                        "integer",
                                        "AltStreams",
                                        "integer",
                                        "HardLinks",
                                        "boolean",
                                        "SymLinks",
                                        "boolean",
                                        "ShowPassword",
                                        "boolean",
                                        "EncryptHeaders",
                                        "boolean",
                                        "Level",
                                        "integer",
                                        "Archiver",
                                        "varchar(20)",
                                        "Config",
                                        "integer"};
// Values follow kCompressColumns in order: ID, empty history, six zero flags (Security through
// EncryptHeaders), Level 5, Archiver "7z", Config 0.
const char *const kCompressRows[] = {"insert into compress values (0,\"\",0,0,0,0,0,0,5,\"7z\",0)",
                                     "insert into compress values (1,\"\",0,0,0,0,0,0,5,\"7z\",0)", nullptr};

// No ID column: set_compress_option finds rows by FormatID, and since FormatID is not a key, one
// row per format depends on it updating before it inserts.
const char *const kCompressOptionColumns[] = {
    "FormatID",         "varchar(20)", "Options",   "varchar(20)", "Method",     "varchar(20)",
    "EncryptionMethod", "varchar(20)", "Level",     "integer",     "Dictionary", "integer",
    "OrderKey",         "integer",     "BlockSize", "integer",     "NumThreads", "integer"};

const char *const kWorkDirColumns[] = {"ID",      "integer primary key", "WorkDirPath", "varchar(4096)", "WorkDirType",
                                       "integer", "TempRemovableOnly",   "integer"};
// Values are ID, empty path, WorkDirType 0 and TempRemovableOnly 1.
const char *const kWorkDirRows[] = {"insert into workdir values (0,\"\",0,1)",
                                    "insert into workdir values (1,\"\",0,1)", nullptr};

// One-column layout shared by the three path tables; rewrite_list checks a table against it with
// count 2.
const char *const kPathColumns[] = {"Path", "varchar(4096)"};

// Just the terminator, so the seeding loop in init_table runs zero times and these tables start
// empty.
const char *const kNoRows[] = {nullptr};

// The count is the number of strings in the column array, not of columns; sql_create_table and
// check_table step through it two at a time.
#define TABLE_DEF(name, cols, rows)                                                                                    \
    { name, cols, (int)(sizeof(cols) / sizeof(cols[0])), rows }

// Every entry is checked or created, in this order, inside the single transaction of init_table.
const CTableDef kTables[] = {
    TABLE_DEF("common", kCommonColumns, kCommonRows),
    TABLE_DEF("associate", kAssociateColumns, kNoRows),
    TABLE_DEF("extract", kExtractColumns, kExtractRows),
    TABLE_DEF("compress", kCompressColumns, kCompressRows),
    TABLE_DEF("compressoption", kCompressOptionColumns, kNoRows),
    TABLE_DEF("workdir", kWorkDirColumns, kWorkDirRows),
    TABLE_DEF("folderhistory", kPathColumns, kNoRows),
    TABLE_DEF("fastfolder", kPathColumns, kNoRows),
    // With the others: the first copy reads its history before anything has written it.
    TABLE_DEF("copyhistory", kPathColumns, kNoRows),
};

// IMMEDIATE takes SQLite's write lock at the start, so a second process waits or fails at the
// begin instead of part way through its changes.
const char *const kBegin = "BEGIN IMMEDIATE TRANSACTION";
const char *const kCommit = "commit transaction";

void LogException(const CppSQLite3Exception &e) {
    qDebug() << e.errorMessage() << "\n";
}

AString ToText(const UString &s) {
    return UnicodeStringToMultiByte(s);
}

// A null pointer becomes an empty string, so callers never test field values for null.
UString FromText(const char *s) {
    return MultiByteToUnicodeString(AString(s ? s : ""));
}

// Puts 1 or 0 in place of %1; for example "select * from workdir where ID = %1" with row true
// becomes "... where ID = 1".
QByteArray RowQuery(const char *format, bool row) {
    return QString(format).arg(row ? 1 : 0).toUtf8();
}

} // namespace

// With initialised false the first access through ensure_init opens the file and checks the
// tables.
options::options() : initialised(false) {}

// Exceptions are swallowed because one escaping a destructor would end the program.
options::~options() {
    try {
        database.close();
    } catch (const CppSQLite3Exception &) {
    }
}

// Function-local static: built on first call, with thread-safe initialisation in C++11, and
// destroyed at program exit.
options &options::instance() {
    static options store;
    return store;
}

QString options::database_path() {
    return QDir::homePath() + "/.config/tarnova.db";
}

// Locked so the timeout does not change under a query running on another thread.
void options::set_busy_timeout(int milliseconds) {
    QMutexLocker lock(&mutex_);
    database.setBusyTimeout(milliseconds);
}

// Clearing initialised makes the next access reopen the file and check the tables again.
void options::close() {
    QMutexLocker lock(&mutex_);
    try {
        database.close();
    } catch (const CppSQLite3Exception &e) {
        LogException(e);
    }
    initialised = false;
}

// Joins the name and type pairs, then overwrites the trailing comma with ')': kPathColumns with
// count 2 gives "create table fastfolder(Path varchar(4096),", which becomes "create table
// fastfolder(Path varchar(4096))".
QString options::sql_create_table(const QString &name, const char *const *columns, int count) {
    QString sql = QString("create table %1(").arg(name);
    for (int i = 0; i + 1 < count; i += 2)
        sql += QString("%1 %2,").arg(columns[i], columns[i + 1]);
    sql[sql.size() - 1] = ')';
    return sql;
}

bool options::check_table(const QString &name, const char *const *columns, int count) {
    try {
        CppSQLite3Query q = database.execQuery(QString("pragma table_info(%1)").arg(name).toUtf8());
        for (int i = 0; i + 1 < count; i += 2) {
            if (q.eof()) {
                qDebug("table: %s add new field", name.toUtf8().constData());
                return false;
            }
            // SQLite itself ignores letter case in names and types, so a table written as
            // "INTEGER" is the same table and keeps the user's values.
            const QString colName = QString::fromUtf8(q.getStringField(1));
            const QString colType = QString::fromUtf8(q.getStringField(2));
            if (colName.compare(columns[i], Qt::CaseInsensitive) != 0) return false;
            const QString expected = columns[i + 1];
            if (colType.compare(expected, Qt::CaseInsensitive) != 0 &&
                QString("%1 primary key").arg(colType).compare(expected, Qt::CaseInsensitive) != 0 &&
                QString("%1 primary key autoincrement").arg(colType).compare(expected, Qt::CaseInsensitive) != 0)
                return false;
            q.nextRow();
        }
        // A row left over means the table has more columns than expected, which also counts as a
        // mismatch.
        return q.eof();
    } catch (const CppSQLite3Exception &e) {
        qDebug("check_table: %s", e.errorMessage());
        return false;
    }
}

// Rolls back only while a transaction is open (autocommit off after a begin with no commit).
// Errors are logged, not thrown, because this runs inside catch handlers.
void options::rollback() {
    try {
        if (database.isOpen() && !database.IsAutoCommitOn()) database.execDML("rollback transaction");
    } catch (const CppSQLite3Exception &e) {
        LogException(e);
    }
}

// Each failed try closes the connection; only the SQLITE_NOTADB case on a new file retries, for
// attempts 0 to 3, so at most four tries in all.
bool options::init_table() {
    for (int attempt = 0;; attempt++) {
        bool newFile = false;
        try {
            if (!database.isOpen()) {
                // Without the folder the file cannot be created, and nothing would ever be kept.
                const QString path = database_path();
                QDir().mkpath(QFileInfo(path).absolutePath());
                // Measured before open, because opening creates the file; a file that does not
                // exist yet reports size 0.
                newFile = QFileInfo(path).size() == 0;
                database.open(path.toUtf8().constData());
            }
            // One transaction for all tables: two processes starting together neither create a
            // table twice nor see one half made.
            database.execDML(kBegin);
            for (const CTableDef &t : kTables) {
                // A table whose layout differs is dropped, losing its stored values, and recreated
                // below with its default rows.
                if (database.tableExists(t.name)) {
                    if (check_table(t.name, t.columns, t.count)) continue;
                    database.execDML(QString("drop table %1").arg(t.name).toUtf8());
                }
                database.execDML(sql_create_table(t.name, t.columns, t.count).toUtf8());
                // Seeds only tables created in this pass; a table that passed check_table keeps
                // its rows untouched.
                for (const char *const *row = t.defaultRows; *row; row++)
                    database.execDML(*row);
            }
            database.execDML(kCommit);
            initialised = true;
            return true;
        } catch (const CppSQLite3Exception &e) {
            // Closing after the rollback makes the next try, or the next ensure_init call, start
            // again from a fresh open.
            rollback();
            try {
                database.close();
            } catch (const CppSQLite3Exception &) {
            }
            initialised = false;
            // The cipher takes its salt from the file when the key is set. When the file was
            // still empty then and another process created it meanwhile, the salt is not the
            // file's: open it again.
            if (e.errorCode() == SQLITE_NOTADB && newFile && attempt < 3) continue;
            LogException(e);
            return false;
        }
    }
}

// After one success this returns at once; until then every call tries the full open and table
// check again.
bool options::ensure_init() {
    return initialised || init_table();
}

// ---------------------------------------------------------------- lists

AString options::UStringVector2string(const CObjectVector<UString> &list) {
    // Joins entries with commas and puts a backslash before each comma or backslash inside an
    // entry: {"a,b", "c"} becomes "a\,b,c".
    UString text;
    FOR_VECTOR(i, list) {
        if (!text.IsEmpty()) text += L',';
        const UString &s = list[i];
        for (unsigned k = 0; k < s.Len(); k++) {
            if (s[k] == L',' || s[k] == L'\\') text += L'\\';
            text += s[k];
        }
    }
    return ToText(text);
}

// Inverse of UStringVector2string: "a\,b,c" gives {"a,b", "c"}. Empty entries between commas are
// kept, but a trailing empty one is dropped: "a,,b" gives {"a", "", "b"} and "a," gives {"a"}.
void options::string2UStringVector(const AString &text, CObjectVector<UString> &list) {
    list.Clear();
    if (text.IsEmpty()) return;
    const UString u = MultiByteToUnicodeString(text);
    UString piece;
    for (unsigned i = 0; i < u.Len(); i++) {
        const wchar_t c = u[i];
        if (c == L'\\' && i + 1 < u.Len() && (u[i + 1] == L',' || u[i + 1] == L'\\')) {
            piece += u[++i];
        } else if (c == L',') {
            list.Add(piece);
            piece.Empty();
        } else {
            // A lone backslash is kept: files written before escaping hold them as they are.
            piece += c;
        }
    }
    if (!piece.IsEmpty()) list.Add(piece);
}

// Reads the first column of each row. A query error is logged and still returns true with the rows
// read so far; false means only that the database could not be opened.
bool options::get_list(const char *table, CObjectVector<UString> &list) {
    QMutexLocker lock(&mutex_);
    if (!ensure_init()) return false;
    list.Clear();
    try {
        CppSQLite3Query q = database.execQuery(QString("select * from %1").arg(table).toUtf8());
        for (; !q.eof(); q.nextRow())
            list.Add(FromText(q.getStringField(0)));
    } catch (const CppSQLite3Exception &e) {
        LogException(e);
    }
    return true;
}

// Runs with mutex_ held by set_list and throws on any SQLite error, leaving the rollback to
// set_list.
bool options::rewrite_list(const char *table, const CObjectVector<UString> &list) {
    // Everything in one transaction: a failure or another process never sees the list half
    // written or the table missing.
    database.execDML(kBegin);
    // Same two-string layout as kPathColumns; a table with any other columns is dropped before
    // being recreated.
    if (database.tableExists(table) && !check_table(table, kPathColumns, 2))
        database.execDML(QString("drop table %1").arg(table).toUtf8());
    database.execDML(QString("create table if not exists %1(Path varchar(4096))").arg(table).toUtf8());
    database.execDML(QString("delete from %1").arg(table).toUtf8());
    // One prepared insert is rebound and run once per entry, so the rows are stored in the list's
    // order.
    CppSQLite3Statement stmt =
        database.compileStatement(QString("insert into %1 (Path) values (?);").arg(table).toUtf8());
    FOR_VECTOR(i, list) {
        stmt.bind(1, ToText(list[i]).Ptr());
        stmt.execDML();
    }
    stmt.finalize();
    database.execDML(kCommit);
    return true;
}

bool options::set_list(const char *table, const CObjectVector<UString> &list) {
    QMutexLocker lock(&mutex_);
    if (!ensure_init()) return false;
    try {
        return rewrite_list(table, list);
    } catch (const CppSQLite3Exception &e) {
        LogException(e);
        rollback();
        return false;
    }
}

bool options::get_folder_history(CObjectVector<UString> &list) {
    return get_list("folderhistory", list);
}
bool options::get_fast_folder(CObjectVector<UString> &list) {
    return get_list("fastfolder", list);
}
bool options::get_copy_history(CObjectVector<UString> &list) {
    return get_list("copyhistory", list);
}
bool options::set_folder_history(const CObjectVector<UString> &list) {
    return set_list("folderhistory", list);
}
bool options::set_fast_folder(const CObjectVector<UString> &list) {
    return set_list("fastfolder", list);
}
bool options::set_copy_history(const CObjectVector<UString> &list) {
    return set_list("copyhistory", list);
}

// ---------------------------------------------------------------- getters

bool options::get_flag(const char *sql, bool &out, bool row) {
    QMutexLocker lock(&mutex_);
    if (!ensure_init()) return false;
    try {
        CppSQLite3Query q = database.execQuery(RowQuery(sql, row));
        out = !q.eof() && q.getIntField(0) != 0;
    } catch (const CppSQLite3Exception &e) {
        LogException(e);
    }
    return true;
}

bool options::get_history_folder(bool &out, bool row) {
    return get_flag("select HistoryFolder from common where ID = %1", out, row);
}

bool options::get_improving_plan(bool &out, bool row) {
    return get_flag("select ImprovingPlan from common where ID = %1", out, row);
}

bool options::get_show_password(bool &out, bool row) {
    return get_flag("select ShowPassword from extract where ID = %1", out, row);
}

// Field indexes follow kExtractColumns, index 0 being ID. ID is the primary key, so the loop runs
// at most once; with no matching row info is left as it was.
bool options::get_extract_info(NExtract::CInfo &info, bool row) {
    QMutexLocker lock(&mutex_);
    if (!ensure_init()) return false;
    try {
        CppSQLite3Query q = database.execQuery(RowQuery("select * from extract where ID = %1", row));
        for (; !q.eof(); q.nextRow()) {
            string2UStringVector(AString(q.getStringField(1)), info.PathHistory);
            info.ExtractMode = q.getIntField(2);
            info.OverwriteMode = q.getIntField(3);
            info.SplitDest.Val = q.getIntField(4) != 0;
            info.ElimDup.Val = q.getIntField(5) != 0;
            info.ShowPassword.Val = q.getIntField(6) != 0;
            info.Security.Val = q.getIntField(7) != 0;
            info.OpenOutputDir = q.getIntField(8) != 0;
        }
    } catch (const CppSQLite3Exception &e) {
        LogException(e);
    }
    return true;
}

bool options::get_compress_info(NCompression::CInfo &info, bool row) {
    QMutexLocker lock(&mutex_);
    if (!ensure_init()) return false;
    try {
        CppSQLite3Query q = database.execQuery(RowQuery("select * from compress where ID = %1", row));
        for (; !q.eof(); q.nextRow()) {
            string2UStringVector(AString(q.getStringField(1)), info.ArcHistory);
            info.Security.Val = q.getIntField(2) != 0;
            info.AltStreams.Val = q.getIntField(3) != 0;
            info.HardLinks.Val = q.getIntField(4) != 0;
            info.SymLinks.Val = q.getIntField(5) != 0;
            info.ShowPassword = q.getIntField(6) != 0;
            info.EncryptHeaders = q.getIntField(7) != 0;
            info.Level = q.getIntField(8);
            info.Archiver = FromText(q.getStringField(9));
            info.Config = q.getIntField(10);
        }
    } catch (const CppSQLite3Exception &e) {
        LogException(e);
    }
    // Called with mutex_ still held by the lock above; its result is not checked, so this returns
    // true even if reading the formats fails.
    get_compress_option(info.Formats, row);
    return true;
}

// Reads every stored format whatever the row argument; rows map to formats by FormatID, not by ID.
bool options::get_compress_option(CObjectVector<NCompression::CFormatOptions> &list, bool /* row */) {
    if (!ensure_init()) return false;
    list.Clear();
    try {
        CppSQLite3Query q = database.execQuery("select * from compressoption");
        for (; !q.eof(); q.nextRow()) {
            NCompression::CFormatOptions &fo = list.AddNew();
            fo.FormatID = FromText(q.getStringField(0));
            fo.Options = FromText(q.getStringField(1));
            fo.Method = FromText(q.getStringField(2));
            fo.EncryptionMethod = FromText(q.getStringField(3));
            fo.Level = (UInt32)q.getIntField(4);
            fo.Dictionary = (UInt32)q.getIntField(5);
            fo.OrderKey = (UInt32)q.getIntField(6);
            fo.BlockSize = (UInt32)q.getIntField(7);
            fo.NumThreads = (UInt32)q.getIntField(8);
        }
    } catch (const CppSQLite3Exception &e) {
        LogException(e);
    }
    return true;
}

bool options::get_workdir_info(NWorkDir::CInfo &info, bool row) {
    QMutexLocker lock(&mutex_);
    if (!ensure_init()) return false;
    try {
        CppSQLite3Query q = database.execQuery(RowQuery("select * from workdir where ID = %1", row));
        for (; !q.eof(); q.nextRow()) {
            info.WorkDirPath = FromText(q.getStringField(1));
            info.WorkDirType = q.getIntField(2);
            info.TempRemovableOnly = q.getIntField(3) != 0;
        }
    } catch (const CppSQLite3Exception &e) {
        LogException(e);
    }
    return true;
}

// Keys are the extension exactly as stored, so lookups are case-sensitive; rows with an empty
// extension are skipped.
bool options::get_file_associate(std::map<std::wstring, CExtPlugins> &map) {
    QMutexLocker lock(&mutex_);
    if (!ensure_init()) return false;
    map.clear();
    try {
        CppSQLite3Query q = database.execQuery("select * from associate");
        for (; !q.eof(); q.nextRow()) {
            const UString ext = FromText(q.getStringField(0));
            if (ext.IsEmpty()) continue;
            CExtPlugins &e = map[std::wstring(ext.Ptr())];
            e.ext = ext;
            e.assoc = q.getIntField(1) != 0;
            e.DefaultAssoc = q.getIntField(2) != 0;
            e.application = FromText(q.getStringField(3));
            // Plugins are not stored and changed is reset, so a later Save applies only edits made
            // after this read.
            e.plugins.Clear();
            e.changed = false;
        }
    } catch (const CppSQLite3Exception &e) {
        LogException(e);
    }
    return true;
}

// ---------------------------------------------------------------- setters

namespace {

// One update of row 1 in its own write transaction; a failure rolls it back so that neither
// this connection nor other processes are left waiting on an open transaction.
template <typename Bind> void RunUpdate(CppSQLite3DB &db, const char *sql, Bind bind) {
    // Throws on any error; every caller runs it between SETTER_TRY and SETTER_CATCH, which roll
    // back the open transaction.
    db.execDML(kBegin);
    CppSQLite3Statement stmt = db.compileStatement(sql);
    bind(stmt);
    stmt.execDML();
    stmt.finalize();
    db.execDML(kCommit);
}

} // namespace

// SETTER_TRY opens a try block; SETTER_CATCH closes it, logs the error, rolls back and returns
// false from the enclosing function, so the pair fits only functions returning bool.
#define SETTER_TRY try {
#define SETTER_CATCH                                                                                                   \
    }                                                                                                                  \
    catch (const CppSQLite3Exception &e) {                                                                             \
        LogException(e);                                                                                               \
        rollback();                                                                                                    \
        return false;                                                                                                  \
    }

// None of these setters writes row 0, so reading with row false yields what init_table seeded.
bool options::set_history_folder(bool on) {
    QMutexLocker lock(&mutex_);
    if (!ensure_init()) return false;
    SETTER_TRY
    RunUpdate(database, "update common set             HistoryFolder=?             where ID=1",
              [&](CppSQLite3Statement &s) { s.bind(1, (int)on); });
    SETTER_CATCH
    return true;
}

bool options::set_improving_plan(bool on) {
    QMutexLocker lock(&mutex_);
    if (!ensure_init()) return false;
    SETTER_TRY
    RunUpdate(database, "update common set             ImprovingPlan=?             where ID=1",
              [&](CppSQLite3Statement &s) { s.bind(1, (int)on); });
    SETTER_CATCH
    return true;
}

bool options::set_show_password(bool on) {
    QMutexLocker lock(&mutex_);
    if (!ensure_init()) return false;
    SETTER_TRY
    RunUpdate(database, "update extract set             ShowPassword=?             where ID=1",
              [&](CppSQLite3Statement &s) { s.bind(1, (int)on); });
    SETTER_CATCH
    return true;
}

// Binding indexes follow the placeholder order in the statement; the path history is stored
// escaped through UStringVector2string.
bool options::set_extract_info(const NExtract::CInfo &info) {
    QMutexLocker lock(&mutex_);
    if (!ensure_init()) return false;
    SETTER_TRY
    RunUpdate(database,
              "update extract set             PathHistory=?,             ExtractMode=?,             "
              "OverwriteMode=?,             SplitDest=?,             ElimDup=?,             ShowPassword=?,   "
              "          Security=?,             OpenOutputDir=?             where ID=1",
              [&](CppSQLite3Statement &s) {
                  s.bind(1, UStringVector2string(info.PathHistory).Ptr());
                  s.bind(2, info.ExtractMode);
                  s.bind(3, info.OverwriteMode);
                  s.bind(4, (int)info.SplitDest.Val);
                  s.bind(5, (int)info.ElimDup.Val);
                  s.bind(6, (int)info.ShowPassword.Val);
                  s.bind(7, (int)info.Security.Val);
                  s.bind(8, (int)info.OpenOutputDir);
              });
    SETTER_CATCH
    return true;
}

// Row 1 is committed before the format options are written, so a failure in set_compress_option
// returns false while the row 1 changes stay saved.
bool options::set_compress_info(const NCompression::CInfo &info) {
    QMutexLocker lock(&mutex_);
    if (!ensure_init()) return false;
    SETTER_TRY
    RunUpdate(database,
              "update compress set             ArcHistory=?,             Security=?,             "
              "AltStreams=?,             HardLinks=?,             SymLinks=?,             ShowPassword=?,    "
              "         EncryptHeaders=?,             Level=?,             Archiver=?,             Config=?  "
              "           where ID=1",
              [&](CppSQLite3Statement &s) {
                  s.bind(1, UStringVector2string(info.ArcHistory).Ptr());
                  s.bind(2, (int)info.Security.Val);
                  s.bind(3, (int)info.AltStreams.Val);
                  s.bind(4, (int)info.HardLinks.Val);
                  s.bind(5, (int)info.SymLinks.Val);
                  s.bind(6, (int)info.ShowPassword);
                  s.bind(7, (int)info.EncryptHeaders);
                  s.bind(8, info.Level);
                  s.bind(9, ToText(info.Archiver).Ptr());
                  s.bind(10, info.Config);
              });
    SETTER_CATCH
    return set_compress_option(info.Formats);
}

// Each format gets its own transaction: an error commits nothing for that format, keeps the
// earlier formats saved, and SETTER_CATCH returns false at once, skipping the rest.
bool options::set_compress_option(const CObjectVector<NCompression::CFormatOptions> &list) {
    if (!ensure_init()) return false;
    FOR_VECTOR(i, list) {
        const NCompression::CFormatOptions &fo = list[i];
        SETTER_TRY
        database.execDML(kBegin);
        CppSQLite3Statement update = database.compileStatement(
            "update compressoption set                 Options=?,                 Method=?,                 "
            "EncryptionMethod=?,                 Level=?,                 Dictionary=?,                 "
            "OrderKey=?,                 BlockSize=?,                 NumThreads=?                 where FormatID=?");
        update.bind(1, ToText(fo.Options).Ptr());
        update.bind(2, ToText(fo.Method).Ptr());
        update.bind(3, ToText(fo.EncryptionMethod).Ptr());
        update.bind(4, (int)fo.Level);
        update.bind(5, (int)fo.Dictionary);
        update.bind(6, (int)fo.OrderKey);
        update.bind(7, (int)fo.BlockSize);
        update.bind(8, (int)fo.NumThreads);
        update.bind(9, ToText(fo.FormatID).Ptr());
        // execDML returns the number of rows changed; 0 means no row has this FormatID yet.
        const int changed = update.execDML();
        update.finalize();
        // A format seen for the first time has no row yet: without one its options were never kept.
        if (changed == 0) {
            CppSQLite3Statement insert = database.compileStatement(
                "insert into compressoption (FormatID,Options,Method,EncryptionMethod,Level,Dictionary,OrderKey,"
                "BlockSize,NumThreads) values (?,?,?,?,?,?,?,?,?)");
            insert.bind(1, ToText(fo.FormatID).Ptr());
            insert.bind(2, ToText(fo.Options).Ptr());
            insert.bind(3, ToText(fo.Method).Ptr());
            insert.bind(4, ToText(fo.EncryptionMethod).Ptr());
            insert.bind(5, (int)fo.Level);
            insert.bind(6, (int)fo.Dictionary);
            insert.bind(7, (int)fo.OrderKey);
            insert.bind(8, (int)fo.BlockSize);
            insert.bind(9, (int)fo.NumThreads);
            insert.execDML();
            insert.finalize();
        }
        database.execDML(kCommit);
        SETTER_CATCH
    }
    return true;
}

bool options::set_workdir_info(const NWorkDir::CInfo &info) {
    QMutexLocker lock(&mutex_);
    if (!ensure_init()) return false;
    SETTER_TRY
    RunUpdate(database,
              "update workdir set                                                         WorkDirPath=?,        "
              "                                                 WorkDirType=?,                                  "
              "                       TempRemovableOnly=?                     where ID=1",
              [&](CppSQLite3Statement &s) {
                  s.bind(1, ToText(info.WorkDirPath).Ptr());
                  s.bind(2, info.WorkDirType);
                  s.bind(3, (int)info.TempRemovableOnly);
              });
    SETTER_CATCH
    return true;
}

// All entries are written in one transaction, so another process sees either the old set or the
// new one.
bool options::set_file_associate(const std::map<std::wstring, CExtPlugins> &map) {
    QMutexLocker lock(&mutex_);
    if (!ensure_init()) return false;
    SETTER_TRY
    database.execDML(kBegin);
    CppSQLite3Statement stmt =
        database.compileStatement("replace into associate (ext,assoc,DefaultAssoc,application) values(?,?,?,?)");
    for (const auto &kv : map) {
        const CExtPlugins &e = kv.second;
        stmt.bind(1, ToText(e.ext).Ptr());
        stmt.bind(2, (int)e.assoc);
        stmt.bind(3, (int)e.DefaultAssoc);
        stmt.bind(4, ToText(e.application).Ptr());
        stmt.execDML();
    }
    stmt.finalize();
    database.execDML(kCommit);
    SETTER_CATCH
    return true;
}
