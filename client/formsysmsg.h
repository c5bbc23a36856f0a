// The one-line message strip: shows queued messages one after another, each
// for its own time, coloured by its type, and hides when none is left.
// Messages of types 0 to 5 are also written to the local log.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>

namespace Ui {
class FormSysMsg;
}

class FormSysMsg : public QWidget {
    Q_OBJECT
public:
    explicit FormSysMsg(QWidget* parent = nullptr);
    ~FormSysMsg() override;

    // The label's style sheet for a message type.
    static QString styleFor(int tip);
    void setStyle(int tip);
    void showNextMsg();

    QString text() const;
    QString styleSheetText() const;
    int queued() const { return queue_.count(); }

public slots:
    void onNewMsg(QString msg, int tip, int mstime);
    void onNewMsg(QString msg, int tip);
    void onClearMsg();

private:
    struct Entry {
        QString text;
        int tip;
        int ms;
    };
    Ui::FormSysMsg* ui;
    int pending_ = 0;
    QList<Entry> queue_;
};
