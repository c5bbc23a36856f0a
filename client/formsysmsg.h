// The message strip: shows queued messages one after another, each for its
// own time, coloured by its type, and hides when none is left. Messages of
// types 0 to 5 are also written to the local log.
//
// The strip's room is what its window's layout can give it while every other
// widget keeps its minimum size. A message that room holds at its type's size
// shows as it always did; a longer one is shown smaller, down to
// kMinPointSize, so that it shows whole. A word wider than a line even at
// kMinPointSize is broken between any two letters, at the largest size the
// room then holds: no message makes the strip or its window wider. The strip
// is as tall as its message needs at the size it is shown in, and leaves the
// rest of the room to its window. A message that is not whole even at
// kMinPointSize takes the room and shows its beginning, cut with "…".
#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;

namespace Ui {
class FormSysMsg;
}

class FormSysMsg : public QWidget {
    Q_OBJECT
public:
    explicit FormSysMsg(QWidget* parent = nullptr);
    ~FormSysMsg() override;

    // The smallest type a message is shrunk to: the windows' own text size.
    static constexpr int kMinPointSize = 10;

    // The label's style sheet for a message type, at the type's own size or
    // at the given one.
    static QString styleFor(int tip);
    static QString styleFor(int tip, int points);
    static int pointSizeFor(int tip);
    void setStyle(int tip);
    void showNextMsg();

    // The message shown, as it was given.
    QString text() const;
    QString styleSheetText() const;
    // The size the shown message has.
    int pointSize() const { return points_; }
    int queued() const { return queue_.count(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

public slots:
    void onNewMsg(QString msg, int tip, int mstime);
    void onNewMsg(QString msg, int tip);
    void onClearMsg();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // A hidden copy of the form that holds the message at one size.
    struct Measure {
        QWidget* form;
        Ui::FormSysMsg* ui;
    };
    Measure makeMeasure(const char* name);
    void setMeasuredText(const QString& text);
    // The probe's label, set at the size.
    QLabel* probeAt(int points) const;
    // The height the form needs at the width with the message at the size,
    // its long words broken or not; -1 where a word is wider than a line.
    int measuredHeight(int points, int width, bool broken) const;
    // The size, breaking and height of the message at a width in a room.
    struct Choice {
        int points;
        bool broken;
        int height;  // the room where the message is not whole
        bool whole;
    };
    Choice choose(int width, int room) const;
    // The shown text's beginning, with "…" where it is cut, that a label of
    // the size holds at kMinPointSize.
    QString beginning(const QString& shown, int labelWidth, int labelHeight) const;
    // The message as the label shows it: with each word that is wider than
    // the label's line broken, where broken.
    QString shownText(const QLabel* label, int labelWidth, bool broken) const;
    // The strip's room in its window, from its layout; askRoom has it
    // measured once the layout at work is done.
    void updateRoom();
    void askRoom();
    // The window's layout asked for the strip's height and done at once.
    void relayout();
    // The label's size and text as chosen for the strip's present size.
    void fit();

    struct Entry {
        QString text;
        int tip;
        int ms;
    };
    Ui::FormSysMsg* ui;
    QString text_;
    Measure full_;   // at the type's size
    Measure least_;  // at kMinPointSize, for the least width
    Measure probe_;  // at whichever size is measured
    mutable int probePoints_ = 0;
    mutable QHash<quint64, Choice> choices_;  // by width and room
    QPointer<QWidget> watched_;  // the parent whose resizes change the room
    int room_;
    bool roomAsked_ = false;
    int tip_ = -1;
    int points_ = 0;
    int pending_ = 0;
    QList<Entry> queue_;
};
