#pragma once

#include <exception>
#include <string>

// The filter compiler comes with the triggers; for now the exception the
// exception mapper catches.
namespace Calverin {

class BPFFilter {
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
};

}  // namespace Calverin
