#include <Calverin/Engine/CaptureReader.h>
#include <Calverin/HostFacts.h>
#include <Calverin/Engine/PacketCapture.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>

namespace Calverin {
namespace {

std::atomic<unsigned long> gCaptureNumber{0};

uint64_t GetLE(const unsigned char* in, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | in[i];
  return value;
}

}  // namespace

std::string PacketCapture::GenerateCaptureFileName() {
  static const std::string directory = GetCapturePath();
  const unsigned long n = gCaptureNumber.fetch_add(1);
  // Without a directory the file would land in "/": leave the name empty instead.
  if (directory.empty()) return std::string();
  char number[32];
  std::snprintf(number, sizeof number, "%lu", n);
  return directory + "/Capture_" + number + ".out";
}

PacketCapture::PacketCapture() : PacketCapture(GenerateCaptureFileName()) {}

PacketCapture::PacketCapture(const std::string& fileName, CaptureFileWriter::Limits limits)
    : mFileName(fileName), mLimits(limits) {}

PacketCapture::~PacketCapture() {
  mWriter.reset();
  if (!mFileName.empty()) std::remove(mFileName.c_str());
}

void PacketCapture::require_directory() const {
  if (mFileName.empty()) {
    throw std::runtime_error(
        "Cannot capture: no capture directory is set (environment variable KQDATACAPTUREPATH)");
  }
}

void PacketCapture::start() {
  if (mCapturing) return;
  clear();
  mStartTime = std::chrono::system_clock::now();
  mCapturing = true;
}

void PacketCapture::clear() {
  require_directory();
  if (mWriter) {
    mWriter->truncate();
  } else {
    mWriter = std::make_unique<CaptureFileWriter>(mFileName, mLimits);
  }
  mFrames = mBytes = 0;
  mElapsed = 0;
  mState = 0;
}

void PacketCapture::sync() {
  if (!mWriter) return;
  const CaptureFileWriter::Totals totals = mWriter->drain();
  mFrames = totals.mFrames;
  mBytes = totals.mBytes;
}

void PacketCapture::stop() {
  sync();
  if (mWriter) mWriter->release_chunks();  // a stopped capture keeps the file, not the buffers
  if (mCapturing) {
    mCapturing = false;
    mStopTime = std::chrono::system_clock::now();
  }
}

std::chrono::nanoseconds PacketCapture::getElapsedTime() const {
  if (mCapturing) return std::chrono::system_clock::now() - mStartTime;
  return mStopTime - mStartTime;
}

PacketCapture::Status PacketCapture::getStatus() {
  sync();
  mElapsed = getElapsedTime().count();
  mState = mCapturing ? kStateCapturing : kStateStopped;
  return Status{mFrames, mBytes, mElapsed, mState};
}

std::vector<CapturedFrame> PacketCapture::getFrames(uint64_t first, uint64_t count) {
  sync();
  std::vector<CapturedFrame> frames;
  if (first >= mFrames) return frames;
  // A client may ask for any count: room is made only for the frames that are there.
  const uint64_t available = mFrames - first;
  const uint64_t n = count < available ? count : available;
  frames.reserve(static_cast<std::size_t>(n));
  CaptureReader reader(mFileName);
  reader.skip_packets(first);
  while (frames.size() < n) frames.push_back(reader.read_current());
  return frames;
}

CaptureReader::CaptureReader(const std::string& fileName)
    : mFileName(fileName), mFile(fileName, std::ios::binary) {
  if (!mFile) throw std::runtime_error("Capture file not found: " + fileName);
}

void CaptureReader::skip_packets(uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    unsigned char header[kHeaderSize];
    if (!mFile.read(reinterpret_cast<char*>(header), kHeaderSize)) {
      throw std::runtime_error("CaptureReader::skip_packets: Failed to read packet header from capture file.");
    }
    if (!mFile.seekg(static_cast<std::streamoff>(GetLE(header + 12, 4)), std::ios::cur)) {
      throw std::runtime_error("CaptureReader::skip_packets: Failed to seek inside capture file.");
    }
  }
}

CapturedFrame CaptureReader::read_current() {
  unsigned char header[kHeaderSize];
  if (!mFile.read(reinterpret_cast<char*>(header), kHeaderSize)) {
    throw std::runtime_error("CaptureReader::read_current: Failed to read packet header from capture file.");
  }
  if (GetLE(header + 8, 4) != 0) {
    throw std::runtime_error(
        "CaptureReader::read_current: Failed to read packet header from capture file (invalid data).");
  }
  const uint64_t length = GetLE(header + 12, 4);
  if (length == 0 || length > kMaxLength) {
    throw std::runtime_error(
        "CaptureReader::read_current: Failed to read packet header from capture file (invalid length).");
  }
  CapturedFrame frame;
  frame.mReceiveTime = GetLE(header, 8);
  frame.mData.resize(length);
  if (!mFile.read(reinterpret_cast<char*>(frame.mData.data()), static_cast<std::streamsize>(length))) {
    throw std::runtime_error("CaptureReader::read_current: Failed to read packet data from capture file.");
  }
  return frame;
}

}  // namespace Calverin
