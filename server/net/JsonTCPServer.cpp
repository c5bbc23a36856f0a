#include "server/net/JsonTCPServer.h"

#include <cstdio>

#include "platform/OsThread.h"
#include "server/base/Logger.h"

namespace Ravo {

JsonTCPServer::JsonTCPServer(int port, const char* bindAddress)
    : Thread(), listener(), port(port), bindAddress(bindAddress ? bindAddress : ""), clients(nullptr),
      clientCount(0), acceptFailing(false), maxConnections(0), refusing(false), ended(0),
      reserve(ReservedDescriptors) {
    listener.OpenServer(port, Backlog, this->bindAddress.c_str());
    reserve.Hold();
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

    // After running out, clients are taken again only once the reserve and
    // room for one connection are free.
    if (acceptFailing && !(reserve.Hold() && reserve.HasRoom(2))) {
        reserve.Release();
        SleepUnlessTerminating(100);
        RemoveTerminatedClients();
        return;
    }

    if (listener.Select(100) > 0) {
        Socket* socket = listener.Accept();
        if (socket && maxConnections > 0) {
            RemoveTerminatedClients();  // ended ones no longer count
            if (clientCount >= maxConnections) {
                Refuse(socket);
                return;
            }
        }
        if (!socket) {
            AcceptFailed("Cannot accept a client connection");
        } else {
            // The connection's own descriptor and one to spare: else this is
            // the last client taken for now, and the reserve goes to the process.
            const bool room = reserve.HasRoom(2);
            if (!room)
                reserve.Release();
            JsonTCPServerConn* connection = CreateClient(socket);
            if (connection->IsFinished()) {
                // No thread could be made for it: the client is closed unanswered.
                delete connection;
                AcceptFailed("Cannot start a client connection thread");
            } else {
                if (acceptFailing && room) {
                    acceptFailing = false;
                    Log1(LogGroupTcpServer, "Accepting client connections again");
                }
                refusing = false;
                connection->SetLimits(connectionLimits);
                AddClient(connection);
                connection->Start();
                if (!room)
                    AcceptFailed("Cannot accept a client connection");
            }
        }
    }
    RemoveTerminatedClients();
}

void JsonTCPServer::AcceptFailed(const char* text) {
    reserve.Release();
    if (!acceptFailing) {
        acceptFailing = true;
        Log3(LogGroupTcpServer, "%s", text);
        // log.db may be unable to take it when descriptors ran out.
        std::fprintf(stderr, "Korva3Server: %s\n", text);
    }
    SleepUnlessTerminating(100);
}

void JsonTCPServer::Refuse(Socket* socket) {
    if (!refusing) {
        refusing = true;
        Log2(LogGroupTcpServer, "Too many client connections (%d): closing new ones", maxConnections);
    }
    delete socket;
}

void JsonTCPServer::AddClient(JsonTCPServerConn* connection) {
    ++clientCount;
    // Each listed connection counts itself once as ended; one without a
    // thread never will, so it is counted here.
    connection->SetEndedCounter(&ended);
    if (connection->IsFinished())
        ended.fetch_add(1);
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
            --clientCount;
            if (!connection->IsFinished()) {
                connection->Terminate();
                connection->Interrupt();
                connection->Join();
            }
            ended.fetch_sub(1);
            delete connection;
            return;
        }
    }
}

void JsonTCPServer::RemoveTerminatedClients() {
    // Only when some thread has ended: with many idle clients a sweep on
    // every pass would cost more than the accepts.
    if (ended.load() == 0)
        return;
    JsonTCPServerConn** link = &clients;
    while (*link) {
        JsonTCPServerConn* connection = *link;
        if (connection->IsFinished()) {
            Log0(LogGroupTcpServer, "Removing terminated client");
            *link = connection->next;
            --clientCount;
            ended.fetch_sub(1);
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
    clientCount = 0;
    ended = 0;
    Log1(LogGroupTcpServer, "Terminated");
}

}  // namespace Ravo
