// Helpers shared by the client tests: a scripted RPC peer that answers by
// method name, and JSON reading of the requests it recorded.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "tests/support/ScriptedPeer.h"

namespace korva_test {

struct Rpc {
    QString method;
    QJsonArray params;
};

inline Rpc ParseRpc(const std::string& text)
{
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
    return Rpc{o.value(QStringLiteral("method")).toString(), o.value(QStringLiteral("params")).toArray()};
}

// Answers each request with what the handler gives for it: a JSON result
// text, or "" to leave it unanswered (the connection stays open until the
// client goes).
using RpcHandler = std::function<std::string(const Rpc&)>;

inline ScriptedPeer::Script Serve(RpcHandler handler)
{
    return [handler](PeerConn& conn) {
        for (;;) {
            const std::string request = conn.ReadRequest(20000);
            if (request.empty())
                return;
            const std::string result = handler(ParseRpc(request));
            if (!result.empty())
                conn.Reply(result);
        }
    };
}

// The answers a Korva3Server gives to the set-up of a link.
inline std::string SetupAnswer(const Rpc& rpc)
{
    if (rpc.method == QLatin1String("IsProtocolSupported") || rpc.method == QLatin1String("AdminLogin"))
        return "true";
    if (rpc.method == QLatin1String("ExecClientDB") && rpc.params.at(0).toString().startsWith(QLatin1String("attach")))
        return "true";
    return std::string();
}

inline std::vector<Rpc> Parsed(const std::vector<std::string>& requests)
{
    std::vector<Rpc> out;
    for (const std::string& r : requests)
        out.push_back(ParseRpc(r));
    return out;
}

}  // namespace korva_test
