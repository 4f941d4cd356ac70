#pragma once

#include <Calverin/Engine/ConcreteFilter.h>

#include <pcap/pcap.h>

#include <exception>
#include <string>

namespace Calverin {

// A filter text run by libpcap's interpreter: what serves every text the
// native parser does not understand.
class BPFFilter : public ConcreteFilter<BPFFilter> {
 public:
  // pcap_compile refused the filter text, which it keeps.
  class BadFilter : public virtual std::exception {
   public:
    explicit BadFilter(const std::string& filter) : mFilter(filter) {}
    const char* what() const noexcept override { return "BPFFilter.BadFilter"; }
    const std::string& getFilter() const { return mFilter; }

   private:
    std::string mFilter;
  };

  // Compiles the text for Ethernet frames; throws BadFilter, or
  // std::runtime_error when libpcap cannot make its dummy handle.
  explicit BPFFilter(const std::string& text);
  ~BPFFilter() override;
  BPFFilter(const BPFFilter&) = delete;
  BPFFilter& operator=(const BPFFilter&) = delete;

  bool match(const uint8_t* frame, unsigned length, const PacketInfo& info) const override;

 private:
  bpf_program mProgram{};
};

}  // namespace Calverin
