/*
 * Checks and splits a received RTCP compound. validate checks the size, the version bits and the
 * declared length of the first packet. getRTCPPackets walks the compound by each packet's declared
 * length and records one view per packet.
 */
#include "Applications/RTP/RTCPDecoder.h"

#include <Calverin/Logging/LogHelper.h>

namespace Calverin {
namespace Stack {

bool RTCPDecoder::validate() const {
  if (mSize <= 3) {
    FV_LOG(WARNING) << "RTCPDecoder validation error: Size too small. size=" << mSize;
    return false;
  }
  // The version is held in the top two bits of the first octet.
  const unsigned version = mData[0] >> 6;
  if (version != 2) {
    FV_LOG(WARNING) << "RTCPDecoder validation error: Invalid version. version=" << version << " size=" << mSize;
    return false;
  }
  if (packetLength() > mSize) {
    FV_LOG(WARNING) << "RTCPDecoder validation error: Size according to header is larger than actual packet size. "
                       "dec.size="
                    << mSize << " packetsize=" << packetLength();
    return false;
  }
  return true;
}

void RTCPDecoder::getRTCPPackets(std::vector<ReceivedBytes>& out) const {
  ReceivedBytes cursor(mData, mSize, mReceiveTime);
  // Each step advances by at least 4 octets. Validation keeps the step within what remains, so the
  // loop ends. Example: in 28 octets where the first length field is 1, the items are 28 octets
  // from 0 and 20 from 8.
  while (cursor.length != 0) {
    const RTCPDecoder view(cursor);
    if (!view.validate()) return;
    out.push_back(cursor);
    const std::uint64_t length = view.packetLength();
    cursor.data += length;
    cursor.length -= length;
  }
}

}  // namespace Stack
}  // namespace Calverin
