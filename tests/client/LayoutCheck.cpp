/*
 * Reports, one line each, what a window cuts off: a widget smaller than its content asks, a table
 * column narrower than its cells or header, and a widget placed past its parent's edge.
 * ClippedWidgets lays the window out and runs pending events, then walks all of its descendants.
 * It skips hidden widgets and inner parts of composite widgets, and asks Need for each widget's
 * wanted size and the directions that matter. ShowsEverything turns that list into a gtest result.
 */
#include "tests/client/LayoutCheck.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTabBar>
#include <QTableView>

namespace korva_test {

namespace {

// Gives "name (Class) "text"", with "-" for an unnamed widget and no quotes when the text is
// empty, e.g. okButton (QPushButton) "OK".
QString Describe(const QWidget* w, const QString& text)
{
    QString out = w->objectName().isEmpty() ? QStringLiteral("-") : w->objectName();
    out += QStringLiteral(" (%1)").arg(QLatin1String(w->metaObject()->className()));
    if (!text.isEmpty())
        out += QStringLiteral(" \"%1\"").arg(text);
    return out;
}

// Inner widgets of others (the editor of a spin box or combo box, the
// viewport, headers and scroll bars of views and text panes, a tab bar's
// arrows) are checked with their owner.
bool IsPartOfAnother(const QWidget* w)
{
    // Any ancestor below the window counts, so every widget inside a scroll area's content is
    // skipped as well.
    for (const QWidget* p = w->parentWidget(); p && !p->isWindow(); p = p->parentWidget()) {
        if (qobject_cast<const QAbstractSpinBox*>(p) || qobject_cast<const QComboBox*>(p) ||
            qobject_cast<const QAbstractScrollArea*>(p) || qobject_cast<const QTabBar*>(p) ||
            qobject_cast<const QScrollBar*>(p))
            return true;
    }
    return false;
}

void CheckColumns(const QTableView* view, QStringList& out)
{
    const QHeaderView* header = view->horizontalHeader();
    const QAbstractItemModel* model = view->model();
    if (!model)
        return;
    for (int c = 0; c < model->columnCount(); ++c) {
        if (view->isColumnHidden(c))
            continue;
        // The cast reaches the public declaration in QAbstractItemView, and the virtual call still
        // runs the table's own version.
        const int contents = static_cast<const QAbstractItemView*>(view)->sizeHintForColumn(c);
        // A hidden header asks nothing. With cells needing 60 and a title needing 85, need is 85,
        // so a section 80 wide is reported.
        const int need = qMax(contents, header->isHidden() ? 0 : header->sectionSizeHint(c));
        if (header->sectionSize(c) < need)
            out << Describe(view, model->headerData(c, Qt::Horizontal).toString()) +
                       QStringLiteral(": column %1 is %2 wide, needs %3").arg(c).arg(header->sectionSize(c)).arg(need);
    }
}

// What the widget needs in the directions that count for it; an invalid
// size for a widget that shows no text of its own.
QSize Need(QWidget* w, QString* text, Qt::Orientations* which)
{
    // A form's maximum caps the need: a widget capped at 100 px wide needs at most 100, even when
    // its hint asks 140.
    const QSize hint = w->sizeHint().boundedTo(w->maximumSize());
    *which = Qt::Horizontal | Qt::Vertical;
    if (auto* label = qobject_cast<QLabel*>(w)) {
        *text = label->text();
        if (text->isEmpty())
            return QSize();
        if (label->wordWrap())
            return QSize(label->minimumSizeHint().width(), label->heightForWidth(label->width()));
        return hint;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        *text = button->text();
        return hint;
    }
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(w)) {
        *text = spin->text();
        return hint;
    }
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        // An editable box scrolls its text; a fixed one must show it whole.
        *text = combo->currentText();
        if (combo->isEditable())
            *which = Qt::Vertical;
        return hint;
    }
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        *text = edit->text();
        *which = Qt::Vertical;
        return hint;
    }
    if (auto* group = qobject_cast<QGroupBox*>(w)) {
        *text = group->title();
        // For a group box its least size counts as need, not its preferred one.
        return group->minimumSizeHint().boundedTo(w->maximumSize());
    }
    if (auto* bar = qobject_cast<QTabBar*>(w)) {
        // Narrower than its hint, the bar shortens its tabs' texts.
        for (int i = 0; i < bar->count(); ++i)
            *text += (i ? QStringLiteral("|") : QString()) + bar->tabText(i);
        return hint;
    }
    if (qobject_cast<QProgressBar*>(w)) {
        *which = Qt::Vertical;
        return hint;
    }
    // Any other widget gets no size check, only the parent-edge check.
    return QSize();
}

}  // namespace

QStringList ClippedWidgets(QWidget* window)
{
    // Activating first applies pending geometry, so the sizes read below are the laid-out ones.
    if (window->layout())
        window->layout()->activate();
    QCoreApplication::processEvents();
    QStringList out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // isVisibleTo judges against the window, so children of a window not yet shown are still
        // checked.
        if (!w->isVisibleTo(window) || IsPartOfAnother(w))
            continue;
        if (auto* view = qobject_cast<QTableView*>(w))
            CheckColumns(view, out);
        QString text;
        Qt::Orientations which;
        const QSize need = Need(w, &text, &which);
        const QSize have = w->size();
        // For example, have 80x23 against need 96x23 with Horizontal counting gives ": 80x23,
        // needs 96x23". A line edit counts only Vertical, so its short width passes.
        if (need.isValid() && (((which & Qt::Horizontal) && have.width() < need.width()) ||
                               ((which & Qt::Vertical) && have.height() < need.height()))) {
            out << Describe(w, text) + QStringLiteral(": %1x%2, needs %3x%4")
                                           .arg(have.width())
                                           .arg(have.height())
                                           .arg(need.width())
                                           .arg(need.height());
            // A widget already reported for its size is not reported again for where it lies.
            continue;
        }
        // A widget placed past its parent's edge is cut off by the parent.
        const QWidget* parent = w->parentWidget();
        // Geometry is in the parent's coordinates: in a parent 200 wide, a child at x 150 and 60
        // wide reaches 210 and is reported.
        if (parent && !QRect(QPoint(0, 0), parent->size()).contains(w->geometry()))
            out << Describe(w, text) + QStringLiteral(": reaches past its parent %1").arg(parent->objectName());
    }
    return out;
}

::testing::AssertionResult ShowsEverything(QWidget* window)
{
    const QStringList faults = ClippedWidgets(window);
    if (faults.isEmpty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << window->metaObject()->className() << " cuts off:\n"
                                         << faults.join(QLatin1Char('\n')).toStdString();
}

}  // namespace korva_test
