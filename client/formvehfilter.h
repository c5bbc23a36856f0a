// The vehicle filter: status, category, inspector, registration, a free
// column, report number, make, model, first registration and test lane;
// appends the matching SQL conditions on korvaR.testres to a condition.
// GUI thread only.
#pragma once

#include <QString>
#include <QWidget>

#include "client/vehfilterquery.h"

class QComboBox;

namespace Ui {
class FormVehFilter;
}

class FormVehFilter : public QWidget {
    Q_OBJECT
public:
    explicit FormVehFilter(QWidget* parent);
    ~FormVehFilter() override;

    // The filter's conditions as the controls hold them.
    VehFilterQuery query() const;
    // clause followed by the conditions of the filter; clause alone when off.
    QString where(QString clause);
    QString description();
    // Letters that the station's data may hold in another code page become
    // the LIKE wildcard "_".
    QString likeEscape(QString s);

    QComboBox* categoryCombo();
    QComboBox* inspectorCombo();
    QComboBox* makeCombo();
    bool isFilterChecked();
    void setRegNo(QString reg);

    // A plain column name: a letter or '_' first, then letters, digits, '_'.
    static bool isPlainColumn(const QString& name);

signals:
    void pAct();

public slots:
    // Column of the free condition; anything but a plain column name is
    // refused and the column stays.
    void onNewField(QString f);

private slots:
    void onPact();
    void on_toolButtonDel_clicked();

private:
    Ui::FormVehFilter* ui;
};
