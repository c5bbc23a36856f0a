// A scripted peer that answers every request with one result the test sets,
// as JSON text. With passProtocolCheck, "IsProtocolSupported" is answered true
// whatever the result, so that a typed client's Open goes through.
#pragma once

#include <mutex>
#include <string>

#include "tests/support/ScriptedPeer.h"

namespace korva_test {

class AnswerPeer {
public:
    explicit AnswerPeer(bool passProtocolCheck = false)
        : passProtocolCheck_(passProtocolCheck),
          peer_([this](PeerConn& conn) {
              for (std::string request = conn.ReadRequest(); !request.empty(); request = conn.ReadRequest()) {
                  if (passProtocolCheck_ && request.find("\"IsProtocolSupported\"") != std::string::npos)
                      conn.Reply("true");
                  else
                      conn.Reply(Answer());
              }
          })
    {
    }
    void SetAnswer(const std::string& answer)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answer_ = answer;
    }
    std::string Answer()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return answer_;
    }
    ScriptedPeer& Scripted() { return peer_; }

private:
    const bool passProtocolCheck_;
    std::mutex mutex_;
    std::string answer_ = "true";
    ScriptedPeer peer_;  // last: its thread reads the fields above
};

}  // namespace korva_test
