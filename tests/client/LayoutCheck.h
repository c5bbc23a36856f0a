// Finds what a window cuts off with the fonts at hand: each shown label,
// button, editor, group title and tab against the size its content asks for
// (its size hint, as far as the form's own maximum allows), and each table
// column against its contents and header.
#pragma once

#include <gtest/gtest.h>

#include <QStringList>

class QWidget;

namespace korva_test {

// One line per fault: "name (Class) "text": 80x23, needs 96x23". Lays the
// window out first; the window should be shown.
QStringList ClippedWidgets(QWidget* window);

// For EXPECT_TRUE: fails with the faults of ClippedWidgets, one a line.
::testing::AssertionResult ShowsEverything(QWidget* window);

}  // namespace korva_test
