#include "process_state.h"

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace test_support {

namespace {

// /proc/net/igmp writes a group as the hexadecimal of its address in host byte order.
std::string groupAsProcHex(const std::string& group) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(group.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", d, c, b, a);
    return hex;
}

}  // namespace

int membershipCount(const std::string& group) {
    std::ifstream igmp("/proc/self/net/igmp");
    const std::string hex = groupAsProcHex(group);
    int count = 0;
    std::string line;
    while (std::getline(igmp, line)) {
        std::istringstream fields(line);
        std::string first;
        int users = 0;
        if (fields >> first && first == hex && fields >> users) {
            count += users;
        }
    }
    return count;
}

bool groupJoined(const std::string& group) {
    return membershipCount(group) > 0;
}

int openDescriptorCount() {
    DIR* directory = ::opendir("/proc/self/fd");
    if (!directory) {
        return -1;
    }
    int count = 0;
    while (::readdir(directory)) {
        ++count;
    }
    ::closedir(directory);
    return count;
}

long residentBytes() {
    // Free pages that the allocator still keeps (in every thread's arena) go back to the
    // system first, so that the figure follows the memory in use, not the allocator's cache.
    ::malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    long sizePages = 0;
    long residentPages = 0;
    statm >> sizePages >> residentPages;
    return residentPages * ::sysconf(_SC_PAGESIZE);
}

int systemReceiveBufferCap() {
    std::ifstream in("/proc/sys/net/core/rmem_max");
    int cap = 0;
    in >> cap;
    return cap;
}

}  // namespace test_support
