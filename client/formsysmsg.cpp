#include "client/formsysmsg.h"

#include <QBoxLayout>
#include <QDebug>
#include <QEvent>
#include <QFontMetricsF>
#include <QHash>
#include <QLabel>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QtMath>

#include "client/db.h"
#include "client/globals.h"
#include "ui_formsysmsg.h"

namespace {

int g_repeat = 0;  // numbers consecutive type-6 messages

// A place where a line may end, which nobody sees: a zero width space.
const QChar kBreak(0x200B);

// What a label's width has besides its lines of text.
int labelExtra(const QLabel* label)
{
    const QMargins m = label->contentsMargins();
    int extra = 2 * label->margin() + m.left() + m.right();
    if (label->indent() > 0 && (label->alignment() & (Qt::AlignLeft | Qt::AlignRight)))
        extra += label->indent();
    return extra;
}

// The text with each run between two places where a line may end that is
// wider than a line of lineWidth broken between any two of its characters.
QString breakLongWords(const QString& text, const QFont& font, int lineWidth)
{
    const QFontMetricsF metrics(font);
    QTextBoundaryFinder lines(QTextBoundaryFinder::Line, text);
    QString out;
    int from = 0;
    while (from < text.size()) {
        int to = lines.toNextBoundary();
        if (to < 0)
            to = text.size();
        const QString run = text.mid(from, to - from);
        from = to;
        if (qCeil(metrics.horizontalAdvance(run.trimmed())) <= lineWidth) {
            out += run;
            continue;
        }
        QTextBoundaryFinder letters(QTextBoundaryFinder::Grapheme, run);
        for (int start = 0, end = letters.toNextBoundary(); end > 0; start = end, end = letters.toNextBoundary()) {
            if (start > 0)
                out += kBreak;
            out += run.midRef(start, end - start);
        }
    }
    return out;
}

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
    probe_ = makeMeasure("probe");
    ui->label->setGeometry(rect().marginsRemoved(full_.ui->verticalLayout->contentsMargins()));
    hide();
}

FormSysMsg::~FormSysMsg()
{
    delete probe_.ui;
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
    choices_.clear();
    full_.ui->label->setText(text);
}

QString FormSysMsg::shownText(const QLabel* label, int labelWidth, bool broken) const
{
    return broken ? breakLongWords(text_, label->font(), labelWidth - labelExtra(label)) : text_;
}

QLabel* FormSysMsg::probeAt(int points) const
{
    QLabel* label = probe_.ui->label;
    if (probePoints_ != points) {
        label->setStyleSheet(styleFor(tip_, points));
        probePoints_ = points;
    }
    return label;
}

int FormSysMsg::measuredHeight(int points, int width, bool broken) const
{
    QLabel* label = probeAt(points);
    const QMargins margins = probe_.ui->verticalLayout->contentsMargins();
    const int labelWidth = width - margins.left() - margins.right();
    label->setText(shownText(label, labelWidth, broken));
    if (label->minimumSizeHint().width() > labelWidth)
        return -1;
    return probe_.form->heightForWidth(width);
}

FormSysMsg::Choice FormSysMsg::choose(int width, int room) const
{
    const quint64 key = (quint64(quint32(width)) << 32) | quint32(room);
    const auto known = choices_.constFind(key);
    if (known != choices_.constEnd())
        return *known;
    // Whole words where any size shows them whole, smaller type before a
    // broken word; the largest size the room holds.
    const int full = pointSizeFor(tip_);
    Choice choice{kMinPointSize, true, room, false};
    for (const bool broken : {false, true}) {
        const int atFull = measuredHeight(full, width, broken);
        if (atFull >= 0 && atFull <= room) {
            choice = Choice{full, broken, atFull, true};
            break;
        }
        int low = kMinPointSize;
        int high = full - 1;
        while (low <= high) {
            const int mid = (low + high) / 2;
            const int height = measuredHeight(mid, width, broken);
            if (height >= 0 && height <= room) {
                choice = Choice{mid, broken, height, true};
                low = mid + 1;
            } else {
                high = mid - 1;
            }
        }
        if (choice.whole)
            break;
    }
    choices_.insert(key, choice);
    return choice;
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
    probePoints_ = 0;
    choices_.clear();
    relayout();
    fit();
}

void FormSysMsg::relayout()
{
    updateGeometry();
    // The strip's new height at once, as Qt lays a window out when a widget
    // in it is shown: a new message is never set in the height of the one
    // before it.
    QWidget* parent = isWindow() ? nullptr : parentWidget();
    if (parent && isVisible() && parent->layout())
        parent->layout()->activate();
}

QSize FormSysMsg::sizeHint() const
{
    // No width of its own: the window's other widgets give it its width.
    const int least = minimumSizeHint().width();
    return QSize(least, heightForWidth(qMax(width(), least)));
}

QSize FormSysMsg::minimumSizeHint() const
{
    // As narrow as a line of one letter at kMinPointSize, whatever the
    // message: a longer word is broken, never the window widened.
    const QMargins margins = full_.ui->verticalLayout->contentsMargins();
    const QLabel* label = least_.ui->label;
    const int letter = QFontMetrics(label->font()).horizontalAdvance(QLatin1Char('W'));
    return QSize(margins.left() + margins.right() + labelExtra(label) + letter,
                 full_.form->minimumSizeHint().height());
}

bool FormSysMsg::hasHeightForWidth() const
{
    return true;
}

int FormSysMsg::heightForWidth(int width) const
{
    // What the message needs at the size the room holds, and no more; the
    // whole room for one that is not whole even at kMinPointSize.
    if (tip_ < 0)
        return full_.form->heightForWidth(width);
    return choose(width, room_).height;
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
    choices_.clear();
    relayout();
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

void FormSysMsg::fit()
{
    if (tip_ < 0)
        return;
    QLabel* label = ui->label;
    label->ensurePolished();
    const Choice choice = choose(width(), height());
    if (choice.points != points_) {
        label->setStyleSheet(styleFor(tip_, choice.points));
        points_ = choice.points;
    }
    const QString shown = shownText(label, label->width(), choice.broken);
    label->setText(choice.whole ? shown : beginning(shown, label->width(), label->height()));
}

QString FormSysMsg::beginning(const QString& shown, int labelWidth, int labelHeight) const
{
    // The longest run of whole letters from the start that, with the mark of
    // the cut, the label holds at kMinPointSize.
    QLabel* label = probeAt(kMinPointSize);
    QList<int> ends;
    QTextBoundaryFinder letters(QTextBoundaryFinder::Grapheme, shown);
    for (int end = letters.toNextBoundary(); end > 0; end = letters.toNextBoundary())
        ends << end;
    auto cutAt = [&](int end) {
        QString head = shown.left(end);
        while (!head.isEmpty() && (head.back().isSpace() || head.back() == kBreak))
            head.chop(1);
        return head + QChar(0x2026);
    };
    int best = 0;
    int low = 1;
    int high = ends.size() - 1;
    while (low <= high) {
        const int mid = (low + high) / 2;
        label->setText(cutAt(ends[mid]));
        if (label->heightForWidth(labelWidth) <= labelHeight) {
            best = mid;
            low = mid + 1;
        } else {
            high = mid - 1;
        }
    }
    return ends.isEmpty() ? shown : cutAt(ends[best]);
}

QString FormSysMsg::text() const
{
    return text_;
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
    text_ = entry.text;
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
    text_.clear();
    ui->label->setText(QString());
    setMeasuredText(QString());
    updateGeometry();
    if (queue_.isEmpty())
        hide();
    else
        showNextMsg();
}
