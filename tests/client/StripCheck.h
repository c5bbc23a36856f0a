// What a user sees of a message strip in its window: the message whole,
// inside the strip and the window; at its type's size where the strip's room
// holds it so, else at the largest size the room holds, never below 10 pt; a
// word wider than a line broken, and only such a word.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QRegularExpression>
#include <QSize>
#include <QTextBoundaryFinder>
#include <QtMath>

#include "client/formsysmsg.h"
#include "tests/client/LayoutCheck.h"
#include "tests/client/RunUntil.h"

// Sizes as 570x387 in failure messages.
inline void PrintTo(const QSize& size, std::ostream* out)
{
    *out << size.width() << 'x' << size.height();
}

namespace korva_test {

// A report number that is one word, wider than any window's strip at its
// type's size.
inline QString LongReportNumber()
{
    return QStringLiteral("_DOLGA_OZNAKA_ZAPISNIKA_0123456789_ABCDEFGHIJ_KLMNOPQRST_UVWXYZ_ZADNJI_DEL");
}

// The mark at which the strip breaks a word; a reader does not see it.
inline QChar StripBreak()
{
    return QChar(0x200B);
}

inline QLabel* StripLabel(const FormSysMsg* strip)
{
    return strip->findChild<QLabel*>(QStringLiteral("label"));
}

// The width a line of the label has for its text.
inline int LineWidth(const QLabel* label)
{
    const QMargins m = label->contentsMargins();
    return label->width() - 2 * label->margin() - m.left() - m.right();
}

inline int WordWidth(const QString& word, const QFont& font)
{
    return qCeil(QFontMetricsF(font).horizontalAdvance(word));
}

// The text with each word wider than a line of lineWidth broken between any
// two of its characters.
inline QString BreakLongWords(const QString& text, const QFont& font, int lineWidth)
{
    QString out;
    for (const QString& part : text.split(QRegularExpression(QStringLiteral("(?=\\s)|(?<=\\s)")))) {
        if (WordWidth(part, font) <= lineWidth) {
            out += part;
            continue;
        }
        QTextBoundaryFinder chars(QTextBoundaryFinder::Grapheme, part);
        int from = 0;
        for (int to = chars.toNextBoundary(); to > 0; to = chars.toNextBoundary()) {
            out += (from ? QString(StripBreak()) : QString()) + part.mid(from, to - from);
            from = to;
        }
    }
    return out;
}

// Whether the message, set at the given size (its long words broken or not)
// as the strip's label sets it, would show whole in the label's present size.
inline bool WouldShowWhole(const QLabel* shown, const QString& text, int tip, int points, bool broken)
{
    QLabel probe;
    probe.setWordWrap(true);
    probe.setAlignment(shown->alignment());
    probe.setMargin(shown->margin());
    probe.setIndent(shown->indent());
    probe.setContentsMargins(shown->contentsMargins());
    probe.setStyleSheet(FormSysMsg::styleFor(tip, points));
    probe.ensurePolished();
    probe.setText(broken ? BreakLongWords(text, probe.font(), LineWidth(shown)) : text);
    return probe.minimumSizeHint().width() <= shown->width() &&
           probe.heightForWidth(shown->width()) <= shown->height();
}

// What is wrong with the strip's showing of the message; empty when nothing
// is. The strip's label takes the whole room when the message is set smaller,
// so "the room holds it" is "the label's present size holds it" there.
inline std::string StripFaults(const FormSysMsg* strip, const QString& text, int tip)
{
    const QLabel* label = StripLabel(strip);
    if (!label || !strip->isVisible() || !label->isVisible())
        return "the strip or its label is not shown";
    QString out;
    const QString read = QString(label->text()).remove(StripBreak());
    if (read != text || strip->text() != text)
        out += QStringLiteral("shows \"%1\"; ").arg(read);
    // Inside the strip, the strip inside its window.
    const QWidget* window = strip->window();
    const QRect inWindow(strip->mapTo(window, QPoint(0, 0)), strip->size());
    if (!strip->rect().contains(label->geometry()) || !window->rect().contains(inWindow))
        out += QStringLiteral("the label %1,%2 %3x%4 is not inside the strip %5x%6 at %7,%8 in %9x%10; ")
                   .arg(label->x())
                   .arg(label->y())
                   .arg(label->width())
                   .arg(label->height())
                   .arg(strip->width())
                   .arg(strip->height())
                   .arg(inWindow.x())
                   .arg(inWindow.y())
                   .arg(window->width())
                   .arg(window->height());
    if (label->minimumSizeHint().width() > label->width() || label->heightForWidth(label->width()) > label->height())
        out += QStringLiteral("%1x%2 is cut off, needs %3x%4; ")
                   .arg(label->width())
                   .arg(label->height())
                   .arg(label->minimumSizeHint().width())
                   .arg(label->heightForWidth(label->width()));
    // Set as the style says, in the size the strip reports.
    const int points = label->font().pointSize();
    if (points != strip->pointSize() || label->styleSheet() != FormSysMsg::styleFor(tip, points))
        out += QStringLiteral("set in %1 pt by \"%2\"; ").arg(points).arg(label->styleSheet());
    const int full = FormSysMsg::pointSizeFor(tip);
    if (points < FormSysMsg::kMinPointSize || points > full)
        out += QStringLiteral("%1 pt is out of %2..%3 pt; ").arg(points).arg(FormSysMsg::kMinPointSize).arg(full);
    // Words are broken only where one is wider than a line, even at 10 pt;
    // only such words; and then at the largest size that holds it.
    const bool broken = label->text().contains(StripBreak());
    if (broken && WouldShowWhole(label, text, tip, FormSysMsg::kMinPointSize, false))
        out += QStringLiteral("broken, but whole at %1 pt unbroken; ").arg(FormSysMsg::kMinPointSize);
    for (const QString& word : label->text().split(QRegularExpression(QStringLiteral("\\s+")))) {
        QString plain = word;
        plain.remove(StripBreak());
        if (word.contains(StripBreak()) && WordWidth(plain, label->font()) <= LineWidth(label))
            out += QStringLiteral("\"%1\" is broken but fits a line; ").arg(plain);
    }
    if (points < full && WouldShowWhole(label, text, tip, full, broken))
        out += QStringLiteral("set in %1 pt, but whole at its type's %2 pt; ").arg(points).arg(full);
    if (points < full && WouldShowWhole(label, text, tip, points + 1, broken))
        out += QStringLiteral("set in %1 pt, but whole at %2 pt; ").arg(points).arg(points + 1);
    return out.toStdString();
}

// Waits until the window shows everything, the strip shows the message as
// above and, where asked, as wanted, and all stays so from one look to the
// next (the window laid out between them); what is wrong when it does not.
inline std::string StripSettles(QWidget* window, const FormSysMsg* strip, const QString& text, int tip,
                                const std::function<bool()>& wanted = {})
{
    std::string faults;
    QString seen;
    bool same = false;
    RunUntil([&] {
        faults = ClippedWidgets(window).join(QLatin1Char('\n')).toStdString();
        faults += StripFaults(strip, text, tip);
        if (wanted && !wanted())
            faults += "not as wanted";
        const QRect label = StripLabel(strip)->geometry();
        const QString now = QStringLiteral("%1 pt, %2,%3 %4x%5 in %6x%7")
                                .arg(strip->pointSize())
                                .arg(label.x())
                                .arg(label.y())
                                .arg(label.width())
                                .arg(label.height())
                                .arg(window->width())
                                .arg(window->height());
        same = now == seen;
        seen = now;
        return faults.empty() && same;
    });
    return faults.empty() && !same ? "does not settle: " + seen.toStdString() : faults;
}

// A message shown in a window's strip by a test: its type, and whether it is
// set smaller at the window's first size.
struct StripCase {
    QString text;
    int tip;
    bool shrunk;
};

// Makes text the strip's message for as long as the test needs it.
inline void ShowInStrip(FormSysMsg* strip, const QString& text, int tip)
{
    strip->onNewMsg(text, tip, 600000);
    while (strip->text() != text)
        strip->onClearMsg();
}

// At the window's first size, its smallest and the whole screen: the strip
// shows each message in turn as StripSettles says, and the window keeps its
// width (at its smallest it gives the strip its height) and its least width,
// also once the strip is empty again. The last message, a short one, has its
// type's full size and style again. The window's first size is left.
inline void ExpectStripKeepsItsWindow(QWidget* window, FormSysMsg* strip, const std::vector<StripCase>& cases,
                                      int lastPoints, const QString& lastStyle)
{
    const QSize screen = window->screen()->availableGeometry().size();
    const QSize sizes[] = {window->size(), QSize(1, 1), screen};
    for (const QSize& size : sizes) {
        window->resize(size);
        ASSERT_TRUE(RunUntil([&] { return window->size() == size.expandedTo(window->minimumSize()); }));
        const QSize before = window->size();
        const int leastWidth = window->minimumWidth();
        EXPECT_LE(before.width(), screen.width());
        for (const StripCase& c : cases) {
            SCOPED_TRACE(QStringLiteral("%1x%2: %3").arg(before.width()).arg(before.height()).arg(c.text).toStdString());
            ShowInStrip(strip, c.text, c.tip);
            EXPECT_EQ(StripSettles(window, strip, c.text, c.tip), "");
            EXPECT_EQ(window->width(), before.width());
            if (size != sizes[1]) {
                EXPECT_EQ(window->height(), before.height());
            }
            EXPECT_EQ(window->minimumWidth(), leastWidth);
            if (size == sizes[0]) {
                EXPECT_EQ(strip->pointSize() < FormSysMsg::pointSizeFor(c.tip), c.shrunk);
            }
        }
        EXPECT_EQ(StripLabel(strip)->font().pointSize(), lastPoints);
        EXPECT_EQ(StripLabel(strip)->styleSheet(), lastStyle);
        strip->onClearMsg();
        ASSERT_TRUE(RunUntil([&] { return !strip->isVisible(); }));
        window->layout()->activate();
        EXPECT_EQ(window->width(), before.width());
        EXPECT_EQ(window->minimumWidth(), leastWidth);
    }
    window->resize(sizes[0]);
}

}  // namespace korva_test
