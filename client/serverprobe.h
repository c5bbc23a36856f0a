// The network facts and checks of the client's start-up: the PC's own address
// (the field server's host), TCP probes of a server's port, and the commands
// that start and stop the local field service.
#pragma once

#include <QString>
#include <QtGlobal>

// Refreshes the own address and returns it; writes host name, address,
// hardware address and netmask as trace lines. An address in the environment
// variable KORVA_OWN_ADDRESS, else in Korva3TerClient.ini ([NETWORK]
// OWNADDRESS), is taken instead of the interfaces' one. When none is found the
// own address keeps its value (empty at start).
QString networkData();

// The own address as networkData last found it; empty before that.
QString localServerAddress();

// True when a TCP connection to host:port was made within ms milliseconds; the
// connection is closed again at once, nothing is sent. Blocks for at most ms
// (plus a name lookup when the host is a name).
bool probeTcp(const QString& host, quint16 port, int ms);
bool probeTcp500(const QString& host, quint16 port);

// The command lines from Korva3TerClient.ini ([FIELDSERVICE] START / STOP),
// by default "systemctl start|stop korva3srvter".
QString fieldServiceCommand(bool start);

// Run that command and wait up to 30000 ms for it to end; the outcome shows
// only in the following port probes. With why, the start takes the command's
// own error output there (and, when it failed, how it ended), for the
// message of a start-up that cannot go on.
void startFieldService(QString* why = nullptr);
void stopFieldService();
