// The vehicle filter's conditions on korvaR.testres as plain values, and the
// SQL text they make. The vehicle filter form fills one from its controls.
#pragma once

#include <QDate>
#include <QString>

class VehFilterQuery {
public:
    enum class Status { All, Flawless, Conditional, Critical, Refused };

    bool on = false;  // the filter as a whole
    Status status = Status::All;
    QString category;   // LIKE pattern after likeEscape
    QString inspector;  // LIKE pattern after likeEscape
    QString regNo;
    QString freeColumn = QStringLiteral("VIN");  // a plain column name only
    QString freeValue;
    QString repNo;
    QString make;
    QString model;
    QString firstRegOp;  // "", "=", ">=" or "<="
    QDate firstReg;
    bool laneOn = false;
    int lane = 1;  // 1 or 2 (stored as 0 and 1)

    // clause followed by the conditions, joined by "where" or "and"; clause
    // alone when off. Values go between quotes with their quotes doubled.
    QString where(const QString& clause) const;

    // Letters that the station's data may hold in another code page become
    // the LIKE wildcard "_".
    static QString likeEscape(QString s);
    // A plain column name: a letter or '_' first, then letters, digits, '_'.
    static bool isPlainColumn(const QString& name);
};
