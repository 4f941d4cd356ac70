#pragma once

#include <Calverin/RPC/Pack.h>

#include <ostream>
#include <string>
#include <vector>

namespace Calverin {
namespace Communication {
namespace Capture {

// One captured frame: LIST[INT64 time stamp, STRING [bytes]].
struct FrameInfo {
  long mTimestamp = 0;
  std::vector<unsigned char> mBytes;
};

// The frames a capture kept, queried at mTimestamp: LIST[INT64 time stamp, LIST of frames].
struct CaptureResult {
  long mTimestamp = 0;
  std::vector<FrameInfo> mFrames;
};

enum StatusInfoId : int {
  PacketCount = 100,
  ByteCount = 110,
  ErrorCount = 120,
  Duration = 130,
  State = 140,
};

// The name, or "StatusInfoId(<n>)" outside the enumeration.
std::string ConvertStatusInfoId(StatusInfoId id);
std::ostream& operator<<(std::ostream& os, StatusInfoId id);

inline RPC::RecursiveAttribute Pack(const FrameInfo& frame) {
  return RPC::Detail::PackStruct(frame.mTimestamp, frame.mBytes);
}

inline RPC::RecursiveAttribute Pack(const CaptureResult& result) {
  return RPC::Detail::PackStruct(result.mTimestamp, result.mFrames);
}

// A capture's status (identifiers, values): LIST[INT32 identifiers, INT64 values].
inline RPC::RecursiveAttribute PackStatus(const std::vector<StatusInfoId>& ids, const std::vector<long>& values) {
  return RPC::Detail::PackStruct(ids, values);
}

}  // namespace Capture
}  // namespace Communication
}  // namespace Calverin
