/*
 * Compiles a pcap filter expression once, for Ethernet frames of up to 1518 bytes, and tests raw
 * frames against the compiled program.
 */
#include <Calverin/Engine/BPFFilter.h>

#include <stdexcept>

namespace Calverin {

BPFFilter::BPFFilter(const std::string& text) {
  pcap_t* handle = pcap_open_dead(DLT_EN10MB, 1518);
  if (!handle) throw std::runtime_error("Failed to open pcap dummy interface");
  const int result = pcap_compile(handle, &mProgram, text.c_str(), 1, 0xFF000000);
  // The dead handle is closed before the result is checked, so throwing BadFilter leaves no handle
  // open.
  pcap_close(handle);
  if (result != 0) throw BadFilter(text);
}

BPFFilter::~BPFFilter() { pcap_freecode(&mProgram); }

bool BPFFilter::match(const uint8_t* frame, unsigned length, const PacketInfo&) const {
  return bpf_filter(mProgram.bf_insns, frame, length, length) != 0;
}

}  // namespace Calverin
