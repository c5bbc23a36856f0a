/*
 * Wraps the vehicle filter form for the windows that list vehicles. Every change of a control is
 * passed on as the one signal pAct. query() copies the controls into a VehFilterQuery, which
 * builds the SQL, and description() turns the same choices into readable text. The free
 * condition's column is the text of labelX, which onNewField sets only to plain column names. The
 * constructor connects the signals before it clears the fields, so the first clear already emits
 * pAct.
 */
#include "client/formvehfilter.h"

#include <QDebug>

#include "ui_formvehfilter.h"

FormVehFilter::FormVehFilter(QWidget* parent) : QWidget(parent), ui(new Ui::FormVehFilter)
{
    // Registers the formvehfilter resource before the form is built from its .ui description.
    Q_INIT_RESOURCE(formvehfilter);
    ui->setupUi(this);
    // The filter starts off, so where() gives the clause alone and description() gives "" until
    // the user checks the group box.
    ui->groupBoxFilter->setChecked(false);
    connect(ui->comboBoxCat, &QComboBox::currentTextChanged, this, &FormVehFilter::onPact);
    connect(ui->comboBoxInsp, &QComboBox::currentTextChanged, this, &FormVehFilter::onPact);
    connect(ui->comboBoxMake, &QComboBox::currentTextChanged, this, &FormVehFilter::onPact);
    connect(ui->lineEditReg, &QLineEdit::textChanged, this, &FormVehFilter::onPact);
    connect(ui->lineEditVin, &QLineEdit::textChanged, this, &FormVehFilter::onPact);
    connect(ui->lineEditZap, &QLineEdit::textChanged, this, &FormVehFilter::onPact);
    connect(ui->lineEditModel, &QLineEdit::textChanged, this, &FormVehFilter::onPact);
    connect(ui->radioButtonAll, &QRadioButton::toggled, this, &FormVehFilter::onPact);
    connect(ui->radioButtonCrit, &QRadioButton::toggled, this, &FormVehFilter::onPact);
    connect(ui->radioButtonFls, &QRadioButton::toggled, this, &FormVehFilter::onPact);
    connect(ui->radioButtonPog, &QRadioButton::toggled, this, &FormVehFilter::onPact);
    connect(ui->radioButtonRef, &QRadioButton::toggled, this, &FormVehFilter::onPact);
    // The group boxes use clicked rather than toggled, so they react to the user's click and not
    // to setChecked calls from code.
    connect(ui->groupBoxFilter, &QGroupBox::clicked, this, &FormVehFilter::onPact);
    connect(ui->groupBoxType, &QGroupBox::clicked, this, &FormVehFilter::onPact);
    // The empty first item means no first-registration condition; description() leaves the date
    // out while the operator text is empty.
    ui->comboBoxYearF->addItems({QString(), QStringLiteral("="), QStringLiteral(">="), QStringLiteral("<=")});
    // Resets every field to empty. The connections already exist here, so this emits pAct, and
    // line edits whose text changes emit it again through textChanged.
    on_toolButtonDel_clicked();
    // At least what the controls need with the fonts at hand, so that a
    // narrow dialog widens rather than cut the status choices and the date.
    setMinimumSize(minimumSize().expandedTo(minimumSizeHint()));
}

FormVehFilter::~FormVehFilter()
{
    delete ui;
}

bool FormVehFilter::isPlainColumn(const QString& name)
{
    return VehFilterQuery::isPlainColumn(name);
}

QString FormVehFilter::likeEscape(QString s)
{
    return VehFilterQuery::likeEscape(s);
}

// Radio buttons are tested in this order. With radioButtonAll, none of the branches runs, and
// status keeps the value a fresh VehFilterQuery has.
VehFilterQuery FormVehFilter::query() const
{
    VehFilterQuery q;
    q.on = ui->groupBoxFilter->isChecked();
    if (ui->radioButtonRef->isChecked())
        q.status = VehFilterQuery::Status::Refused;
    else if (ui->radioButtonPog->isChecked())
        q.status = VehFilterQuery::Status::Conditional;
    else if (ui->radioButtonFls->isChecked())
        q.status = VehFilterQuery::Status::Flawless;
    else if (ui->radioButtonCrit->isChecked())
        q.status = VehFilterQuery::Status::Critical;
    q.category = ui->comboBoxCat->currentText();
    q.inspector = ui->comboBoxInsp->currentText();
    q.regNo = ui->lineEditReg->text();
    // The free column is whatever labelX shows: the form's own text until onNewField accepts a
    // name.
    q.freeColumn = ui->labelX->text();
    q.freeValue = ui->lineEditVin->text();
    q.repNo = ui->lineEditZap->text();
    q.make = ui->comboBoxMake->currentText();
    q.model = ui->lineEditModel->text();
    q.firstRegOp = ui->comboBoxYearF->currentText();
    q.firstReg = ui->dateEditYear->date();
    q.laneOn = ui->groupBoxSteza->isChecked();
    // Any state other than radioButtonSteza1 checked gives lane 2. The lane is filled in even
    // while laneOn is false.
    q.lane = ui->radioButtonSteza1->isChecked() ? 1 : 2;
    return q;
}

QString FormVehFilter::where(QString clause)
{
    return query().where(clause);
}

// Reads the controls directly rather than through query(). Each filled field adds a part padded
// with spaces; an inspector "X" and a model "Y" give " Preglednik: X  Model: Y ". Neither the lane
// nor the "all" status is described.
QString FormVehFilter::description()
{
    QString text;
    if (!ui->groupBoxFilter->isChecked())
        return text;
    if (ui->radioButtonRef->isChecked())
        text += tr(" Zavrnjena vozila ");
    else if (ui->radioButtonPog->isChecked())
        text += tr(" Pogojno Brezhibna vozila ");
    else if (ui->radioButtonFls->isChecked())
        text += tr(" Brezhibna vozila ");
    else if (ui->radioButtonCrit->isChecked())
        text += tr(" Vozila s Kritično napako ");
    if (!ui->comboBoxCat->currentText().isEmpty())
        text += QStringLiteral(" %1 : %2 ").arg(tr("Kategorija"), ui->comboBoxCat->currentText());
    auto part = [&](const QString& label, const QString& value) {
        if (!value.isEmpty())
            text += QStringLiteral(" %1: %2 ").arg(label, value);
    };
    part(tr("Preglednik"), ui->comboBoxInsp->currentText());
    part(tr("Reg.Oznaka"), ui->lineEditReg->text());
    part(tr("VIN"), ui->lineEditVin->text());
    part(tr("Zapisnik"), ui->lineEditZap->text());
    part(tr("Proizvajalec"), ui->comboBoxMake->currentText());
    part(tr("Model"), ui->lineEditModel->text());
    // The date is shown only together with an operator, as d.M.yyyy; a date edit holding 5 March
    // 2019 gives 5.3.2019.
    if (!ui->comboBoxYearF->currentText().isEmpty())
        text += QStringLiteral(" %1: %2 %3 ")
                    .arg(tr("Datum 1. reg."), ui->comboBoxYearF->currentText(),
                         ui->dateEditYear->date().toString(QStringLiteral("d.M.yyyy")));
    return text;
}

QComboBox* FormVehFilter::categoryCombo()
{
    return ui->comboBoxCat;
}

QComboBox* FormVehFilter::inspectorCombo()
{
    return ui->comboBoxInsp;
}

QComboBox* FormVehFilter::makeCombo()
{
    return ui->comboBoxMake;
}

bool FormVehFilter::isFilterChecked()
{
    return ui->groupBoxFilter->isChecked();
}

void FormVehFilter::setRegNo(QString reg)
{
    ui->lineEditReg->setText(reg);
}

void FormVehFilter::onNewField(QString f)
{
    // A refused name is only logged; labelX keeps its previous column.
    if (!isPlainColumn(f)) {
        qDebug().noquote() << "FormVehFilter::onNewField: not a plain column name:" << f;
        return;
    }
    ui->labelX->setText(f);
}

void FormVehFilter::onPact()
{
    emit pAct();
}

void FormVehFilter::on_toolButtonDel_clicked()
{
    // pAct goes out before the fields are cleared, and the clearing may emit it again for each
    // control whose text changes.
    emit pAct();
    ui->lineEditReg->setText(QString());
    ui->lineEditVin->setText(QString());
    ui->lineEditZap->setText(QString());
    ui->comboBoxCat->setEditText(QString());
    ui->comboBoxInsp->setEditText(QString());
    ui->comboBoxMake->setEditText(QString());
    // Selecting "all" leaves every status branch in query() and description() unused.
    ui->radioButtonAll->setChecked(true);
    // Index -1 leaves comboBoxYearF with no current item, so its text is "" and no date condition
    // or date text follows.
    ui->comboBoxYearF->setCurrentIndex(-1);
}
