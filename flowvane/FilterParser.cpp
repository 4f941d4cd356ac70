/*
 * Turns a libpcap-style filter text into a FilterInfo when the text is an "and" of simple terms
 * that the native filters understand, and hashes the parsed ports and addresses. try_parse_bpf
 * normalises operators, blanks, brackets and a few protocol idioms, splits the text on " and ",
 * and passes each term to ParseTerm, which sets field and protocol bits in info. A refused or
 * unknown term, any " or ", or an inconsistent result returns false, and the caller then falls
 * back to libpcap. CalculateFilterHash expects addresses of the family named in mProtocols.
 */
#include <Calverin/Engine/FilterInfo.h>

#include <Calverin/Engine/FilterHash.h>
#include <Calverin/IPv4Address.h>
#include <Calverin/IPv6Address.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Logging/LogText.h>
#include <Calverin/MACAddress.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Calverin {
namespace {

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains what it replaces
  // cannot loop.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Trims the ends and reduces every run of blanks to one.
std::string CollapseBlanks(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Only spaces are collapsed; try_parse_bpf turns tabs and newlines into spaces before calling
    // this.
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out.push_back(c);
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::vector<std::string> SplitTerms(const std::string& text) {
  std::vector<std::string> terms;
  size_t start = 0;
  // "udp and dst port 53" splits into "udp" and "dst port 53". An "and" without blanks on both
  // sides does not split.
  for (size_t at = text.find(" and "); at != std::string::npos; at = text.find(" and ", start)) {
    terms.push_back(text.substr(start, at - start));
    start = at + 5;
  }
  terms.push_back(text.substr(start));
  return terms;
}

// IPv4 first, then IPv6.
bool ParseAddress(const std::string& text, IPAddress& address) {
  IPv4Address v4;
  if (v4.assign(text)) {
    address = IPAddress(v4);
    return true;
  }
  IPv6Address v6;
  // IPv6 parsing may throw; that is treated as "not an address".
  try {
    if (v6.assign(text)) {
      address = IPAddress(v6);
      return true;
    }
  } catch (const std::exception&) {
  }
  return false;
}

uint16_t FamilyProtocol(const IPAddress& address) {
  return address.isIPv4() ? FilterInfo::IPv4 : FilterInfo::IPv6;
}

uint16_t ToNetwork(int port) {
  // The bytes are laid out high byte first whatever the host's order: port 53 is stored as 0x00
  // 0x35.
  const uint8_t bytes[2] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
  uint16_t value;
  std::memcpy(&value, bytes, 2);
  return value;
}

// Unknown means the term fits no known form and is logged; Refused means it fits a form but breaks
// that form's rules.
enum class Term { Matched, Refused, Unknown };

// "ip6[off:size]=value" and the like: appends a check when the rules hold.
Term PayloadTerm(const std::string& term, const char* first, const char* second,
                 std::vector<PayloadCheck>& checks) {
  int offset = 0;
  int size = 0;
  char value[128] = {};
  // "ip6[6:1]=17" gives offset 6, size 1 and value "17". A value starting with "0x" is read as
  // hex, anything else as decimal.
  if (std::sscanf(term.c_str(), first, &offset, &size, value) != 3 &&
      std::sscanf(term.c_str(), second, &offset, &size, value) != 3) {
    return Term::Unknown;
  }
  // Offsets are limited to 0 to 65535 and the width to 1, 2 or 4 bytes.
  if (offset < 0 || offset > 65535 || (size != 1 && size != 2 && size != 4)) return Term::Refused;
  const bool hex = std::strncmp(value, "0x", 2) == 0;
  const uint32_t number = static_cast<uint32_t>(std::strtoull(value, nullptr, hex ? 16 : 10));
  checks.push_back(PayloadCheck{offset, size, number});
  return Term::Matched;
}

Term ParseTerm(const std::string& term, FilterInfo& info) {
  char word1[128] = {};
  char word2[128] = {};
  int number = 0;
  if (StartsWith(term, "ether dst ")) {
    if (std::sscanf(term.c_str(), "ether dst %127s", word1) != 1) return Term::Refused;
    MACAddress mac;
    if (!mac.assign(word1)) return Term::Refused;
    // Only six bytes are copied, so the field is zeroed first to keep the rest of it at zero.
    info.mEthernetDestination = 0;
    std::memcpy(&info.mEthernetDestination, mac.data(), 6);
    info.mFields |= FilterInfo::EthernetDestination;
    return Term::Matched;
  }
  if (StartsWith(term, "vlan ")) {
    // A second vlan term is refused.
    if (info.mFields & FilterInfo::VLAN) return Term::Refused;
    if (std::sscanf(term.c_str(), "vlan %d", &number) != 1) return Term::Refused;
    info.mVLAN = static_cast<uint16_t>(number);
    info.mFields |= FilterInfo::VLAN;
    return Term::Matched;
  }
  if (term == "ip" || term == "ip6") {
    info.mProtocols |= term == "ip" ? FilterInfo::IPv4 : FilterInfo::IPv6;
    info.mFields |= FilterInfo::IPVersion;
    return Term::Matched;
  }
  struct AddressForm {
    const char* prefix;
    bool source;
    uint16_t protocol;  // 0: after the address's family
  };
  // A protocol of 0 takes the family from the address itself: "src host ::1" sets IPv6.
  static const AddressForm kAddressForms[] = {
      {"ip src ", true, FilterInfo::IPv4},   {"ip6 src ", true, FilterInfo::IPv6},
      {"ip dst ", false, FilterInfo::IPv4},  {"ip6 dst ", false, FilterInfo::IPv6},
      {"src host ", true, 0},                {"dst host ", false, 0},
  };
  for (const AddressForm& form : kAddressForms) {
    if (!StartsWith(term, form.prefix)) continue;
    IPAddress address;
    if (!ParseAddress(term.substr(std::strlen(form.prefix)), address)) return Term::Refused;
    (form.source ? info.mSourceIP : info.mDestinationIP) = address;
    // "ip src ::1" sets IPv4 while storing an IPv6 address; IsConsistent rejects that mix later.
    info.mProtocols |= form.protocol != 0 ? form.protocol : FamilyProtocol(address);
    info.mFields |= FilterInfo::IPVersion |
                    (form.source ? FilterInfo::SourceAddress : FilterInfo::DestinationAddress);
    return Term::Matched;
  }
  if (term == "udp" || term == "tcp") {
    info.mProtocols |= term == "udp" ? FilterInfo::UDP : FilterInfo::TCP;
    info.mFields |= FilterInfo::TransportProtocol;
    return Term::Matched;
  }
  auto setPort = [&](const char* direction, int port) {
    if (port < 0 || port > 65535) return false;
    if (std::strcmp(direction, "src") == 0) {
      info.mSourcePort = ToNetwork(port);
      info.mFields |= FilterInfo::SourcePort;
    } else if (std::strcmp(direction, "dst") == 0) {
      info.mDestinationPort = ToNetwork(port);
      info.mFields |= FilterInfo::DestinationPort;
    } else {
      return false;
    }
    return true;
  };
  // "tcp dst port 80" fills word1, word2 and the number. "src port 53" yields only two items here
  // and is handled by the next form.
  if (std::sscanf(term.c_str(), "%127s %127s port %d", word1, word2, &number) == 3) {
    if (std::strcmp(word1, "udp") == 0) {
      info.mProtocols |= FilterInfo::UDP;
    } else if (std::strcmp(word1, "tcp") == 0) {
      info.mProtocols |= FilterInfo::TCP;
    } else {
      return Term::Refused;
    }
    info.mFields |= FilterInfo::TransportProtocol;
    return setPort(word2, number) ? Term::Matched : Term::Refused;
  }
  if (std::sscanf(term.c_str(), "%127s port %d", word1, &number) == 2) {
    return setPort(word1, number) ? Term::Matched : Term::Refused;
  }
  if (std::sscanf(term.c_str(), "len=%d", &number) == 1) {
    if (number < 0 || number > 65535) return Term::Refused;
    info.mFrameLength = static_cast<uint16_t>(number);
    info.mFields |= FilterInfo::FrameLength;
    return Term::Matched;
  }
  // The protocol bit comes from the text: "ip6[" does not contain "ip[", so only "ip[...]" terms
  // set IPv4.
  Term payload = PayloadTerm(term, "ip6[%d:%d]=%127s", "ip[%d:%d]=%127s", info.mNetworkChecks);
  if (payload != Term::Unknown) {
    if (payload == Term::Matched) {
      info.mFields |= FilterInfo::NetworkPayload;
      info.mProtocols |= term.find("ip[") != std::string::npos ? FilterInfo::IPv4 : FilterInfo::IPv6;
    }
    return payload;
  }
  payload = PayloadTerm(term, "udp[%d:%d]=%127s", "tcp[%d:%d]=%127s", info.mTransportChecks);
  if (payload != Term::Unknown) {
    if (payload == Term::Matched) {
      info.mFields |= FilterInfo::TransportPayload;
      info.mProtocols |= term.find("udp[") != std::string::npos ? FilterInfo::UDP : FilterInfo::TCP;
    }
    return payload;
  }
  return Term::Unknown;
}

// Texts that libpcap accepts but that can match nothing (both IP versions,
// an address of the other family) are left to libpcap.
bool IsConsistent(const FilterInfo& info) {
  const uint16_t versions = info.mProtocols & (FilterInfo::IPv4 | FilterInfo::IPv6);
  if (versions == (FilterInfo::IPv4 | FilterInfo::IPv6)) return false;
  if ((info.mFields & FilterInfo::SourceAddress) && FamilyProtocol(info.mSourceIP) != versions) return false;
  if ((info.mFields & FilterInfo::DestinationAddress) && FamilyProtocol(info.mDestinationIP) != versions) {
    return false;
  }
  return true;
}

}  // namespace

bool try_parse_bpf(std::string text, FilterInfo& info) {
  // An empty text is accepted and changes nothing in info.
  if (text.empty()) return true;
  ReplaceAll(text, "&&", "and");
  ReplaceAll(text, "||", "or");
  ReplaceAll(text, "==", "=");
  for (char& c : text) {
    if (c == '\t' || c == '\n') c = ' ';
  }
  // "||" was turned into "or" above, so either spelling refuses the text here.
  if (text.find(" or ") != std::string::npos) return false;
  text = CollapseBlanks(text);
  if (text.empty()) return true;
  // Removes the blank on the inner side of =, [, : and ], so "ip [ 9 ] = 6" becomes "ip[9]=6".
  for (const char* from : {" =", "= ", " [", "[ ", " :", ": ", " ]", "] "}) {
    ReplaceAll(text, from, std::string(1, from[0] == ' ' ? from[1] : from[0]));
  }
  // The pairs are rewritten as byte tests on the IPv4 protocol field (offset 9) and the IPv6
  // next-header field (offset 6), where 6 is TCP and 17 is UDP.
  ReplaceAll(text, "ip and tcp", "ip[9]=6");
  ReplaceAll(text, "ip and udp", "ip[9]=17");
  ReplaceAll(text, "ip6 and tcp", "ip6[6]=6");
  ReplaceAll(text, "ip6 and udp", "ip6[6]=17");
  // Parentheses are dropped, because grouping does not matter once only "and" is left.
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '(' || c == ')'; }),
             text.end());
  for (const std::string& term : SplitTerms(text)) {
    const Term result = ParseTerm(term, info);
    // Refused terms return false without a log; only unknown terms are logged.
    if (result == Term::Refused) return false;
    if (result == Term::Unknown) {
      FV_LOG(WARNING) << "*** Failed to parse BPF expression: " << Logging::LogText(term);
      return false;
    }
  }
  return IsConsistent(info);
}

uint32_t CalculateFilterHash(const FilterInfo& info) {
  // The ports are copied in the order they are stored, which is network order after ToNetwork.
  uint8_t ports[4];
  std::memcpy(ports, &info.mSourcePort, 2);
  std::memcpy(ports + 2, &info.mDestinationPort, 2);
  uint8_t addresses[32];
  size_t length;
  // An IPv4 filter hashes 4 port bytes plus 8 address bytes, and an IPv6 filter 4 plus 32, which
  // is why the buffer holds 32 bytes.
  if (info.mProtocols & FilterInfo::IPv4) {
    assert(info.mSourceIP.isIPv4() && "filter_info.mSourceIP.isIPv4()");
    assert(info.mDestinationIP.isIPv4() && "filter_info.mDestinationIP.isIPv4()");
    length = 4;
  } else {
    assert(info.mSourceIP.isIPv6() && "filter_info.mSourceIP.isIPv6()");
    assert(info.mDestinationIP.isIPv6() && "filter_info.mDestinationIP.isIPv6()");
    length = 16;
  }
  std::memcpy(addresses, info.mSourceIP.bytes().data(), length);
  std::memcpy(addresses + length, info.mDestinationIP.bytes().data(), length);
  return CalculateFilterHash(ports, addresses, 2 * length);
}

}  // namespace Calverin
