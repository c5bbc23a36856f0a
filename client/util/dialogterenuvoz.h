// The field vehicle dialog: lists the vehicles inspected in the field (the
// field server's korvaR.testres) by date period and vehicle filter, imports
// them into the station server with duplicate detection and deletes them
// from the field server. GUI thread only; every server call blocks.
#pragma once

#include <QDialog>
#include <QString>

#include "center/qany.h"

class FieldImport;
class FormDatePeriod;
class FormSysMsg;
class FormVehFilter;

namespace Ui {
class DialogTerenUvoz;
}

class DialogTerenUvoz : public QDialog {
    Q_OBJECT
public:
    explicit DialogTerenUvoz(QWidget* parent);
    ~DialogTerenUvoz() override;

    // where extended by the unit code condition.
    QString gcClause(QString where);
    // Whether every field vehicle that a deletion would remove is at the
    // station (by REPNO); false also when that cannot be told.
    bool checkImported();
    void readGeometry();
    void writeGeometry();

    // For tests and the embedding window.
    FormDatePeriod* periodForm() const { return datePeriod; }
    FormVehFilter* filterForm() const { return vehFilter; }
    int limit() const { return rowLimit; }
    bool hasUnitCode() const { return hasUnit; }

public slots:
    void on_pushButtonRef_clicked();
    void on_pushButtonImport_clicked();
    void on_toolButtonDelete_clicked();
    void on_toolButtonExp_clicked();

private:
    // The shared selection; with the unit code when withUnit. A null text
    // when the unit code is needed but none is configured.
    QString selection(bool withUnit);
    void setActionsEnabled(bool on);
    void reportError(const QString& text, const QAny& data);
    void onWorkProgress(int index);

    Ui::DialogTerenUvoz* ui;
    FormVehFilter* vehFilter;
    FormDatePeriod* datePeriod;
    FormSysMsg* formMsg;
    FieldImport* work;  // the import's work, on the two links
    int rowLimit;
    int unitCode;
    bool hasUnit = false;
    bool importing = false;
};
