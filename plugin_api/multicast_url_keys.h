#pragma once

namespace ulocip {

// The query keys of a camera address that the plug-in reads, spelled as the ffmpeg command
// spells them, e.g. udp://232.1.1.1:5000/cam?sources=10.0.0.5. Every other key is part of
// the address (its stored text and its digest) and nothing more. Hosts include this list to
// tell an operator which keys of an address take effect.
constexpr char kSourcesKey[] = "sources";         // A[,B...]: only these senders
constexpr char kBlockKey[] = "block";             // A[,B...]: every sender but these
constexpr char kLocalAddressKey[] = "localaddr";  // ADDR: only the interface holding it
constexpr char kProgramKey[] = "program";         // N: only this program of a transport stream

constexpr const char* kMulticastUrlKeys[] = {kSourcesKey, kBlockKey, kLocalAddressKey, kProgramKey};
}  // namespace ulocip
