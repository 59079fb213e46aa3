#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <QHostAddress>
#include <QList>

#include "probe/stream_tables.h"
#include "udp_socket.h"

namespace plugin_host {

// A socket of the program's own on the camera's group and port, beside the plug-in's,
// that counts what arrives while the plug-in opens the stream. The plug-in reports only
// that an open failed; this tells a group from which nothing came at all from one whose
// datagrams made no stream, and, when the system refuses the group, which step failed.
// It joins as the address's query asks of the plug-in (sources, block, localaddr), so it
// neither counts a stranger's datagrams that the plug-in keeps out nor asks the network for
// more than the plug-in does. A thread of its own receives and counts until the counter is
// destroyed, which stops and joins it within one receive timeout; the counts may be read
// from any thread.
class DatagramCounter {
public:
    // The senders and the interface that the camera address names, as the plug-in reads
    // them; empty: every sender, every interface.
    struct Filter {
        QList<QHostAddress> sources;
        QList<QHostAddress> blocked;
        QHostAddress localAddress;
    };
    // Of an address that the plug-in accepted.
    static Filter filterOf(const std::string& url);

    // Joins the group as the filter says, on every IPv4 interface that it allows, and
    // starts counting.
    DatagramCounter(const std::string& group, std::uint16_t port, const Filter& filter);
    ~DatagramCounter();
    DatagramCounter(const DatagramCounter&) = delete;
    DatagramCounter& operator=(const DatagramCounter&) = delete;

    // Empty while the socket receives the group; else the step that failed and why.
    const std::string& setupError() const { return m_setupError; }
    long long datagrams() const { return m_datagrams; }
    long long bytes() const { return m_bytes; }
    // What the datagrams so far hold.
    const StreamTables& tables() const { return m_tables; }
    // The kernel's name of the socket, which /proc/net/udp lists it by; 0 without one.
    unsigned long socketInode() const { return m_socketInode; }

private:
    bool setUp(const std::string& group, std::uint16_t port, const Filter& filter);
    bool join(const QHostAddress& group, int interfaceIndex, const Filter& filter);
    // Keeps the step that failed and its error, as the socket gives them.
    bool fail();
    void count();

    ulo::network::UDPSocket m_socket;
    const unsigned long m_socketInode;
    std::string m_setupError;
    std::atomic<bool> m_stopping{false};
    std::atomic<long long> m_datagrams{0};
    std::atomic<long long> m_bytes{0};
    StreamTables m_tables;
    std::thread m_thread;
};

}  // namespace plugin_host
