// What a user sees of a message strip in its window: the message whole,
// inside the strip and the window, as it was given (markup shown as it is
// written); at its type's size where the strip's room holds it so, else at
// the largest size the room holds, never below 10 pt; a word wider than a
// line broken between letters, and only such a word; the strip as tall as
// the message needs and no taller. A message the room does not hold even at
// 10 pt shows its beginning, cut with "…", in all of the room.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QLabel>
#include <QLayout>
#include <QList>
#include <QStringList>
#include <QWidgetItem>
#include <QScreen>
#include <QRegularExpression>
#include <QSize>
#include <QTextBoundaryFinder>
#include <QTextDocument>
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

// One word of the given number of letters, as a long table name or report
// number is.
inline QString LongWord(int letters)
{
    const QString pattern = QStringLiteral("ZAPISNIK_0123456789_");
    QString word;
    while (word.size() < letters)
        word += pattern;
    return word.left(letters);
}

// The link's report of a sync that leaves tables short: "Napaka: povezava s
// terenskim strežnikom je prekinjena! Tabele korvaL.TABELA_1, ... in last
// niso prenesene v celoti."
inline QString TablesLeftShort(int count, const QString& last)
{
    QStringList names;
    for (int i = 1; i < count; ++i)
        names << QStringLiteral("korvaL.TABELA_%1").arg(i);
    return QStringLiteral("Napaka: povezava s terenskim strežnikom je prekinjena! Tabele %1 in %2 niso prenesene v "
                          "celoti.")
        .arg(names.join(QStringLiteral(", ")), last);
}

// A report number with a decomposed "Ž" and an emoji, each one letter of
// two UTF-16 units, wider than any window's strip even at 10 pt.
inline QString ReportNumberWithCompositeLetters()
{
    return LongReportNumber() + QStringLiteral("_Z\u030CAGA_") + QString::fromUtf8("\xF0\x9F\x9A\x9A") +
           QStringLiteral("_Z\u030C_") + LongReportNumber().toLower();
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

// A label set as the strip's label sets its message at the given size.
inline void SetLikeStrip(QLabel* probe, const QLabel* shown, int tip, int points)
{
    probe->setWordWrap(true);
    probe->setTextFormat(Qt::PlainText);
    probe->setAlignment(shown->alignment());
    probe->setMargin(shown->margin());
    probe->setIndent(shown->indent());
    probe->setContentsMargins(shown->contentsMargins());
    probe->setStyleSheet(FormSysMsg::styleFor(tip, points));
    probe->ensurePolished();
}

// Whether the message, set at the given size (its long words broken or not)
// as the strip's label sets it, would show whole in a label as wide as the
// shown one and of the given height.
inline bool WouldShowWhole(const QLabel* shown, const QString& text, int tip, int points, bool broken, int height)
{
    QLabel probe;
    SetLikeStrip(&probe, shown, tip, points);
    probe.setText(broken ? BreakLongWords(text, probe.font(), LineWidth(shown)) : text);
    return probe.minimumSizeHint().width() <= shown->width() && probe.heightForWidth(shown->width()) <= height;
}

// The height a widget keeps at least in its window's layout.
inline int LeastHeight(QWidget* widget)
{
    return QWidgetItem(widget).minimumSize().height();
}

// Where a break mark lies inside a letter (a decomposed "Ž", an emoji): the
// letters of the text as the label holds it, without its marks.
inline QString BreaksInsideLetters(const QString& shown)
{
    QString plain;
    QList<int> marks;
    for (const QChar c : shown) {
        if (c == StripBreak())
            marks << plain.size();
        else
            plain += c;
    }
    QTextBoundaryFinder letters(QTextBoundaryFinder::Grapheme, plain);
    QString out;
    for (const int at : marks) {
        letters.setPosition(at);
        if (!letters.isAtBoundary())
            out += QStringLiteral("a break inside the letter at %1 of \"%2\"; ").arg(at).arg(plain);
    }
    return out;
}

// What is wrong with the strip's showing of a message that is cut: only a
// message that the room does not hold even at 10 pt; its beginning, whole
// letters up to the cut, with "…" there, as much of it as the label holds
// and its first line at the top.
inline QString CutFaults(const QLabel* label, const QString& text, int tip, int room)
{
    QString out;
    const int points = label->font().pointSize();
    if (points != FormSysMsg::kMinPointSize)
        out += QStringLiteral("cut at %1 pt; ").arg(points);
    if (WouldShowWhole(label, text, tip, FormSysMsg::kMinPointSize, true, room))
        out += QStringLiteral("cut, but whole at %1 pt in its room of %2 px; ").arg(FormSysMsg::kMinPointSize).arg(room);
    const QString head = label->text().chopped(1);
    QString plain = head;
    plain.remove(StripBreak());
    QTextBoundaryFinder letters(QTextBoundaryFinder::Grapheme, text);
    letters.setPosition(plain.size());
    if (plain.isEmpty() || !text.startsWith(plain) || !letters.isAtBoundary())
        out += QStringLiteral("shows \"%1\", not the message's beginning in whole letters; ").arg(plain);
    const bool atTop = (label->alignment() & Qt::AlignVertical_Mask) == Qt::AlignTop ||
                       label->heightForWidth(label->width()) == label->height();
    if (!atTop)
        out += QStringLiteral("its first line is not at the top; ");
    // One letter more would not be held. A letter inside a broken word
    // comes after a break mark, as the strip breaks it.
    int next = plain.size();
    while (next < text.size() && text.at(next).isSpace())
        ++next;
    letters.setPosition(next);
    const int end = letters.toNextBoundary();
    if (end > 0) {
        QTextBoundaryFinder shownLetters(QTextBoundaryFinder::Grapheme, head);
        shownLetters.toEnd();
        const int last = shownLetters.toPreviousBoundary();
        const bool inBrokenWord = last > 0 && head.at(last - 1) == StripBreak();
        QLabel probe;
        SetLikeStrip(&probe, label, tip, FormSysMsg::kMinPointSize);
        QString between = text.mid(plain.size(), next - plain.size());  // the spaces left out at the cut
        if (between.isEmpty() && inBrokenWord)
            between = StripBreak();
        probe.setText(head + between + text.mid(next, end - next) + QChar(0x2026));
        if (probe.heightForWidth(label->width()) <= label->height())
            out += QStringLiteral("\"%1\" would be held too; ").arg(probe.text());
    }
    return out;
}

// What is wrong with the strip's showing of the message; empty when nothing
// is. The strip's room is its height and what the list, the widget that
// gives way to it, has above its least height.
inline std::string StripFaults(const FormSysMsg* strip, const QString& text, int tip, QWidget* list)
{
    const QLabel* label = StripLabel(strip);
    if (!label || !strip->isVisible() || !label->isVisible())
        return "the strip or its label is not shown";
    QString out;
    const QString read = QString(label->text()).remove(StripBreak());
    const bool cut = read != text && label->text().endsWith(QChar(0x2026));
    if ((read != text && !cut) || strip->text() != text)
        out += QStringLiteral("shows \"%1\"; ").arg(read);
    if (label->textFormat() != Qt::PlainText && Qt::mightBeRichText(label->text()))
        out += QStringLiteral("shows \"%1\" as markup; ").arg(read);
    out += BreaksInsideLetters(label->text());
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
    // The label fills the strip but for the same margin on each side.
    const int around = strip->height() - label->height();
    if (around != strip->width() - label->width() || label->y() * 2 != around)
        out += QStringLiteral("the label %1,%2 %3x%4 is not the strip %5x%6 less its margins; ")
                   .arg(label->x())
                   .arg(label->y())
                   .arg(label->width())
                   .arg(label->height())
                   .arg(strip->width())
                   .arg(strip->height());
    // Set as the style says, in the size the strip reports.
    const int points = label->font().pointSize();
    if (points != strip->pointSize() || label->styleSheet() != FormSysMsg::styleFor(tip, points))
        out += QStringLiteral("set in %1 pt by \"%2\"; ").arg(points).arg(label->styleSheet());
    const int full = FormSysMsg::pointSizeFor(tip);
    if (points < FormSysMsg::kMinPointSize || points > full)
        out += QStringLiteral("%1 pt is out of %2..%3 pt; ").arg(points).arg(FormSysMsg::kMinPointSize).arg(full);
    const int room = label->height() + (list ? list->height() - LeastHeight(list) : 0);
    if (cut) {
        // The list gives all it can.
        if (list && list->height() != LeastHeight(list))
            out += QStringLiteral("cut, while the list keeps %1 px above its least %2 px; ")
                       .arg(list->height())
                       .arg(LeastHeight(list));
        out += CutFaults(label, text, tip, room);
        return out.toStdString();
    }
    // No taller than the message needs: the list keeps the rest.
    if (label->heightForWidth(label->width()) < label->height())
        out += QStringLiteral("%1 px tall around a message of %2 px; ")
                   .arg(label->height())
                   .arg(label->heightForWidth(label->width()));
    // Words are broken only where one is wider than a line, even at 10 pt;
    // only such words; and then at the largest size that holds it.
    const bool broken = label->text().contains(StripBreak());
    if (broken && WouldShowWhole(label, text, tip, FormSysMsg::kMinPointSize, false, room))
        out += QStringLiteral("broken, but whole at %1 pt unbroken; ").arg(FormSysMsg::kMinPointSize);
    for (const QString& word : label->text().split(QRegularExpression(QStringLiteral("\\s+")))) {
        QString plain = word;
        plain.remove(StripBreak());
        if (word.contains(StripBreak()) && WordWidth(plain, label->font()) <= LineWidth(label))
            out += QStringLiteral("\"%1\" is broken but fits a line; ").arg(plain);
    }
    if (points < full && WouldShowWhole(label, text, tip, full, broken, room))
        out += QStringLiteral("set in %1 pt, but whole at its type's %2 pt in %3 px; ").arg(points).arg(full).arg(room);
    if (points < full && WouldShowWhole(label, text, tip, points + 1, broken, room))
        out += QStringLiteral("set in %1 pt, but whole at %2 pt in %3 px; ").arg(points).arg(points + 1).arg(room);
    return out.toStdString();
}

// Waits until the window shows everything, the strip shows the message as
// above and, where asked, as wanted, and all stays so from one look to the
// next (the window laid out between them); what is wrong when it does not.
inline std::string StripSettles(QWidget* window, const FormSysMsg* strip, QWidget* list, const QString& text,
                                int tip, const std::function<bool()>& wanted = {})
{
    std::string faults;
    QString seen;
    bool same = false;
    RunUntil([&] {
        faults = ClippedWidgets(window).join(QLatin1Char('\n')).toStdString();
        faults += StripFaults(strip, text, tip, list);
        if (wanted && !wanted())
            faults += "not as wanted";
        const QRect label = StripLabel(strip)->geometry();
        const QString now = QStringLiteral("%1 pt, %2,%3 %4x%5 in %6x%7, \"%8\"")
                                .arg(strip->pointSize())
                                .arg(label.x())
                                .arg(label.y())
                                .arg(label.width())
                                .arg(label.height())
                                .arg(window->width())
                                .arg(window->height())
                                .arg(StripLabel(strip)->text());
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

// Makes text the strip's message for as long as the test needs it: the
// messages before it are cleared, each at most once.
inline ::testing::AssertionResult ShowInStrip(FormSysMsg* strip, const QString& text, int tip)
{
    strip->onNewMsg(text, tip, 600000);
    for (int before = strip->queued(); strip->text() != text && before >= 0; --before)
        strip->onClearMsg();
    if (strip->text() != text)
        return ::testing::AssertionFailure() << "the strip shows \"" << strip->text().toStdString() << "\"";
    return ::testing::AssertionSuccess();
}

// At the window's first size, its smallest and the whole screen: the strip
// shows each message in turn as StripSettles says, the list keeping what the
// strip does not need, and the window keeps its width (at its smallest it
// gives the strip its height) and its least width, also once the strip is
// empty again. The last message, a short one, has its type's full size and
// style again. The window's first size is left.
inline void ExpectStripKeepsItsWindow(QWidget* window, FormSysMsg* strip, QWidget* list,
                                      const std::vector<StripCase>& cases, int lastPoints, const QString& lastStyle)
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
            ASSERT_TRUE(ShowInStrip(strip, c.text, c.tip));
            EXPECT_EQ(StripSettles(window, strip, list, c.text, c.tip), "");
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
