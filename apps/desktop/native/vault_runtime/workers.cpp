// The two worker threads: the auto-lock thread and the capture thread.
#include "vault_runtime/vault_runtime.h"

namespace tarnwick::vault_runtime {

// --- WorkerThreads ---

WorkerThreads::~WorkerThreads() {
  // Every thread has let go of this by now, so each is at most returning; the one running this
  // destructor (when a thread let go last) cannot wait for itself.
  for (std::thread& thread : threads_) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else if (thread.joinable()) {
      thread.join();
    }
  }
}

void WorkerThreads::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}

bool WorkerThreads::join(std::chrono::milliseconds limit) {
  std::vector<std::thread> ended;
  {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [this] { return running_ == 0; })) return false;
    ended.swap(threads_);
  }
  for (std::thread& thread : ended) thread.join();
  return true;
}

bool WorkerThreads::sleep() {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, kWorkerTick, [this] { return stopping_; });
}

void WorkerThreads::start(const std::shared_ptr<WorkerThreads>& self,
                          std::function<void(WorkerThreads&)> body) {
  std::lock_guard lock(mutex_);
  ++running_;
  // A thread that cannot start throws, which ends the program: the vault would neither lock
  // itself nor capture.
  threads_.emplace_back([self, body = std::move(body)]() mutable {
    body(*self);
    // Destroyed here, before the thread says it has ended: nothing of its own outlives that.
    body = nullptr;
    {
      std::lock_guard ended(self->mutex_);
      --self->running_;
    }
    self->changed_.notify_all();
  });
}

// --- The threads ---

void VaultRuntime::auto_lock_loop(const std::weak_ptr<VaultRuntime>& weak, WorkerThreads& workers) {
  while (workers.sleep()) {
    const std::shared_ptr<VaultRuntime> runtime = weak.lock();
    if (!runtime || runtime->stopped()) return;
    runtime->auto_lock_tick();
  }
}

void VaultRuntime::capture_loop(const std::weak_ptr<VaultRuntime>& weak, WorkerThreads& workers,
                                const std::shared_ptr<platform::Pasteboard>& pasteboard) {
  CaptureWorker worker;
  while (workers.sleep()) {
    const std::shared_ptr<VaultRuntime> runtime = weak.lock();
    if (!runtime || runtime->stopped()) return;
    if (runtime->capturing() || runtime->capture_initialization_pending()) {
      clipboard::MacosClipboardProbe probe(*pasteboard);
      // Failures were reported through the capture issue already.
      runtime->capture_tick(worker, probe, runtime->now()).ignore();
    } else {
      worker.reset();
    }
  }
}

void VaultRuntime::start_worker() {
  std::lock_guard lock(workers_mutex_);
  if (!workers_) workers_ = std::make_shared<WorkerThreads>();
  workers_->start(workers_,
                  [weak = weak_from_this()](WorkerThreads& workers) { auto_lock_loop(weak, workers); });
  workers_->start(workers_, [weak = weak_from_this(), pasteboard = services_.pasteboard](
                                WorkerThreads& workers) { capture_loop(weak, workers, pasteboard); });
}

std::shared_ptr<WorkerThreads> VaultRuntime::worker_threads() {
  std::lock_guard lock(workers_mutex_);
  return workers_;
}

}  // namespace tarnwick::vault_runtime
