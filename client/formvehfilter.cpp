#include "client/formvehfilter.h"

#include <QDebug>
#include <QRegularExpression>

#include "client/sqltext.h"
#include "ui_formvehfilter.h"

FormVehFilter::FormVehFilter(QWidget* parent) : QWidget(parent), ui(new Ui::FormVehFilter)
{
    Q_INIT_RESOURCE(formvehfilter);
    ui->setupUi(this);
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
    connect(ui->groupBoxFilter, &QGroupBox::clicked, this, &FormVehFilter::onPact);
    connect(ui->groupBoxType, &QGroupBox::clicked, this, &FormVehFilter::onPact);
    ui->comboBoxYearF->addItems({QString(), QStringLiteral("="), QStringLiteral(">="), QStringLiteral("<=")});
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
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return plain.match(name).hasMatch();
}

QString FormVehFilter::likeEscape(QString s)
{
    static const QString letters = QStringLiteral("šŠđĐčČćĆ");
    for (const QChar c : letters)
        s.replace(c, QLatin1Char('_'));
    return s;
}

QString FormVehFilter::where(QString clause)
{
    if (!ui->groupBoxFilter->isChecked())
        return clause;
    QString join = clause.isEmpty() ? QStringLiteral("where") : QStringLiteral("and");
    QString out;
    auto add = [&](const QString& fragment) {
        out += fragment;
        join = QStringLiteral("and");
    };
    if (ui->radioButtonRef->isChecked())
        add(QStringLiteral(" %1 status=4 ").arg(join));
    else if (ui->radioButtonPog->isChecked())
        add(QStringLiteral(" %1 status=3 ").arg(join));
    else if (ui->radioButtonFls->isChecked())
        add(QStringLiteral(" %1 status=2 ").arg(join));
    else if (ui->radioButtonCrit->isChecked())
        add(QStringLiteral(" %1 status=5 ").arg(join));

    const QString like = QStringLiteral("%");
    // Values go between the quotes with their own quotes doubled.
    auto likeAlways = [&](const QString& column, const QString& value) {
        if (!value.isEmpty())
            add(QStringLiteral(" %1 %2 like '%3' ").arg(join, column, sqlQuote(likeEscape(value))));
    };
    auto equalOrLike = [&](const QString& column, const QString& value) {
        if (value.isEmpty())
            return;
        if (value.contains(like))
            add(QStringLiteral(" %1 %2 like '%3' ").arg(join, column, sqlQuote(value)));
        else
            add(QStringLiteral(" %1 %2='%3' ").arg(join, column, sqlQuote(value)));
    };
    likeAlways(QStringLiteral("cattegory"), ui->comboBoxCat->currentText());
    likeAlways(QStringLiteral("insp"), ui->comboBoxInsp->currentText());
    equalOrLike(QStringLiteral("regno"), ui->lineEditReg->text());
    // The free column is a name in the statement: a plain one only.
    const QString column = ui->labelX->text();
    if (isPlainColumn(column))
        equalOrLike(column, ui->lineEditVin->text());
    else if (!ui->lineEditVin->text().isEmpty())
        qDebug().noquote() << "FormVehFilter::where: column refused:" << column;
    equalOrLike(QStringLiteral("repno"), ui->lineEditZap->text());
    equalOrLike(QStringLiteral("make"), ui->comboBoxMake->currentText());
    equalOrLike(QStringLiteral("model"), ui->lineEditModel->text());

    const QString op = ui->comboBoxYearF->currentText();
    if (!op.isEmpty()) {
        // Only the operators of the list stand in the statement.
        if (op == QLatin1String("=") || op == QLatin1String(">=") || op == QLatin1String("<="))
            add(QStringLiteral(" %1 pyear %2 '%3' ")
                    .arg(join, op, ui->dateEditYear->date().toString(QStringLiteral("yyyy-MM-dd"))));
    }
    if (ui->groupBoxSteza->isChecked())
        add(QStringLiteral(" %1 line=%2 ")
                .arg(join, ui->radioButtonSteza1->isChecked() ? QStringLiteral("0") : QStringLiteral("1")));
    return clause + out;
}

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
    emit pAct();
    ui->lineEditReg->setText(QString());
    ui->lineEditVin->setText(QString());
    ui->lineEditZap->setText(QString());
    ui->comboBoxCat->setEditText(QString());
    ui->comboBoxInsp->setEditText(QString());
    ui->comboBoxMake->setEditText(QString());
    ui->radioButtonAll->setChecked(true);
    ui->comboBoxYearF->setCurrentIndex(-1);
}
