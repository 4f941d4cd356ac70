#include <Calverin/Engine/CaptureFileWriter.h>

#include <Calverin/Engine/ThreadScheduling.h>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace Calverin {

CaptureFileWriter::CaptureFileWriter(const std::string& fileName, Limits limits)
    : mFileName(fileName), mLimits{std::max<std::size_t>(limits.mChunkBytes, CaptureChunk::kRecordHeaderSize + 1),
                                   std::max<std::size_t>(limits.mChunks, 1)},
      // An eighth of the pool, so that the writer starts long before the producer runs dry.
      mWakeChunks(std::min<std::size_t>(std::max<std::size_t>(mLimits.mChunks / 8, 1), 4)),
      mQueue(mLimits.mChunks) {
  // Room for every chunk there can be, so that handing chunks around never allocates.
  mChunks.reserve(mLimits.mChunks);
  mFree.reserve(mLimits.mChunks);
  open_file();
  try {
    mThread = std::thread([this] { run(); });
  } catch (...) {
    if (mFd >= 0) ::close(mFd);
    throw;
  }
}

CaptureFileWriter::~CaptureFileWriter() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStop = true;
    mQueue.clear();
  }
  mWork.notify_all();
  mThread.join();
  if (mFd >= 0) ::close(mFd);
}

void CaptureFileWriter::open_file() {
  if (mFd >= 0) ::close(mFd);
  mFd = ::open(mFileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

bool CaptureFileWriter::add_to_next_chunk(int64_t receiveTime, const uint8_t* data, uint32_t length) {
  if (CaptureChunk::kRecordHeaderSize + static_cast<std::size_t>(length) > mLimits.mChunkBytes) {
    ++mRefused;
    return false;
  }
  const bool mayGrow = mChunks.size() < mLimits.mChunks;
  if (!mCurrent && !mayGrow && mFreeCount.load(std::memory_order_relaxed) == 0) {
    ++mRefused;  // the writer is behind: no chunk to take, and no lock taken to learn that
    return false;
  }
  {
    std::unique_lock<std::mutex> lock(mMutex);
    queue_current(lock);
    if (!mCurrent && !mFree.empty()) {
      mCurrent = mFree.back();
      mFree.pop_back();
      mFreeCount.store(mFree.size(), std::memory_order_relaxed);
    }
  }
  // Chunks are made only while the pool grows to its bound; then they are reused.
  if (!mCurrent && mChunks.size() < mLimits.mChunks) {
    mChunks.push_back(std::make_unique<CaptureChunk>(mLimits.mChunkBytes));
    mCurrent = mChunks.back().get();
  }
  if (!mCurrent) {
    // Every chunk waits for the disk: the frame is not captured, and not counted.
    ++mRefused;
    return false;
  }
  mCurrent->append(receiveTime, data, length);
  return true;
}

bool CaptureFileWriter::queue_current(std::unique_lock<std::mutex>& lock) {
  if (!mCurrent || mCurrent->empty()) return false;
  CaptureChunk::StoresVisible();  // before the writer can take it
  mUntoldSince = std::min(mUntoldSince, mCurrent->getFirstReceiveTime());
  mQueue.push_back(mCurrent);  // never full: it has a place for every chunk
  mCurrent = nullptr;
  if (mQueue.size() >= mWakeChunks) tell_writer(lock);
  return true;
}

void CaptureFileWriter::tell_writer(std::unique_lock<std::mutex>&) {
  mUntoldSince = kNothingUntold;
  if (mQueue.empty()) return;
  mTold = true;
  mWork.notify_one();  // a system call only while the writer waits
}

void CaptureFileWriter::hand_over() {
  std::unique_lock<std::mutex> lock(mMutex);
  queue_current(lock);
  tell_writer(lock);
}

CaptureFileWriter::Totals CaptureFileWriter::drain() {
  std::unique_lock<std::mutex> lock(mMutex);
  queue_current(lock);
  tell_writer(lock);
  mIdle.wait(lock, [this] { return mQueue.empty() && !mWriting; });
  return mTotals;
}

void CaptureFileWriter::truncate() {
  std::unique_lock<std::mutex> lock(mMutex);
  for (CaptureChunk* chunk : mQueue) {
    chunk->reset();
    mFree.push_back(chunk);
  }
  mQueue.clear();
  mUntoldSince = kNothingUntold;
  mFreeCount.store(mFree.size(), std::memory_order_relaxed);
  if (mCurrent) mCurrent->reset();
  // A chunk of the old run still being written would land in the new file.
  mIdle.wait(lock, [this] { return !mWriting; });
  open_file();
  mOffset = 0;
  mTotals = Totals();
  mRefused = 0;
}

void CaptureFileWriter::release_chunks() {
  std::unique_lock<std::mutex> lock(mMutex);
  // Only chunks nobody else holds: a producer that added after the drain keeps its own.
  queue_current(lock);
  tell_writer(lock);
  mIdle.wait(lock, [this] { return mQueue.empty() && !mWriting; });
  mFree.clear();
  mFreeCount.store(0, std::memory_order_relaxed);
  mCurrent = nullptr;
  mChunks.clear();
}

void CaptureFileWriter::run() {
  pthread_setname_np(pthread_self(), "Capture");
  // A background thread: a wake-up never preempts the packet thread that handed it a chunk
  // (and may share its core) mid-burst.
  BecomeBatchThread();
  std::unique_lock<std::mutex> lock(mMutex);
  for (;;) {
    // Once woken it writes on until the queue is empty.
    mWork.wait(lock, [this] { return mStop || (mTold && !mQueue.empty()); });
    if (mStop) return;
    CaptureChunk* chunk = mQueue.front();
    mQueue.pop_front();
    mWriting = true;
    const int fd = mFd;
    const uint64_t offset = mOffset;
    lock.unlock();
    uint64_t written = 0;
    const Totals took = write_chunk(fd, offset, *chunk, written);
    lock.lock();
    mOffset += written;
    mTotals.mFrames += took.mFrames;
    mTotals.mBytes += took.mBytes;
    chunk->reset();
    mFree.push_back(chunk);
    mFreeCount.store(mFree.size(), std::memory_order_relaxed);
    mWriting = false;
    if (mQueue.empty()) mTold = false;
    mIdle.notify_all();
  }
}

CaptureFileWriter::Totals CaptureFileWriter::write_chunk(int fd, uint64_t offset, const CaptureChunk& chunk,
                                                         uint64_t& written) {
  if (fd < 0) return Totals();
  std::size_t done = 0;
  while (done < chunk.size()) {
    const ssize_t n = ::write(fd, chunk.data() + done, chunk.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // disk full, file size limit, I/O error
    }
  }
  if (done == chunk.size()) {
    written = done;
    return Totals{chunk.getFrames(), chunk.getBytes()};
  }
  // Keep the whole records only: a cut record would make every later one unreadable.
  const CaptureChunk::Records whole = chunk.whole_records(done);
  if (whole.mSize < done) {
    const off_t end = static_cast<off_t>(offset + whole.mSize);
    // Should the cut stay, it lies behind the counted records and the next chunk overwrites it.
    const int cut = ::ftruncate(fd, end);
    (void)cut;
    ::lseek(fd, end, SEEK_SET);
  }
  written = whole.mSize;
  return Totals{whole.mFrames, whole.mBytes};
}

}  // namespace Calverin
