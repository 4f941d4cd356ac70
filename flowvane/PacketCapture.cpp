/*
 * Records frames into a capture file, through a `CaptureFileWriter`, under a per-process capture
 * directory. `start` clears and begins a capture, `stop` ends it, and `sync` copies the writer's
 * frame and byte totals into the members that `getStatus` and `getFrames` report. `getFrames`
 * reads records back from the file with a `CaptureReader`. The file is removed when the object is
 * destroyed.
 */
#include <Calverin/Engine/PacketCapture.h>

#include <Calverin/Engine/CaptureReader.h>
#include <Calverin/HostFacts.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>

namespace Calverin {
namespace {

std::atomic<unsigned long> gCaptureNumber{0};

}  // namespace

std::string PacketCapture::GenerateCaptureFileName() {
  // Read once per process; each name takes the next counter value, so with directory D the fourth
  // call yields "D/Capture_3.out".
  static const std::string directory = GetCapturePath();
  // The counter advances even when no name is produced.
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
  // The writer is released before the file is removed.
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
  // A restart goes through `clear`, so a new capture replaces the old file contents and totals.
  // Without a directory it throws before any state changes.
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
  // Once stopped, the time is frozen at stop minus start.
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
  // For example, with 10 frames, first = 8 and count = 5, n is 2.
  const uint64_t n = count < available ? count : available;
  frames.reserve(static_cast<std::size_t>(n));
  CaptureReader reader(mFileName);
  // Records are read back from the file in order, skipping the first `first` of them.
  reader.skip_packets(first);
  while (frames.size() < n) frames.push_back(reader.read_current());
  return frames;
}

}  // namespace Calverin
