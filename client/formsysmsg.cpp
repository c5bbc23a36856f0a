#include "client/formsysmsg.h"

#include <QDebug>
#include <QTimer>

#include "client/db.h"
#include "client/globals.h"
#include "ui_formsysmsg.h"

namespace {

int g_repeat = 0;  // numbers consecutive type-6 messages

}  // namespace

FormSysMsg::FormSysMsg(QWidget* parent) : QWidget(parent), ui(new Ui::FormSysMsg)
{
    ui->setupUi(this);
    ui->label->setText(QString());
    hide();
}

FormSysMsg::~FormSysMsg()
{
    delete ui;
}

QString FormSysMsg::styleFor(int tip)
{
    static const char* const kColours[] = {
        "background-color: rgb(255, 85, 0);",
        "background-color: rgb(85, 170, 255);",
        "background-color: rgb(255, 255, 0);",
        "background-color: rgb(255, 0, 0);",
        "background-color: rgb(0, 255, 0);",
        "background-color: rgb(255, 170, 127);",
        "background-color: rgb(255, 0, 127);",
        "color: rgb(255, 255, 255);background-color: rgb(0, 0, 255);",
        "color: rgb(255, 255, 255);background-color: rgb(228, 73, 29);",
    };
    QString colour;
    if (tip >= 0 && tip <= 8)
        colour = QLatin1String(kColours[tip]);
    QString font = QStringLiteral("font: 75 20pt 'MS Reference Sans Serif';");
    if (tip == 3)
        font = QStringLiteral("font: 75 24pt 'Verdana';");
    else if (tip == 8)
        font = QStringLiteral("font: 75 16pt 'MS Reference Sans Serif';");
    return colour + font;
}

void FormSysMsg::setStyle(int tip)
{
    ui->label->setStyleSheet(styleFor(tip));
}

QString FormSysMsg::text() const
{
    return ui->label->text();
}

QString FormSysMsg::styleSheetText() const
{
    return ui->label->styleSheet();
}

void FormSysMsg::onNewMsg(QString msg, int tip, int mstime)
{
    if (tip == 6) {
        msg += QStringLiteral("-%1").arg(g_repeat);
        ++g_repeat;
    } else {
        g_repeat = 0;
    }
    queue_.append(Entry{msg, tip, mstime});
    if (!isVisible()) {
        showNextMsg();
        show();
    }
    qDebug().noquote() << "FormSysMsg::onNewMsg: " << QStringLiteral("\"%1\"").arg(msg);
    if (tip <= 5 && localDataBase())
        localDataBase()->log(msg, tip);
}

void FormSysMsg::onNewMsg(QString msg, int tip)
{
    onNewMsg(msg, tip, 3000);
}

void FormSysMsg::showNextMsg()
{
    if (queue_.isEmpty())
        return;
    const Entry entry = queue_.takeFirst();
    ui->label->setText(entry.text);
    setStyle(entry.tip);
    QTimer::singleShot(entry.ms, this, &FormSysMsg::onClearMsg);
    ++pending_;
}

void FormSysMsg::onClearMsg()
{
    if (pending_ > 0 && --pending_ > 0)
        return;
    ui->label->setText(QString());
    if (queue_.isEmpty())
        hide();
    else
        showNextMsg();
}
