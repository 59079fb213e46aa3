#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace plugin_host {

// What the program's own socket learns of a stream's content while the plug-in opens it:
// whether the datagrams carry an MPEG transport stream (also behind RTP headers), and the
// programs that its association table lists. The plug-in's packets say neither.
// take() from the socket's thread; the answers from any thread.
class StreamTables {
public:
    void take(const std::uint8_t* datagram, std::size_t size);

    bool transportStream() const;
    // The program numbers of the last association table seen, in its order; empty before.
    std::vector<unsigned> programs() const;

private:
    void takePacket(const std::uint8_t* packet);

    mutable std::mutex m_mutex;
    bool m_transportStream = false;
    std::vector<unsigned> m_programs;
};

}  // namespace plugin_host
