#include "server/net/JsonTCPServer.h"

#include <cstdio>

#include "platform/OsThread.h"
#include "server/base/Logger.h"

namespace Ravo {

JsonTCPServer::JsonTCPServer(int port, const char* bindAddress)
    : Thread(), listener(), port(port), bindAddress(bindAddress ? bindAddress : ""), clients(nullptr),
      acceptFailing(false) {
    listener.OpenServer(port, Backlog, this->bindAddress.c_str());
}

JsonTCPServer::~JsonTCPServer() {
    TerminateClients();
    RemoveTerminatedClients();
    listener.Close();
}

void JsonTCPServer::SleepUnlessTerminating(unsigned milliseconds) {
    for (unsigned slept = 0; slept < milliseconds && !IsTerminating(); slept += 100)
        Platform::Sleep(100);
}

void JsonTCPServer::Run() {
    if (!listener.IsValid()) {
        Log4(LogGroupTcpServer, "Server socket invalid");
        SleepUnlessTerminating(1000);
        TerminateClients();
        SleepUnlessTerminating(5000);
        Log1(LogGroupTcpServer, "Reopening server socket");
        listener.OpenServer(port, Backlog, bindAddress.c_str());
        return;
    }

    if (listener.Select(100) > 0) {
        Socket* socket = listener.Accept();
        if (!socket) {
            AcceptFailed("Cannot accept a client connection");
        } else {
            JsonTCPServerConn* connection = CreateClient(socket);
            if (connection->IsFinished()) {
                // No thread could be made for it: the client is closed unanswered.
                delete connection;
                AcceptFailed("Cannot start a client connection thread");
            } else {
                if (acceptFailing) {
                    acceptFailing = false;
                    Log1(LogGroupTcpServer, "Accepting client connections again");
                }
                AddClient(connection);
                connection->Start();
            }
        }
    }
    RemoveTerminatedClients();
}

void JsonTCPServer::AcceptFailed(const char* text) {
    if (!acceptFailing) {
        acceptFailing = true;
        Log3(LogGroupTcpServer, "%s", text);
        // log.db may be unable to take it when descriptors ran out.
        std::fprintf(stderr, "Korva3Server: %s\n", text);
    }
    SleepUnlessTerminating(100);
}

void JsonTCPServer::AddClient(JsonTCPServerConn* connection) {
    connection->next = nullptr;
    JsonTCPServerConn** link = &clients;
    while (*link)
        link = &(*link)->next;
    *link = connection;
}

void JsonTCPServer::RemoveClient(JsonTCPServerConn* connection) {
    for (JsonTCPServerConn** link = &clients; *link; link = &(*link)->next) {
        if (*link == connection) {
            *link = connection->next;
            if (!connection->IsFinished()) {
                connection->Terminate();
                connection->Interrupt();
                connection->Join();
            }
            delete connection;
            return;
        }
    }
}

void JsonTCPServer::RemoveTerminatedClients() {
    JsonTCPServerConn** link = &clients;
    while (*link) {
        JsonTCPServerConn* connection = *link;
        if (connection->IsFinished()) {
            Log0(LogGroupTcpServer, "Removing terminated client");
            *link = connection->next;
            delete connection;
        } else {
            link = &connection->next;
        }
    }
}

void JsonTCPServer::TerminateClients() {
    Log1(LogGroupTcpServer, "Terminating clients");
    // Tell every connection first, so they all wind down at once.
    for (JsonTCPServerConn* c = clients; c; c = c->next) {
        c->Terminate();
        c->Interrupt();
    }
    while (clients) {
        JsonTCPServerConn* connection = clients;
        clients = connection->next;
        if (!connection->IsFinished())
            connection->Join();
        delete connection;
    }
    Log1(LogGroupTcpServer, "Terminated");
}

}  // namespace Ravo
