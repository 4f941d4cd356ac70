#include <Calverin/Engine/PacketDump.h>

#include <algorithm>
#include <cassert>
#include <mutex>

namespace Calverin {

PacketDump::PacketDump(const PacketDumpConfig& config) {
  std::unique_ptr<Filter> filter;
  if (!config.mFilter.empty()) filter = Filter::Create(config.mFilter);
  mBackend = PacketDumpBackend::Create(config);
  mFilter = std::move(filter);
}

void PacketDump::offer(const uint8_t* data, uint32_t length, const PacketInfo& info) {
  if (mFilter && !mFilter->match(data, length, info)) return;
  std::lock_guard<SpinFlag> guard(mFlag);
  if (mBackend->add_packet(data, length)) {
    ++mStored;
  } else {
    ++mDropped;
  }
}

std::string PacketDump::consume_data(uint32_t maxLength) {
  // Sized by what the storage holds, not by what a client asks for, and allocated
  // outside the flag that the packet threads wait on. Only this reader lowers what
  // the storage holds, so the size stays valid until the copy below.
  uint64_t held = 0;
  {
    std::lock_guard<SpinFlag> guard(mFlag);
    held = mBackend->available();
  }
  const uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(maxLength, held));
  std::string result(size, '\0');
  std::lock_guard<SpinFlag> guard(mFlag);
  // Also when size is 0: a storage may drop a spent buffer then.
  const uint32_t consumed = mBackend->consume_data(&result[0], size);
  assert(consumed <= result.size() && "num_bytes_consumed <= result.size()");
  result.resize(consumed);
  return result;
}

uint64_t PacketDump::getStored() {
  std::lock_guard<SpinFlag> guard(mFlag);
  return mStored;
}

uint64_t PacketDump::getDropped() {
  std::lock_guard<SpinFlag> guard(mFlag);
  return mDropped;
}

}  // namespace Calverin
