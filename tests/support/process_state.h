#pragma once

#include <string>

namespace test_support {

// True once some socket of this network namespace is a member of the group.
bool groupJoined(const std::string& group);
// Memberships of the group, summed over the interfaces of this network namespace.
int membershipCount(const std::string& group);
// Open descriptors of this process.
int openDescriptorCount();
// Resident memory of this process in bytes.
long residentBytes();
// The largest receive buffer an unprivileged socket may ask for (rmem_max), in bytes.
int systemReceiveBufferCap();

}  // namespace test_support
