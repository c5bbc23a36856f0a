// Shared client functions, view side: tables and trees filled from QAny
// values, time texts, window geometry, and small conversions. GUI thread only.
#pragma once

#include <QColor>
#include <QDateTime>
#include <QIcon>
#include <QString>
#include <QStringList>

#include "center/qany.h"

class QComboBox;
class QImage;
class QObject;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

// Tables. A row list is a List of Hash rows keyed by upper-cased names.
void clearTable(QTableWidget* table);
void fillTableFromQAny(const QAny& rows, QTableWidget* table, const QStringList& keys, const QStringList& headers);
void fillTableWithHeaders(const QAny& rows, QTableWidget* table);
void fillTableWithFields(const QAny& rows, QTableWidget* table, const QStringList& fields);
void fillRowsFromQAny(const QAny& rows, QTableWidget* table);
// From a query-result object {"ncols", "nrows", "schema", "data"}.
void fillTableFromResult(const QAny& result, QTableWidget* table);
QStringList orderKeys(const QStringList& wanted, const QStringList& available);

void setCellText(QTableWidget* table, const QString& text, int column, int row);
void setCellBackground(QTableWidget* table, const QColor& colour, int column, int row);
QString cellText(QTableWidget* table, int column, int row);
void copyColumn(QTableWidget* table, int from, int to);
void joinColumns(QTableWidget* table, int a, int b, int to);
void fillColumn(QTableWidget* table, int column, const QString& text);
void colourColumn(QTableWidget* table, int column, const QColor& colour);
void colourCellsEqual(QTableWidget* table, int column, const QString& text, const QColor& colour);
void colourEmptyCells(QTableWidget* table, int column, const QColor& filledColour, const QColor& emptyColour);
void colourCellsContaining(QTableWidget* table, int column, const QString& part, int target, const QColor& colour);
void iconCellsEqual(QTableWidget* table, int column, const QString& text, const QIcon& icon);
void alignColumn(QTableWidget* table, int column, int alignment);
void alignColumnChecked(QTableWidget* table, int column, int alignment);
void boldColumn(QTableWidget* table, int column);
int columnByHeader(QTableWidget* table, const QString& header);
void markCellsByHeader(QTableWidget* table, const QString& header, const QString& text, const QString& newText,
                       const QColor& colour);

// Trees.
void buildTree(const QAny& value, QTreeWidgetItem* parent);
// Newest entry on top; at most maxItems entries; nothing on a hidden tree.
void addTreeLog(const QAny& value, QTreeWidget* tree, const QString& title, int maxItems);
void addTreeLogStyled(const QAny& value, QTreeWidget* tree, const QString& title, int maxItems, const QColor& colour);
QAny treeToQAny(QTreeWidgetItem* root);

// Time texts, local time; seconds since 1970 UTC.
QString timeToShortDate(uint seconds);
QString timeToDate(uint seconds);
QString timeToDayDate(uint seconds);
QString secondsTextToDate(const QString& text);
QString secondsTextToTime(const QString& text);
QString secondsTextToDayDate(const QString& text);
QString secondsTextToDaySeconds(const QString& text);
qint64 startOfDay(qint64 seconds);
QString startOfDayText(const QString& text);
// "dd.MM.yyyy hh:mm" to seconds; "4294967295" when it does not parse.
QString dateTimeTextToSeconds(const QString& text);
// Milliseconds since 1970 as decimal text.
QString dateTimeToStampText(const QDateTime& dateTime);
void msColumnToShortDate(QTableWidget* table, int column);
void msColumnToDate(QTableWidget* table, int column);
void secondsColumnToShortDate(QTableWidget* table, int column);
void secondsColumnToDate(QTableWidget* table, int column);
void dateTimeColumnToSeconds(QTableWidget* table, int column);
void secondsColumnToHms(QTableWidget* table, int column);

// Window geometry in the settings file, one group per window.
void saveWindowSize(QWidget* window, const QString& group);
void loadWindowSize(QWidget* window, const QString& group);

bool isCtrlPressed();
void setLanguage(const QString& language, QObject* parent);
// Inspectors of the local database's inspectors table; item data emplid.
QAny fillInspectorCombo(QComboBox* combo, const QString& condition);
int comboIndexOf(QComboBox* combo, const QString& text);
bool imageFromBase64(QImage* image, const QString& text);
bool imageToBase64(const QImage& image, QString& text);
QStringList namesByCid(const QAny& list);
