// Table and tree views filled from QAny values, time texts and small helpers.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QSettings>
#include <QTableWidget>
#include <QTreeWidget>

#include "client/globals.h"
#include "client/utilview.h"

namespace {

// Builds a hash row from key/value pairs; keys are read as Latin-1 and values as UTF-8, and every
// value is a string.
QAny Row(std::initializer_list<std::pair<const char*, const char*>> members)
{
    QAny row(QAny::Hash);
    for (const auto& m : members)
        row.insert(QString::fromLatin1(m.first), QAny(QString::fromUtf8(m.second)));
    return row;
}

TEST(TableViews, FillTableFromQAnyPicksColumnsByKeyIgnoringCase)
{
    QTableWidget table;
    QAny rows(QAny::List);
    rows.append(Row({{"regno", "CE 1"}, {"tdate", "d1"}, {"other", "x"}}));
    rows.append(Row({{"regno", "LJ 2"}}));
    rows.append(QAny(5));
    // Requested keys match row keys whatever their case, and columns come out in the requested
    // order with the given labels; the integer element still yields a row, but one with no items.
    fillTableFromQAny(rows, &table, {QStringLiteral("TDATE"), QStringLiteral("REGNO")}, {QStringLiteral("Datum"), QStringLiteral("Reg")});
    EXPECT_EQ(table.rowCount(), 3);
    EXPECT_EQ(table.columnCount(), 2);
    EXPECT_EQ(table.horizontalHeaderItem(0)->text(), QStringLiteral("Datum"));
    // cellText takes the column before the row, while QTableWidget::item takes the row first.
    EXPECT_EQ(cellText(&table, 0, 0), QStringLiteral("d1"));
    EXPECT_EQ(cellText(&table, 1, 0), QStringLiteral("CE 1"));
    EXPECT_EQ(cellText(&table, 0, 1), QString());
    EXPECT_EQ(cellText(&table, 1, 1), QStringLiteral("LJ 2"));
    EXPECT_EQ(table.item(2, 0), nullptr);
    // A key the first row lacks yields no column: the ones after move left.
    fillTableFromQAny(rows, &table, {QStringLiteral("NONE"), QStringLiteral("REGNO")}, {});
    EXPECT_EQ(cellText(&table, 0, 0), QStringLiteral("CE 1"));
    // An empty list, a null and a plain string are each expected to leave the table with no rows,
    // no columns and no header items.
    for (const QAny& v : {QAny(QAny::List), QAny(QAny::Null), QAny(QStringLiteral("x"))}) {
        fillTableFromQAny(v, &table, {QStringLiteral("A")}, {QStringLiteral("A")});
        EXPECT_EQ(table.rowCount(), 0);
        EXPECT_EQ(table.columnCount(), 0);
        EXPECT_EQ(table.horizontalHeaderItem(0), nullptr);
    }
}

TEST(TableViews, HeadersResultAndCellFunctions)
{
    QTableWidget table;
    QAny rows(QAny::List);
    rows.append(Row({{"A", "1"}}));
    // Header labels come from the row's keys.
    fillTableWithHeaders(rows, &table);
    EXPECT_EQ(table.columnCount(), 1);
    EXPECT_EQ(table.horizontalHeaderItem(0)->text(), QStringLiteral("A"));

    // Data is read row by row: row 0 is 1,2 and row 1 is 3,"", so column 0 of row 1 holds 3.
    fillTableFromResult(QAny::fromJson(QStringLiteral(R"({"ncols":2,"nrows":2,"schema":["X","Y"],"data":["1","2","3",""]})")), &table);
    EXPECT_EQ(table.rowCount(), 2);
    EXPECT_EQ(cellText(&table, 0, 1), QStringLiteral("3"));
    // Nine rows of two columns need 18 values but only one is given, so the table is expected to
    // end up with no rows.
    fillTableFromResult(QAny::fromJson(QStringLiteral(R"({"ncols":2,"nrows":9,"schema":["X","Y"],"data":["1"]})")), &table);
    EXPECT_EQ(table.rowCount(), 0);

    table.setRowCount(3);
    table.setColumnCount(3);
    table.setHorizontalHeaderLabels({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    setCellText(&table, QStringLiteral("3725"), 0, 0);
    setCellText(&table, QStringLiteral("0"), 0, 1);
    setCellText(&table, QStringLiteral("90000"), 0, 2);
    // Column 0 is converted: 3725 is 1 h 2 min 5 s, 0 is expected to stay "0", and 90000 gives
    // 25:00:00 because hours do not wrap at 24.
    secondsColumnToHms(&table, 0);
    EXPECT_EQ(cellText(&table, 0, 0), QStringLiteral("01:02:05"));
    EXPECT_EQ(cellText(&table, 0, 1), QStringLiteral("0"));
    EXPECT_EQ(cellText(&table, 0, 2), QStringLiteral("25:00:00"));
    EXPECT_EQ(columnByHeader(&table, QStringLiteral("C")), 2);
    EXPECT_EQ(columnByHeader(&table, QStringLiteral("Z")), -1);
    fillColumn(&table, 1, QStringLiteral("ok"));
    // An unknown header is expected to leave the table as it was, so column 1 still reads ok.
    markCellsByHeader(&table, QStringLiteral("Z"), QStringLiteral("ok"), QStringLiteral("no"), Qt::red);
    EXPECT_EQ(cellText(&table, 1, 0), QStringLiteral("ok"));
    // Column B holds only ok, so each of its cells is expected to read yes with a red background.
    markCellsByHeader(&table, QStringLiteral("B"), QStringLiteral("ok"), QStringLiteral("yes"), Qt::red);
    EXPECT_EQ(cellText(&table, 1, 2), QStringLiteral("yes"));
    EXPECT_EQ(table.item(2, 1)->background().color(), QColor(Qt::red));
    // Column 2 gets column 0 and column 1 joined by one space.
    joinColumns(&table, 0, 1, 2);
    EXPECT_EQ(cellText(&table, 2, 0), QStringLiteral("01:02:05 yes"));
    // Keys of the second list matching the first list without regard to case are expected in the
    // first list's order and in the second list's spelling; x has no match and is dropped.
    EXPECT_EQ(orderKeys({QStringLiteral("b"), QStringLiteral("x"), QStringLiteral("A")}, {QStringLiteral("a"), QStringLiteral("B")}),
              QStringList({QStringLiteral("B"), QStringLiteral("a")}));
}

TEST(TreeViews, BuildTreeAndTreeLog)
{
    QTreeWidget tree;
    QTreeWidgetItem* root = new QTreeWidgetItem(&tree, QStringList(QStringLiteral("r")));
    // A scalar is expected to give one child holding its text, and the item's column 1 names the
    // type.
    buildTree(QAny(7), root);
    ASSERT_EQ(root->childCount(), 1);
    EXPECT_EQ(root->child(0)->text(0), QStringLiteral("7"));
    EXPECT_EQ(root->text(1), QStringLiteral("Integer"));
    QTreeWidgetItem* empty = new QTreeWidgetItem(&tree, QStringList(QStringLiteral("e")));
    buildTree(QAny(QAny::List), empty);
    EXPECT_EQ(empty->childCount(), 0);
    EXPECT_EQ(empty->text(1), QStringLiteral("List"));
    tree.clear();

    // Nothing is expected to be added while the tree is hidden.
    addTreeLog(QAny(1), &tree, QStringLiteral("hidden"), 3);
    EXPECT_EQ(tree.topLevelItemCount(), 0);
    tree.show();
    // Four entries with a limit of 3: newest at the top, so t0 is expected to be dropped and t1 to
    // be last.
    for (int i = 0; i < 4; ++i) {
        QAny v(QAny::Hash);
        v.insert(QStringLiteral("n"), QAny(i));
        addTreeLog(v, &tree, QStringLiteral("t%1").arg(i), 3);
    }
    ASSERT_EQ(tree.topLevelItemCount(), 3);
    EXPECT_EQ(tree.topLevelItem(0)->text(0), QStringLiteral("t3"));
    EXPECT_EQ(tree.topLevelItem(2)->text(0), QStringLiteral("t1"));
    EXPECT_EQ(tree.topLevelItem(0)->child(0)->text(0), QStringLiteral("n"));
    EXPECT_EQ(tree.topLevelItem(0)->text(1), QStringLiteral("Hash"));
    // A null value with limit 0 is expected to change nothing: still three items with t3 on top.
    addTreeLog(QAny(QAny::Null), &tree, QStringLiteral("gone"), 0);
    EXPECT_EQ(tree.topLevelItemCount(), 3);
    EXPECT_EQ(tree.topLevelItem(0)->text(0), QStringLiteral("t3"));

    // Built on the stack; the child items are created with new, and Qt deletes them along with
    // their parent item.
    QTreeWidgetItem reg(QStringList(QStringLiteral("CE 1")));
    QTreeWidgetItem* a = new QTreeWidgetItem(&reg, QStringList(QStringLiteral("A")));
    new QTreeWidgetItem(a, QStringList(QStringLiteral("v")));
    // The item's own text is expected under REG, and each child's text becomes a key whose value
    // is that child's first child's text.
    const QAny h = treeToQAny(&reg);
    EXPECT_EQ(h.value(QStringLiteral("REG")).toString(), QStringLiteral("CE 1"));
    EXPECT_EQ(h.value(QStringLiteral("A")).toString(), QStringLiteral("v"));
}

TEST(SmallHelpers, TimesNamesCombosImagesAndGeometry)
{
    // Text that does not parse gives this fixed text and not an empty string.
    EXPECT_EQ(dateTimeTextToSeconds(QStringLiteral("not a date")), QStringLiteral("4294967295"));
    // Local time both ways, whatever the zone.
    const QString seconds = dateTimeTextToSeconds(QStringLiteral("04.02.2021 08:05"));
    EXPECT_EQ(secondsTextToDate(seconds), QStringLiteral("04.02.2021"));
    EXPECT_EQ(secondsTextToTime(seconds), QStringLiteral("08:05"));
    // 8 h 5 min is 8·3600 + 5·60 = 29100 seconds after midnight, so startOfDay is the value minus
    // 29100.
    EXPECT_EQ(secondsTextToDaySeconds(seconds), QStringLiteral("29100"));
    EXPECT_EQ(startOfDay(seconds.toLongLong()), seconds.toLongLong() - 29100);
    EXPECT_EQ(secondsTextToTime(startOfDayText(seconds)), QStringLiteral("00:00"));

    auto named = [](int cid, const char* name) {
        QAny h(QAny::Hash);
        h.insert(QStringLiteral("CID"), QAny(QString::number(cid)));
        h.insert(QStringLiteral("NAME"), QAny(QString::fromLatin1(name)));
        return h;
    };
    QAny list(QAny::List);
    list.append(named(1, "b"));
    list.append(named(0, "a"));
    list.append(named(2, "c"));
    // Names come out in CID order 0, 1, 2, whatever the list order.
    EXPECT_EQ(namesByCid(list), QStringList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    QAny gap(QAny::List);
    gap.append(named(0, "a"));
    gap.append(named(2, "c"));
    // CID 1 is missing, so only the name for CID 0 is expected.
    EXPECT_EQ(namesByCid(gap), QStringList({QStringLiteral("a")}));

    QComboBox combo;
    combo.addItems({QStringLiteral("x"), QStringLiteral("y")});
    EXPECT_EQ(comboIndexOf(&combo, QStringLiteral("y")), 1);
    // The lookup is expected to match case exactly.
    EXPECT_EQ(comboIndexOf(&combo, QStringLiteral("Y")), -1);

    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QString text;
    EXPECT_TRUE(imageToBase64(image, text));
    QImage back;
    EXPECT_TRUE(imageFromBase64(&back, text));
    EXPECT_EQ(back.size(), QSize(4, 4));
    // Text that does not hold an image makes the decode return false.
    EXPECT_FALSE(imageFromBase64(&back, QStringLiteral("bm90IGFuIGltYWdl")));

    QWidget window;
    window.setGeometry(10, 20, 300, 200);
    // A group with no saved data is expected to leave the geometry as it was.
    loadWindowSize(&window, QStringLiteral("NoSuchGroup"));
    EXPECT_EQ(window.geometry(), QRect(10, 20, 300, 200));
    window.setGeometry(15, 25, 320, 210);
    saveWindowSize(&window, QStringLiteral("W"));
    QWidget other;
    loadWindowSize(&other, QStringLiteral("W"));
    EXPECT_EQ(other.geometry().size(), QSize(320, 210));
    // Removes the saved group so the settings file is left without it.
    QSettings(settingsFileName(), QSettings::IniFormat).remove(QStringLiteral("W"));
    // No key is held down while the tests run, so Ctrl is expected not to be pressed.
    EXPECT_FALSE(isCtrlPressed());
}

}  // namespace
