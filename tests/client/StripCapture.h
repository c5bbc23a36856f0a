// Collects the texts the client's message strips are given, from their
// trace lines, while the object lives; other debug lines are dropped.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace korva_test {

class StripCapture {
public:
    StripCapture()
    {
        texts().clear();
        previous() = qInstallMessageHandler(&StripCapture::handle);
    }
    ~StripCapture() { qInstallMessageHandler(previous()); }
    StripCapture(const StripCapture&) = delete;
    StripCapture& operator=(const StripCapture&) = delete;

    static QStringList& texts()
    {
        static QStringList list;
        return list;
    }

private:
    static QtMessageHandler& previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (text.startsWith(QLatin1String("FormSysMsg::onNewMsg:"))) {
            const int first = text.indexOf(QLatin1Char('"'));
            texts() << text.mid(first + 1, text.lastIndexOf(QLatin1Char('"')) - first - 1);
            return;
        }
        if (type != QtDebugMsg && previous() && !text.contains(QLatin1String("propagateSizeHints")))
            previous()(type, context, text);
    }
};

}  // namespace korva_test
