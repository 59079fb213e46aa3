// Counts the heap allocations behind every delivered packet, split into the demuxer's
// (everything inside av_read_frame, the read callback included) and the plug-in's own
// (the rest of getNextData and the host's release of the packet). The plug-in is loaded
// and driven as the host drives it; this program replaces the C allocator and
// av_read_frame for the whole process to see the calls, so its CPU figures mean nothing.

extern "C" {
#include <libavformat/avformat.h>
}

#include <dlfcn.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "camera_session.h"
#include "command_line.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

enum class Phase { Outside, Delivery, Demuxer };

// Static TLS of the executable: reading it allocates nothing, so the hooks may use it.
thread_local Phase t_phase = Phase::Outside;

struct AllocationCounts {
    std::uint64_t delivery = 0;
    std::uint64_t demuxer = 0;
};
thread_local AllocationCounts t_counts;

void countAllocation() {
    if (t_phase == Phase::Delivery) {
        ++t_counts.delivery;
    } else if (t_phase == Phase::Demuxer) {
        ++t_counts.demuxer;
    }
}

using ReadFrame = int (*)(AVFormatContext*, AVPacket*);

ReadFrame realReadFrame() {
    static const auto real = reinterpret_cast<ReadFrame>(::dlsym(RTLD_NEXT, "av_read_frame"));
    return real;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
    countAllocation();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
    countAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) {
    countAllocation();
    return __libc_realloc(block, size);
}

void free(void* block) {
    __libc_free(block);
}

int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
    countAllocation();
    void* memory = __libc_memalign(alignment, size);
    if (!memory) {
        return ENOMEM;
    }
    *block = memory;
    return 0;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    countAllocation();
    return __libc_memalign(alignment, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
    countAllocation();
    return __libc_memalign(alignment, size);
}

// The plug-in's reference to av_read_frame binds here, ahead of libavformat, because the
// executable exports it.
__attribute__((visibility("default"))) int av_read_frame(AVFormatContext* context,
                                                         AVPacket* packet) {
    const Phase outer = t_phase;
    t_phase = Phase::Demuxer;
    const int result = realReadFrame()(context, packet);
    t_phase = outer;
    return result;
}

}  // extern "C"

int main(int argc, char** argv) {
    bench::CommandLine line(argc, argv);
    const std::string pluginPath = line.text("--plugin", "");
    const std::string url = line.text("--url", "");
    const bool withAudio = !line.flag("--no-audio");
    if (!line.leftover().empty() || pluginPath.empty() || url.empty()) {
        std::fprintf(stderr,
                     "usage: packet_allocations --plugin LIB.so --url udp://G:P/x "
                     "[--no-audio]\n");
        return 2;
    }
    // Keeps libavformat in the global scope, where the wrapper above finds the real one.
    if (avformat_version() == 0 || !realReadFrame()) {
        std::fprintf(stderr, "packet_allocations: libavformat not found\n");
        return 1;
    }
    plugin_host::PluginSession plugin;
    if (!plugin.load(pluginPath)) {
        std::fprintf(stderr, "packet_allocations: %s\n", plugin.error().c_str());
        return 1;
    }
    bench::CameraSession session(plugin, url, withAudio);
    if (!session.error().empty() || !session.openStream()) {
        std::fprintf(stderr, "packet_allocations: %s\n", session.error().c_str());
        return 1;
    }
    bench::StreamCounts counts;
    AllocationCounts video;
    AllocationCounts audio;
    for (;;) {
        const AllocationCounts before = t_counts;
        const std::uint64_t videoBefore = counts.videoPackets;
        t_phase = Phase::Delivery;
        const bool delivered = session.readOne(&counts);
        t_phase = Phase::Outside;
        if (!delivered) {
            break;
        }
        AllocationCounts& byType = counts.videoPackets > videoBefore ? video : audio;
        byType.delivery += t_counts.delivery - before.delivery;
        byType.demuxer += t_counts.demuxer - before.demuxer;
    }
    std::printf(
        "{\"receiver\": \"packet_allocations\", \"video_frames\": %llu, "
        "\"audio_frames\": %llu, \"other_packets\": %llu, "
        "\"video_plugin_allocations\": %llu, \"video_demuxer_allocations\": %llu, "
        "\"audio_plugin_allocations\": %llu, \"audio_demuxer_allocations\": %llu}\n",
        static_cast<unsigned long long>(counts.videoPackets),
        static_cast<unsigned long long>(counts.audioPackets),
        static_cast<unsigned long long>(counts.otherPackets),
        static_cast<unsigned long long>(video.delivery),
        static_cast<unsigned long long>(video.demuxer),
        static_cast<unsigned long long>(audio.delivery),
        static_cast<unsigned long long>(audio.demuxer));
    return counts.videoPackets > 0 ? 0 : 3;
}
