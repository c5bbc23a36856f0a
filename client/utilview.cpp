/*
 * Helpers for the client's Qt widgets fill QTableWidget tables from QAny row lists or from a
 * query-result object. They recolour, realign and rewrite table columns cell by cell, mirror QAny
 * values into QTreeWidget items and read a tree back, and turn epoch-second texts into local date
 * and time texts. Most column helpers go through eachCell, which visits only cells that hold an
 * item, so cells without one are skipped, not created. Window geometry goes through the INI
 * settings file, and the active translator sits in one file-level pointer that setLanguage
 * replaces.
 */
#include "client/utilview.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QFont>
#include <QImage>
#include <QSettings>
#include <QTableWidget>
#include <QTranslator>
#include <QTreeWidget>

#include "client/db.h"
#include "client/globals.h"

namespace {

// Takes column before row, the reverse of QTableWidget::item; every helper in this file takes its
// cell arguments in that order.
QTableWidgetItem* item(QTableWidget* table, int column, int row)
{
    return table->item(row, column);
}

// Widens to qint64 before converting, so every uint value, including those above 2^31, is read as
// a positive second count; the QDateTime is in local time.
QDateTime fromSeconds(uint seconds)
{
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(seconds));
}

// Text that does not parse as an integer gives 0, so a blank or garbled cell shows as the epoch; a
// parsed value is narrowed to uint by a cast.
uint secondsOf(const QString& text)
{
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    return ok ? static_cast<uint>(n) : 0u;
}

// Calls f(row, item) only for rows that hold an item in the column; empty cells are neither
// visited nor created.
template <class F>
void eachCell(QTableWidget* table, int column, F f)
{
    for (int r = 0; r < table->rowCount(); ++r) {
        if (QTableWidgetItem* it = item(table, column, r))
            f(r, it);
    }
}

// Rewrites each existing cell's text in place with f applied to its old text; styling on the item
// is kept.
template <class F>
void convertColumn(QTableWidget* table, int column, F f)
{
    eachCell(table, column, [&](int, QTableWidgetItem* it) { it->setText(f(it->text())); });
}

}  // namespace

// Setting both counts to 0 after clear() removes the grid as well as the items and header labels.
void clearTable(QTableWidget* table)
{
    table->clear();
    table->setColumnCount(0);
    table->setRowCount(0);
}

// Returns the available keys in the order of wanted, matched without regard to case but kept in
// available's spelling. A wanted name with no match is left out, and one that matches several
// available keys adds all of them. For example, wanted {"name","id"} against {"ID","NAME"} gives
// {"NAME","ID"}.
QStringList orderKeys(const QStringList& wanted, const QStringList& available)
{
    QStringList out;
    for (const QString& w : wanted) {
        const QString upper = w.toUpper();
        for (const QString& a : available) {
            if (a.toUpper() == upper)
                out << a;
        }
    }
    return out;
}

// Clears the table first. A non-list or empty input leaves no rows or columns. Matching uses only
// the first row's keys, and the other rows are read by those spellings. List elements that are not
// hashes still take up a row but leave it blank.
void fillTableFromQAny(const QAny& rows, QTableWidget* table, const QStringList& keys, const QStringList& headers)
{
    table->clear();
    table->setRowCount(0);
    table->setColumnCount(0);
    if (rows.type() != QAny::List || rows.count() == 0)
        return;
    const QList<QAny>& list = *rows.toList();
    table->setRowCount(list.count());
    table->setColumnCount(keys.count());
    table->setHorizontalHeaderLabels(headers);
    const QStringList columns = orderKeys(keys, list.first().keys());
    for (int i = 0; i < list.count(); ++i) {
        if (list[i].type() != QAny::Hash)
            continue;
        // Bounded by both lists, so no item is set beyond the column count taken from keys.
        for (int j = 0; j < columns.count() && j < keys.count(); ++j)
            table->setItem(i, j, new QTableWidgetItem(list[i].value(columns[j]).toString()));
    }
}

// Each row's values in its hash order; with headers, the first row's keys
// become the columns.
static void fillRowsInHashOrder(const QAny& rows, QTableWidget* table, bool headers)
{
    // Does not clear first: only the row count is reset, and without headers the column count
    // stays as the table had it. A non-list input leaves the table untouched.
    if (rows.type() != QAny::List)
        return;
    const QList<QAny>& list = *rows.toList();
    table->setRowCount(list.count());
    for (int i = 0; i < list.count(); ++i) {
        if (list[i].type() != QAny::Hash)
            continue;
        const QHash<QString, QAny>* hash = list[i].toHash();
        // The labels come from the first element only, and only when it is a hash; keys() and the
        // loop below walk the same hash in the same order, so that row's labels and values line
        // up.
        if (headers && i == 0) {
            table->setColumnCount(hash->count());
            table->setHorizontalHeaderLabels(hash->keys());
        }
        int j = 0;
        // Each row follows its own hash's iteration order, so later rows line up with the labels
        // only as far as their hashes iterate alike.
        for (auto it = hash->constBegin(); it != hash->constEnd(); ++it, ++j)
            table->setItem(i, j, new QTableWidgetItem(it.value().toString()));
    }
}

void fillTableWithHeaders(const QAny& rows, QTableWidget* table)
{
    fillRowsInHashOrder(rows, table, true);
}

// Columns are exactly fields, looked up by exact name in each hash row, so the key case must match
// the stored keys; rows that are not hashes stay blank.
void fillTableWithFields(const QAny& rows, QTableWidget* table, const QStringList& fields)
{
    if (rows.type() != QAny::List)
        return;
    const QList<QAny>& list = *rows.toList();
    table->setRowCount(list.count());
    table->setColumnCount(fields.count());
    table->setHorizontalHeaderLabels(fields);
    for (int i = 0; i < list.count(); ++i) {
        if (list[i].type() != QAny::Hash)
            continue;
        for (int j = 0; j < fields.count(); ++j)
            table->setItem(i, j, new QTableWidgetItem(list[i].value(fields[j]).toString()));
    }
}

// Sets rows only; the column count and labels stay as the table already has them.
void fillRowsFromQAny(const QAny& rows, QTableWidget* table)
{
    fillRowsInHashOrder(rows, table, false);
}

void fillTableFromResult(const QAny& result, QTableWidget* table)
{
    // clear() keeps the previous row and column counts, so each path below sets them itself.
    table->clear();
    const qint64 ncols = result.value(QStringLiteral("ncols")).toLongLong();
    const qint64 nrows = result.value(QStringLiteral("nrows")).toLongLong();
    const QAny schema = result.value(QStringLiteral("schema"));
    const QAny data = result.value(QStringLiteral("data"));
    // Counts beyond the cells sent are a broken result: show nothing.
    if (ncols <= 0 || nrows < 0 || schema.count() < ncols || data.count() / ncols < nrows) {
        table->setColumnCount(0);
        table->setRowCount(0);
        return;
    }
    table->setColumnCount(static_cast<int>(ncols));
    table->setRowCount(static_cast<int>(nrows));
    QStringList headers;
    for (int c = 0; c < ncols; ++c)
        headers << schema.value(c).toString();
    table->setHorizontalHeaderLabels(headers);
    // data is one flat list, row after row, so cell (r, c) is element r*ncols + c; with ncols 3,
    // row 1 column 2 is element 5.
    for (int r = 0; r < nrows; ++r) {
        for (int c = 0; c < ncols; ++c)
            table->setItem(r, c, new QTableWidgetItem(data.value(static_cast<int>(r * ncols + c)).toString()));
    }
}

// Always puts in a new item, so any background, icon or font of the old item in that cell is lost.
void setCellText(QTableWidget* table, const QString& text, int column, int row)
{
    table->setItem(row, column, new QTableWidgetItem(text));
}

// Recolours only an existing item; a cell without one stays as it is.
void setCellBackground(QTableWidget* table, const QColor& colour, int column, int row)
{
    if (QTableWidgetItem* it = item(table, column, row))
        it->setBackground(colour);
}

// An empty cell reads as an empty string, the same as an item whose text is empty.
QString cellText(QTableWidget* table, int column, int row)
{
    QTableWidgetItem* it = item(table, column, row);
    return it ? it->text() : QString();
}

// Clones each existing item of from, text and styling alike; rows that are empty in from keep
// whatever to had.
void copyColumn(QTableWidget* table, int from, int to)
{
    eachCell(table, from, [&](int r, QTableWidgetItem* it) { table->setItem(r, to, it->clone()); });
}

// Reads through cellText, so every row gets a result and the space is always added: "Ana" and an
// empty cell give "Ana ". to may be a or b, since both are read before the write.
void joinColumns(QTableWidget* table, int a, int b, int to)
{
    for (int r = 0; r < table->rowCount(); ++r)
        setCellText(table, cellText(table, a, r) + QLatin1Char(' ') + cellText(table, b, r), to, r);
}

// Creates items where none exist, and replaces existing ones along with their styling.
void fillColumn(QTableWidget* table, int column, const QString& text)
{
    for (int r = 0; r < table->rowCount(); ++r)
        setCellText(table, text, column, r);
}

void colourColumn(QTableWidget* table, int column, const QColor& colour)
{
    eachCell(table, column, [&](int, QTableWidgetItem* it) { it->setBackground(colour); });
}

// Compares the whole text exactly and case-sensitively; empty cells are skipped.
void colourCellsEqual(QTableWidget* table, int column, const QString& text, const QColor& colour)
{
    eachCell(table, column, [&](int, QTableWidgetItem* it) {
        if (it->text() == text)
            it->setBackground(colour);
    });
}

// A cell with no item gets neither colour, while an item whose text is empty gets emptyColour.
void colourEmptyCells(QTableWidget* table, int column, const QColor& filledColour, const QColor& emptyColour)
{
    eachCell(table, column,
             [&](int, QTableWidgetItem* it) { it->setBackground(it->text().isEmpty() ? emptyColour : filledColour); });
}

// Tests the text in column but colours the same row in target; if target has no item in that row,
// nothing changes.
void colourCellsContaining(QTableWidget* table, int column, const QString& part, int target, const QColor& colour)
{
    eachCell(table, column, [&](int r, QTableWidgetItem* it) {
        if (it->text().contains(part, Qt::CaseSensitive))
            setCellBackground(table, colour, target, r);
    });
}

// A matching cell's text is cleared so that only the icon shows, and later text tests on this
// column no longer match it.
void iconCellsEqual(QTableWidget* table, int column, const QString& text, const QIcon& icon)
{
    eachCell(table, column, [&](int, QTableWidgetItem* it) {
        if (it->text() == text) {
            it->setIcon(icon);
            it->setText(QString());
        }
    });
}

// alignment is a Qt alignment value passed as int; there is no range check here, and a column
// outside the table just yields no items.
void alignColumn(QTableWidget* table, int column, int alignment)
{
    eachCell(table, column, [&](int, QTableWidgetItem* it) { it->setTextAlignment(alignment); });
}

// Does nothing for a column outside 0..columnCount-1.
void alignColumnChecked(QTableWidget* table, int column, int alignment)
{
    if (column < 0 || column >= table->columnCount())
        return;
    alignColumn(table, column, alignment);
}

// Keeps each cell's own font from FontRole, or a default QFont when it has none, and changes only
// its weight, to 75.
void boldColumn(QTableWidget* table, int column)
{
    if (column < 0 || column >= table->columnCount())
        return;
    eachCell(table, column, [&](int, QTableWidgetItem* it) {
        const QVariant v = it->data(Qt::FontRole);
        QFont font = v.canConvert<QFont>() ? v.value<QFont>() : QFont();
        font.setWeight(75);
        it->setData(Qt::FontRole, font);
    });
}

// Returns the first column whose header label equals header exactly, or -1; columns without a
// header item are skipped.
int columnByHeader(QTableWidget* table, const QString& header)
{
    for (int c = 0; c < table->columnCount(); ++c) {
        QTableWidgetItem* h = table->horizontalHeaderItem(c);
        if (h && h->text() == header)
            return c;
    }
    return -1;
}

// Does nothing when no column has this header; matching cells get the colour and newText together.
void markCellsByHeader(QTableWidget* table, const QString& header, const QString& text, const QString& newText,
                       const QColor& colour)
{
    const int column = columnByHeader(table, header);
    if (column < 0)
        return;
    eachCell(table, column, [&](int, QTableWidgetItem* it) {
        if (it->text() == text) {
            it->setBackground(colour);
            it->setText(newText);
        }
    });
}

// Adds children under parent for value, recursively, and sets parent's column 1 to the value's
// kind, so each node shows its type next to its key. A scalar becomes one child holding its text.
// A list gives one child per index and a hash one child per key, each filled by the recursive
// call. For example, {"A": 5} under P sets P's column 1 to "Hash" and adds child "A", whose column
// 1 gets value.typeName() and which gets a child "5".
void buildTree(const QAny& value, QTreeWidgetItem* parent)
{
    switch (value.type()) {
    case QAny::Invalid:
        new QTreeWidgetItem(parent, QStringList(QStringLiteral("<INVALID>")));
        parent->setText(1, QStringLiteral("INVALID"));
        break;
    case QAny::Null:
        new QTreeWidgetItem(parent, QStringList(QStringLiteral("<NULL>")));
        parent->setText(1, QStringLiteral("NULL"));
        break;
    case QAny::Bool:
    case QAny::Integer:
    case QAny::Double:
    case QAny::String:
        new QTreeWidgetItem(parent, QStringList(value.toString()));
        parent->setText(1, QString::fromLatin1(value.typeName()));
        break;
    case QAny::List: {
        parent->setText(1, QStringLiteral("List"));
        const QList<QAny>& list = *value.toList();
        for (int i = 0; i < list.count(); ++i)
            buildTree(list[i], new QTreeWidgetItem(parent, QStringList(QString::number(i))));
        break;
    }
    case QAny::Hash: {
        parent->setText(1, QStringLiteral("Hash"));
        const QHash<QString, QAny>* hash = value.toHash();
        for (auto it = hash->constBegin(); it != hash->constEnd(); ++it)
            buildTree(it.value(), new QTreeWidgetItem(parent, QStringList(it.key())));
        break;
    }
    // Any other type gets a marker child and leaves parent's column 1 unchanged.
    default:
        new QTreeWidgetItem(parent, QStringList(QStringLiteral("<UNKNOWN>")));
        break;
    }
}

namespace {

// Inserts at index 0, so the newest entry is on top; once the count exceeds maxItems, the item at
// index maxItems, the oldest, is taken out and deleted. A negative maxItems means no limit. With
// maxItems 0 the new entry itself is deleted, and nullptr is returned so that callers do not touch
// it.
QTreeWidgetItem* addEntry(const QAny& value, QTreeWidget* tree, const QString& title, int maxItems)
{
    QTreeWidgetItem* entry = new QTreeWidgetItem(QStringList(title));
    tree->insertTopLevelItem(0, entry);
    buildTree(value, entry);
    if (maxItems >= 0 && tree->topLevelItemCount() > maxItems) {
        QTreeWidgetItem* old = tree->takeTopLevelItem(maxItems);
        if (old == entry)
            entry = nullptr;
        delete old;
    }
    return entry;
}

}  // namespace

// On a hidden tree the value is dropped, not kept for later.
void addTreeLog(const QAny& value, QTreeWidget* tree, const QString& title, int maxItems)
{
    if (!tree->isVisible())
        return;
    addEntry(value, tree, title, maxItems);
}

// Unlike addTreeLog, it also adds to a hidden tree. Only column 0 of the top entry is styled; its
// children keep the default look.
void addTreeLogStyled(const QAny& value, QTreeWidget* tree, const QString& title, int maxItems, const QColor& colour)
{
    QTreeWidgetItem* entry = addEntry(value, tree, title, maxItems);
    if (!entry)
        return;
    entry->setForeground(0, colour);
    const QVariant v = entry->data(0, Qt::FontRole);
    QFont font = v.canConvert<QFont>() ? v.value<QFont>() : QFont();
    font.setWeight(75);
    font.setPointSize(12);
    entry->setData(0, Qt::FontRole, font);
}

namespace {

// Writes text under the nested key path, making or replacing intermediate levels as hashes. An
// empty path replaces result itself. The walk stops without writing once a level is not a hash.
void storeAt(QAny& result, const QStringList& path, const QString& text)
{
    if (path.isEmpty()) {
        result = QAny(text);
        return;
    }
    QAny node = result;
    for (int i = 0; i + 1 < path.count(); ++i) {
        if (node.type() != QAny::Hash)
            return;
        if (!node.contains(path[i]) || node.value(path[i]).type() != QAny::Hash)
            node.insert(path[i], QAny(QAny::Hash));
        node = node.value(path[i]);
    }
    if (node.type() == QAny::Hash)
        node.insert(path.last(), QAny(text));
}

// A leaf stores its own text at the path formed by its ancestors' texts, so root children A, then
// B, then "x" give {"A": {"B": "x"}}. Levels count from 1 below the root. A leaf at level 6 is
// still stored, but an inner item at level 6 is dropped with everything under it.
void walk(QAny& result, QTreeWidgetItem* item, QStringList path, int level)
{
    if (level > 6)
        return;
    if (item->childCount() == 0) {
        storeAt(result, path, item->text(0));
        return;
    }
    if (level == 6)
        return;
    path << item->text(0);
    for (int i = 0; i < item->childCount(); ++i)
        walk(result, item->child(i), path, level + 1);
}

}  // namespace

// Returns a hash with "REG" set to the root's text, plus one entry per leaf path from the root's
// children; a null root gives an empty hash. A leaf directly under the root has an empty path, so
// its text replaces the whole result.
QAny treeToQAny(QTreeWidgetItem* root)
{
    QAny result(QAny::Hash);
    if (!root)
        return result;
    result.insert(QStringLiteral("REG"), QAny(root->text(0)));
    for (int i = 0; i < root->childCount(); ++i)
        walk(result, root->child(i), QStringList(), 1);
    return result;
}

// Uses the system locale's short date-and-time format, in local time.
QString timeToShortDate(uint seconds)
{
    return QLocale::system().toString(fromSeconds(seconds), QLocale::ShortFormat);
}

// A fixed day.month.year pattern, the same in every locale.
QString timeToDate(uint seconds)
{
    return fromSeconds(seconds).toString(QStringLiteral("dd.MM.yyyy"));
}

QString timeToDayDate(uint seconds)
{
    return fromSeconds(seconds).toString(QStringLiteral("dddd-dd.MM.yyyy"));
}

QString secondsTextToDate(const QString& text)
{
    return timeToDate(secondsOf(text));
}

QString secondsTextToTime(const QString& text)
{
    return fromSeconds(secondsOf(text)).toString(QStringLiteral("hh:mm"));
}

QString secondsTextToDayDate(const QString& text)
{
    return timeToDayDate(secondsOf(text));
}

// Seconds since local midnight of that moment, as text; a local time of 01:02:03 gives "3723".
QString secondsTextToDaySeconds(const QString& text)
{
    const QTime t = fromSeconds(secondsOf(text)).time();
    return QString::number(t.hour() * 3600 + t.minute() * 60 + t.second());
}

// Subtracts the local time of day, giving the epoch second of that day's local midnight; a moment
// at 10:00:00 local time gives seconds - 36000.
qint64 startOfDay(qint64 seconds)
{
    const QTime t = fromSeconds(static_cast<uint>(seconds)).time();
    return seconds - (t.hour() * 3600 + t.minute() * 60 + t.second());
}

// Text that does not parse counts as 0.
QString startOfDayText(const QString& text)
{
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    return QString::number(startOfDay(ok ? n : 0));
}

// Text that does not parse, or a result below 0 or above 0xFFFFFFFE, gives "4294967295". Every
// result therefore fits in a uint, with the largest uint marking failure.
QString dateTimeTextToSeconds(const QString& text)
{
    const QDateTime dt = QDateTime::fromString(text, QStringLiteral("dd.MM.yyyy hh:mm"));
    const qint64 s = dt.isValid() ? dt.toSecsSinceEpoch() : -1;
    if (s < 0 || s > 0xFFFFFFFELL)
        return QStringLiteral("4294967295");
    return QString::number(s);
}

// Counts milliseconds, unlike the second-based helpers around it.
QString dateTimeToStampText(const QDateTime& dateTime)
{
    return QString::number(dateTime.toMSecsSinceEpoch());
}

// The integer division by 1000 drops the sub-second part; non-numeric text reads as 0.
void msColumnToShortDate(QTableWidget* table, int column)
{
    convertColumn(table, column, [](const QString& t) { return timeToShortDate(static_cast<uint>(t.toLongLong() / 1000)); });
}

void msColumnToDate(QTableWidget* table, int column)
{
    convertColumn(table, column, [](const QString& t) { return timeToDate(static_cast<uint>(t.toLongLong() / 1000)); });
}

// Cells that do not parse show the epoch date.
void secondsColumnToShortDate(QTableWidget* table, int column)
{
    convertColumn(table, column, [](const QString& t) { return timeToShortDate(secondsOf(t)); });
}

void secondsColumnToDate(QTableWidget* table, int column)
{
    convertColumn(table, column, [](const QString& t) { return timeToDate(secondsOf(t)); });
}

// Runs the other way from the columns above: date-and-time text in, second text out, with
// "4294967295" for cells that do not parse.
void dateTimeColumnToSeconds(QTableWidget* table, int column)
{
    convertColumn(table, column, [](const QString& t) { return dateTimeTextToSeconds(t); });
}

// Hours do not wrap at 24: 3725 gives "01:02:05" and 90000 gives "25:00:00". A value of 0,
// including text that does not parse, keeps its text as it is.
void secondsColumnToHms(QTableWidget* table, int column)
{
    convertColumn(table, column, [](const QString& t) {
        const qint64 n = t.toLongLong();
        if (n == 0)
            return t;
        return QString::asprintf("%02lld:%02lld:%02lld", n / 3600, (n % 3600) / 60, n % 60);
    });
}

// Stores the geometry under WIDTH, HEIGHT, X and Y in the given group; loadWindowSize reads the
// same keys.
void saveWindowSize(QWidget* window, const QString& group)
{
    QSettings settings(settingsFileName(), QSettings::IniFormat);
    settings.beginGroup(group);
    const QRect g = window->geometry();
    settings.setValue(QStringLiteral("WIDTH"), g.width());
    settings.setValue(QStringLiteral("HEIGHT"), g.height());
    settings.setValue(QStringLiteral("X"), g.x());
    settings.setValue(QStringLiteral("Y"), g.y());
    settings.endGroup();
}

// A missing key falls back to the window's current value, so a window that was never saved keeps
// its geometry.
void loadWindowSize(QWidget* window, const QString& group)
{
    QSettings settings(settingsFileName(), QSettings::IniFormat);
    settings.beginGroup(group);
    const QRect g = window->geometry();
    const int w = settings.value(QStringLiteral("WIDTH"), g.width()).toInt();
    const int h = settings.value(QStringLiteral("HEIGHT"), g.height()).toInt();
    const int x = settings.value(QStringLiteral("X"), g.x()).toInt();
    const int y = settings.value(QStringLiteral("Y"), g.y()).toInt();
    settings.endGroup();
    window->setGeometry(x, y, w, h);
}

// True only when Ctrl is the only modifier held; Ctrl with Shift gives false.
bool isCtrlPressed()
{
    return QApplication::keyboardModifiers() == Qt::ControlModifier;
}

namespace {

// Translator installed by the last setLanguage call; the parent passed with that call owns it.
QTranslator* g_translator = nullptr;

}  // namespace

// Removes the previous translator before installing the new one, so only the newest is active; the
// old one is not deleted here. The file name is the application name, '_' and the language. An
// empty language loads from the current folder and any other from lang/. The result of load is not
// checked, and the translator is installed either way.
void setLanguage(const QString& language, QObject* parent)
{
    if (g_translator)
        QCoreApplication::removeTranslator(g_translator);
    g_translator = new QTranslator(parent);
    const QString name = QCoreApplication::applicationName() + QLatin1Char('_') + language;
    if (language.isEmpty())
        g_translator->load(name);
    else
        g_translator->load(name, QStringLiteral("lang/"));
    QCoreApplication::installTranslator(g_translator);
}

// Always starts with an empty item whose data is 0, so index 0 stands for no inspector. condition
// is appended after "where" as it stands. Without a local database only that first item remains
// and Null is returned; otherwise the query's rows are returned. Row keys are read upper-cased.
QAny fillInspectorCombo(QComboBox* combo, const QString& condition)
{
    combo->clear();
    combo->addItem(QString(), 0);
    DataBase* db = localDataBase();
    const QAny rows = db ? db->query(QStringLiteral("select sname,name,emplid from inspectors where ") + condition)
                         : QAny(QAny::Null);
    if (rows.type() == QAny::List) {
        for (const QAny& row : *rows.toList()) {
            if (row.type() != QAny::Hash)
                continue;
            combo->addItem(row.value(QStringLiteral("NAME")).toString() + QLatin1Char(' ') +
                               row.value(QStringLiteral("SNAME")).toString(),
                           row.value(QStringLiteral("EMPLID")).toVariant());
        }
    }
    return rows;
}

// Exact text match; -1 when no item has this text.
int comboIndexOf(QComboBox* combo, const QString& text)
{
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemText(i) == text)
            return i;
    }
    return -1;
}

// The image format is detected from the decoded bytes; returns false when they do not load as an
// image.
bool imageFromBase64(QImage* image, const QString& text)
{
    return image->loadFromData(QByteArray::fromBase64(text.toLatin1()));
}

// Always encodes as JPEG, and returns true whatever image.save reports.
bool imageToBase64(const QImage& image, QString& text)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    text = QString::fromLatin1(bytes.toBase64());
    return true;
}

// Orders NAME values by CID. Each pass over the list appends every hash whose CID equals the next
// expected number, starting at 0. The loop stops when a pass adds nothing or the count reaches the
// list size. Numbering ends at the first gap: CIDs 0, 1 and 3 give only the first two names. Of
// duplicate CIDs, only the first one met is used.
QStringList namesByCid(const QAny& list)
{
    QStringList names;
    if (list.type() != QAny::List)
        return names;
    const QList<QAny>& items = *list.toList();
    int n = 0;
    for (;;) {
        bool appended = false;
        for (const QAny& e : items) {
            // A hash must hold a CID key as well as have it equal n.
            if (e.type() == QAny::Hash && e.value(QStringLiteral("CID")).toInt() == n &&
                e.contains(QStringLiteral("CID"))) {
                names << e.value(QStringLiteral("NAME")).toString();
                ++n;
                appended = true;
            }
        }
        if (!appended || n >= items.count())
            break;
    }
    return names;
}
