#include "core/SchedulerImpl.h"

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/Demangle.h>
#include <Calverin/Stack/PacketBufferFactory.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/function.hpp>

#include <array>
#include <stdexcept>

namespace Calverin {
namespace Stack {

namespace {

using Pool = std::vector<std::unique_ptr<Worker>>;

std::array<WorkerPoolConfig, 2>& PoolConfigs() {
  static std::array<WorkerPoolConfig, 2> configs;
  return configs;
}

void CheckPool(int pool) {
  if (pool != 0 && pool != 1) throw std::out_of_range("worker pool " + std::to_string(pool));
}

std::array<Pool, 2>& Pools() {
  // Made before the pools, so that they are destroyed after them.
  static Logging::Logger& logger = Logging::Logger::Instance();
  (void)logger;
  static std::array<WorkerPoolConfig, 2>& configs = PoolConfigs();
  static std::array<Pool, 2> pools = [] {
    std::array<Pool, 2> built;
    for (std::size_t p = 0; p < built.size(); ++p) {
      built[p].reserve(configs[p].size());
      for (std::size_t i = 0; i < configs[p].size(); ++i) {
        built[p].push_back(std::make_unique<Worker>(static_cast<int>(i), configs[p][i]));
      }
    }
    return built;
  }();
  return pools;
}

Worker& DefaultWorker() {
  static Logging::Logger& logger = Logging::Logger::Instance();
  (void)logger;
  static Worker worker(0, WorkerConfig{});
  return worker;
}

Worker& ChooseWorker(int pool) {
  CheckPool(pool);
  Pool& workers = Pools()[static_cast<std::size_t>(pool)];
  if (workers.empty()) return DefaultWorker();
  static std::atomic<std::uint32_t> counter{0};  // shared by both pools
  return *workers[counter.fetch_add(1) % workers.size()];
}

void StartDueRun(void* impl, bool runNow) { static_cast<Scheduler::Impl*>(impl)->startBatchRun(runNow); }

DueRun CallScheduled(ScheduledTask* first, ScheduledTask* last) {
  auto impl = std::static_pointer_cast<Scheduler::Impl>(first->scheduler().lock());
  if (!impl || !impl->dispatch(first, last)) return DueRun{};
  return DueRun{&StartDueRun, std::move(impl)};
}

}  // namespace

// ---- Impl

Scheduler::Impl::Impl(Worker& worker) : mWorker(&worker), mStrand(worker.context()) {}

Scheduler::Impl::~Impl() {
  stop();
  mContinuations.clear();
  mBatch.clear();
  mQueue.clear();
}

void Scheduler::Impl::dispatch(Task&& task) {
  if (mStopped.load()) return;
  bool wasEmpty;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    wasEmpty = mQueue.empty();
    mQueue.push_back(std::move(task));
  }
  if (wasEmpty) postBatchRun();
}

bool Scheduler::Impl::dispatch(ScheduledTask* first, ScheduledTask* last) {
  if (mStopped.load()) return false;
  std::lock_guard<std::mutex> lock(mMutex);
  const bool wasEmpty = mQueue.empty();
  for (ScheduledTask* t = first; t != last; ++t) mQueue.push_back(std::move(t->task()));
  return wasEmpty;
}

// Dispatched rather than posted where it may: the worker's timer handler runs it before
// the event loop looks for more, which saves that look.
void Scheduler::Impl::startBatchRun(bool runNow) {
  if (!runNow) return postBatchRun();
  if (mWorker->handOver(&RunBatch, shared_from_this())) return;
  boost::asio::dispatch(mStrand, [self = shared_from_this()] { self->run_batch(); });
}

// Only the first task of a queue posts a batch run; the rest ride along with it. A polling
// worker takes the run without its event loop: it runs on the worker's one thread, which
// keeps it apart from the strand's handlers as the strand would.
void Scheduler::Impl::postBatchRun() {
  if (mWorker->handOver(&RunBatch, shared_from_this())) return;
  boost::asio::post(mStrand, [self = shared_from_this()] { self->run_batch(); });
  mWorker->notePosted();
}

void Scheduler::Impl::RunBatch(void* impl) { static_cast<Impl*>(impl)->run_batch(); }

void Scheduler::Impl::schedule(Task&& task, TimePoint when) {
  mWorker->addTimedTask(when, ScheduledTask(&CallScheduled, weak_from_this(), std::move(task)));
}

void Scheduler::Impl::run_batch() {
  if (mStopped.load()) return;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mQueue.swap(mBatch);  // the emptied batch becomes the new queue, keeping its capacity
  }
  const std::size_t n = mBatch.size();
  if (2 * mMaxTasksSize < n) {
    mMaxTasksSize = n;
    FV_LOG(INFO) << "Scheduler: mMaxTasksSize=" << n;
  }
  if (mPacketBufferFactory) {
    mPreviousPacketBufferFactory = PacketBufferFactory::sDefaultPacketFactory;
    PacketBufferFactory::sDefaultPacketFactory = mPacketBufferFactory;
  }
  // Also runs when an exception outside std::exception leaves a task.
  struct Finish {
    Impl& impl;
    ~Finish() {
      impl.mBatch.clear();
      impl.mContinuations.clear();
      if (impl.mPreviousPacketBufferFactory) {
        PacketBufferFactory::sDefaultPacketFactory = impl.mPreviousPacketBufferFactory;
        impl.mPreviousPacketBufferFactory = nullptr;
      }
    }
  } finish{*this};
  for (Task& task : mBatch) {
    run_task(task);
    task.clear();  // release what the task captured at once
    while (!mContinuations.empty()) {
      Task continuation = std::move(mContinuations.back());
      mContinuations.pop_back();
      run_task(continuation);
    }
  }
}

void Scheduler::Impl::run_task(Task& task) {
  try {
    if (task.empty()) throw boost::bad_function_call();  // thrown plainly so the log names it
    task(Internal{});
  } catch (const Scheduler::Stopped&) {
    // The task called into a stopped scheduler: abandoned quietly.
  } catch (const std::exception& e) {
    FV_LOG(ERROR) << "**************** Scheduler: Task failed with error: "
                  << Demangle(typeid(e).name(), WithNamespaces) << ": " << e.what() << " ****************";
  }
}

void Scheduler::Impl::stop() {
  if (mStopped.exchange(true)) return;
  // On the worker itself nothing else of this scheduler can be running; waiting would deadlock.
  if (mWorker->isCurrentThread()) return;
  auto drained = std::make_shared<std::promise<void>>();
  auto done = drained->get_future();
  boost::asio::post(mStrand, [drained] { drained->set_value(); });
  mWorker->notePosted();
  done.wait();
}

// ---- Scheduler

WorkerPoolConfig& Scheduler::GetWorkerPoolConfig(int pool) {
  CheckPool(pool);
  return PoolConfigs()[static_cast<std::size_t>(pool)];
}

void Scheduler::ApplyWorkerPoolConfig() { Pools(); }

Scheduler::Scheduler(int pool) : mImpl(std::make_shared<Impl>(ChooseWorker(pool))) {}

Scheduler::Scheduler(const Scheduler& other) : mImpl(other.mImpl) {
  if (mImpl) mImpl->mHandles.fetch_add(1);
}

Scheduler::Scheduler(Scheduler&& other) noexcept : mImpl(std::move(other.mImpl)) {}

Scheduler& Scheduler::operator=(const Scheduler& other) {
  if (mImpl != other.mImpl) {
    if (other.mImpl) other.mImpl->mHandles.fetch_add(1);
    releaseHandle();
    mImpl = other.mImpl;
  }
  return *this;
}

Scheduler& Scheduler::operator=(Scheduler&& other) noexcept {
  if (this != &other) {
    releaseHandle();
    mImpl = std::move(other.mImpl);
  }
  return *this;
}

Scheduler::~Scheduler() { releaseHandle(); }

void Scheduler::releaseHandle() {
  if (mImpl && mImpl->mHandles.fetch_sub(1) == 1) stopScheduler();
  mImpl.reset();
}

void Scheduler::dispatchImpl(Task&& task) const { mImpl->dispatch(std::move(task)); }

void Scheduler::scheduleImpl(Task&& task, TimePoint when) const { mImpl->schedule(std::move(task), when); }

void Scheduler::postContinuationImpl(Internal, Task&& task) const { mImpl->postContinuation(std::move(task)); }

void Scheduler::stopScheduler() {
  if (mImpl) mImpl->stop();
}

bool Scheduler::stopped() const { return mImpl->mStopped.load(); }

std::int32_t Scheduler::getWorkerIndex() const { return mImpl->mWorker->index(); }

void Scheduler::setPacketBufferFactory(PacketBufferFactory& factory) { mImpl->mPacketBufferFactory = &factory; }

}  // namespace Stack
}  // namespace Calverin
