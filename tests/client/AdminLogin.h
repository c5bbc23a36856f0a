// A login dialog that holds the administrator's rights, got the way a user
// gets them: the station password checked by DialogLogin::checkAdmin against
// korvaL.config, here answered by a scripted peer on loopback.
#pragma once

#include <memory>
#include <string>

#include "client/databaseser.h"
#include "client/dialoglogin.h"
#include "tests/client/ClientTestUtil.h"

namespace korva_test {

class AdminLogin {
public:
    AdminLogin()
        : peer_(Serve([](const Rpc& rpc) {
              const std::string s = SetupAnswer(rpc);
              if (!s.empty())
                  return s;
              if (rpc.method == QLatin1String("QueryClientDB"))
                  return std::string(R"({"nrows":1,"ncols":1,"data":["postaja"],"schema":["VALUE"]})");
              return std::string("true");
          })),
          link_(new DataBaseSer(nullptr, QStringLiteral("127.0.0.1"), QStringLiteral("plumb"))),
          dialog_(nullptr, link_.get())
    {
        link_->setPort(peer_.Port());
    }

    // Gives the dialog the administrator's rights; true when it took them.
    bool logIn() { return dialog_.checkAdmin(QStringLiteral("postaja")); }
    DialogLogin* dialog() { return &dialog_; }

private:
    ScriptedPeer peer_;
    std::unique_ptr<DataBaseSer> link_;
    DialogLogin dialog_;
};

}  // namespace korva_test
