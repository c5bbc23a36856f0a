// The control socket of a running service: the road for the controls that the
// service manager (systemd) has no counterpart for (pause, continue, user
// controls, interrogate). A Unix stream socket in the service's runtime folder,
// mode 0600, and every peer checked: only the service's own user and root get in.
//
// One request per connection: the control code as decimal text and a line feed.
// The answer: "OK <state> <controls accepted> <exit code>\n", or "ERR <code>\n"
// with a Windows error code (5 denied, 87 bad request, 1052 control not accepted,
// 1061 not accepting controls now).
#pragma once

#include <cstdint>
#include <string>

#include "platform/Service.h"

namespace Platform {

constexpr uint32_t ErrorAccessDenied = 5;
constexpr uint32_t ErrorInvalidParameter = 87;
constexpr uint32_t ErrorInvalidServiceControl = 1052;
constexpr uint32_t ErrorServiceCannotAcceptControl = 1061;
constexpr uint32_t ErrorServiceNotActive = 1062;
constexpr uint32_t ErrorServiceRequestTimeout = 1053;

// Listening socket at `path`, its folder made (0755) when missing. The path
// appears only once the socket listens (it is made as "<path>.<pid>" and linked
// into place), and CloseControlSocket removes it before the socket closes: a
// path that is there answers. A socket there that still answers belongs to a
// live instance: -1 with EADDRINUSE in *error. A stale one is replaced. -1 with
// the errno value in *error on any failure.
int ListenControlSocket(const std::string& path, int* error);

// Takes one connection and reads its request. False when the peer is refused
// (answered already and closed) or nothing could be taken; otherwise *client is
// the connection to answer and *code the request.
bool AcceptControlRequest(int listenFd, int* client, uint32_t* code);

// Answers and closes the connection; `error` 0 means OK with the status.
void AnswerControlRequest(int client, uint32_t error, const ServiceStatus& status);

// Closes the listening socket and removes its file.
void CloseControlSocket(int listenFd, const std::string& path);

// The controller's side: sends `code` to the service listening at `path`. True
// with the status on "OK"; false with a Windows error in *error: the one of an
// "ERR" answer; 1062 when nothing listens; 5 when the socket is not ours to use;
// 1053 for a silent or garbled answer. errno keeps the system's reason.
bool SendControlRequest(const std::string& path, uint32_t code, ServiceStatus* status, uint32_t* error);

}  // namespace Platform
