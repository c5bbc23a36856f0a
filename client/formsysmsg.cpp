#include "client/formsysmsg.h"

#include <QBoxLayout>
#include <QDebug>
#include <QEvent>
#include <QLabel>
#include <QTimer>

#include "client/db.h"
#include "client/globals.h"
#include "ui_formsysmsg.h"

namespace {

int g_repeat = 0;  // numbers consecutive type-6 messages

const char* familyFor(int tip)
{
    return tip == 3 ? "Verdana" : "MS Reference Sans Serif";
}

// The least height a layout item can have at its present width.
int leastHeight(QLayoutItem* item)
{
    if (item->hasHeightForWidth())
        return item->minimumHeightForWidth(item->geometry().width());
    return item->minimumSize().height();
}

// How much taller the widget can grow in the layout while every other item
// keeps its least height: what the others have above it (less than nothing
// where the layout squeezed them), in each vertical layout on the way from
// the layout to the widget. False: the widget is not in the layout.
bool slackFor(QLayout* layout, QWidget* widget, int* slack)
{
    int index = layout->indexOf(widget);
    *slack = 0;
    for (int i = 0; index < 0 && i < layout->count(); ++i) {
        QLayout* sub = layout->itemAt(i)->layout();
        if (sub && slackFor(sub, widget, slack))
            index = i;
    }
    if (index < 0)
        return false;
    auto* box = qobject_cast<QBoxLayout*>(layout);
    if (!box || (box->direction() != QBoxLayout::TopToBottom && box->direction() != QBoxLayout::BottomToTop))
        return true;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (i != index && !item->isEmpty())
            *slack += item->geometry().height() - leastHeight(item);
    }
    return true;
}

}  // namespace

FormSysMsg::FormSysMsg(QWidget* parent) : QWidget(parent), ui(new Ui::FormSysMsg), room_(QWIDGETSIZE_MAX)
{
    ui->setupUi(this);
    ui->label->setText(QString());
    // The window's layout would ask a layout of the strip's own for its
    // size, not the strip: the label is placed by hand instead.
    delete ui->verticalLayout;
    ui->verticalLayout = nullptr;
    full_ = makeMeasure("fullSize");
    least_ = makeMeasure("leastSize");
    ui->label->setGeometry(rect().marginsRemoved(full_.ui->verticalLayout->contentsMargins()));
    hide();
}

FormSysMsg::~FormSysMsg()
{
    delete least_.ui;
    delete full_.ui;
    delete ui;
}

FormSysMsg::Measure FormSysMsg::makeMeasure(const char* name)
{
    Measure m{new QWidget(this), new Ui::FormSysMsg};
    m.ui->setupUi(m.form);
    m.form->setObjectName(QLatin1String(name));
    m.ui->label->setObjectName(QLatin1String(name) + QStringLiteral("Label"));
    m.ui->label->setText(QString());
    // Never shown; its label counts in its layout all the same.
    m.form->hide();
    m.ui->label->setVisible(true);
    m.form->ensurePolished();
    return m;
}

void FormSysMsg::setMeasuredText(const QString& text)
{
    full_.ui->label->setText(text);
    least_.ui->label->setText(text);
}

int FormSysMsg::pointSizeFor(int tip)
{
    return tip == 3 ? 24 : tip == 8 ? 16 : 20;
}

QString FormSysMsg::styleFor(int tip)
{
    return styleFor(tip, pointSizeFor(tip));
}

QString FormSysMsg::styleFor(int tip, int points)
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
    return colour + QStringLiteral("font: 75 %1pt '%2';").arg(points).arg(QLatin1String(familyFor(tip)));
}

void FormSysMsg::setStyle(int tip)
{
    tip_ = tip;
    points_ = pointSizeFor(tip);
    ui->label->setStyleSheet(styleFor(tip));
    full_.ui->label->setStyleSheet(styleFor(tip));
    least_.ui->label->setStyleSheet(styleFor(tip, kMinPointSize));
    updateGeometry();
    fit();
}

QSize FormSysMsg::sizeHint() const
{
    QSize size = full_.form->sizeHint();
    size.setHeight(qMin(size.height(), qMax(room_, least_.form->sizeHint().height())));
    return size;
}

QSize FormSysMsg::minimumSizeHint() const
{
    return full_.form->minimumSizeHint();
}

bool FormSysMsg::hasHeightForWidth() const
{
    return true;
}

int FormSysMsg::heightForWidth(int width) const
{
    const int full = full_.form->heightForWidth(width);
    if (full <= room_)
        return full;
    return qMax(room_, least_.form->heightForWidth(width));
}

void FormSysMsg::updateRoom()
{
    roomAsked_ = false;
    QWidget* parent = isWindow() ? nullptr : parentWidget();
    if (watched_ != parent) {
        if (watched_)
            watched_->removeEventFilter(this);
        watched_ = parent;
        if (parent)
            parent->installEventFilter(this);
    }
    // A hidden strip is no part of its window's layout, and keeps its room.
    if (parent && !isVisible())
        return;
    int slack = 0;
    const bool placed = parent && parent->layout() && slackFor(parent->layout(), this, &slack);
    const int room = placed ? height() + slack : QWIDGETSIZE_MAX;
    if (room == room_)
        return;
    room_ = room;
    updateGeometry();
}

void FormSysMsg::askRoom()
{
    // After the layout at work has placed the widgets.
    if (roomAsked_)
        return;
    roomAsked_ = true;
    QMetaObject::invokeMethod(this, &FormSysMsg::updateRoom, Qt::QueuedConnection);
}

bool FormSysMsg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == watched_ && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        askRoom();
    return QWidget::eventFilter(watched, event);
}

void FormSysMsg::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    ui->label->setGeometry(rect().marginsRemoved(full_.ui->verticalLayout->contentsMargins()));
    fit();
}

void FormSysMsg::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateRoom();
    fit();
}

bool FormSysMsg::labelShowsAll() const
{
    // What the layout checks of the client's windows hold a wrapped label to.
    const QLabel* label = ui->label;
    return label->minimumSizeHint().width() <= label->width() &&
           label->heightForWidth(label->width()) <= label->height();
}

void FormSysMsg::fit()
{
    if (tip_ < 0)
        return;
    ui->label->ensurePolished();
    auto showsAllAt = [this](int points) {
        if (points != points_) {
            ui->label->setStyleSheet(styleFor(tip_, points));
            points_ = points;
        }
        return labelShowsAll();
    };
    const int full = pointSizeFor(tip_);
    if (showsAllAt(full) || full <= kMinPointSize)
        return;
    // A message that is not whole even at kMinPointSize shows at that size:
    // smaller type would not be read.
    int best = kMinPointSize;
    int low = kMinPointSize + 1;
    int high = full - 1;
    while (low <= high) {
        const int mid = (low + high) / 2;
        if (showsAllAt(mid)) {
            best = mid;
            low = mid + 1;
        } else {
            high = mid - 1;
        }
    }
    showsAllAt(best);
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
    setMeasuredText(entry.text);
    setStyle(entry.tip);
    QTimer::singleShot(entry.ms, this, &FormSysMsg::onClearMsg);
    ++pending_;
}

void FormSysMsg::onClearMsg()
{
    if (pending_ > 0 && --pending_ > 0)
        return;
    ui->label->setText(QString());
    setMeasuredText(QString());
    updateGeometry();
    if (queue_.isEmpty())
        hide();
    else
        showNextMsg();
}
