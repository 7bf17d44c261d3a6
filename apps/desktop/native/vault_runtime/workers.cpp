// The two worker threads: the auto-lock thread and the capture thread.
#include <condition_variable>

#include "vault_runtime/vault_runtime.h"

namespace tarnwick::vault_runtime {

struct VaultRuntime::WorkerWake {
  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;

  // Sleeps one tick; false once the runtime is stopping.
  bool sleep() {
    std::unique_lock lock(mutex);
    return !changed.wait_for(lock, kWorkerTick, [this] { return stopping; });
  }
  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    changed.notify_all();
  }
};

void VaultRuntime::auto_lock_loop(std::weak_ptr<VaultRuntime> weak, std::shared_ptr<WorkerWake> wake) {
  while (wake->sleep()) {
    const std::shared_ptr<VaultRuntime> runtime = weak.lock();
    if (!runtime || runtime->stopped()) return;
    runtime->auto_lock_tick();
  }
}

void VaultRuntime::capture_loop(std::weak_ptr<VaultRuntime> weak, std::shared_ptr<WorkerWake> wake,
                                std::shared_ptr<platform::Pasteboard> pasteboard) {
  CaptureWorker worker;
  while (wake->sleep()) {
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
  if (!wake_) wake_ = std::make_shared<WorkerWake>();
  // A thread that cannot start throws, which ends the program: the vault would neither lock
  // itself nor capture.
  workers_.emplace_back(auto_lock_loop, weak_from_this(), wake_);
  workers_.emplace_back(capture_loop, weak_from_this(), wake_, services_.pasteboard);
}

void VaultRuntime::stop_workers(std::vector<std::thread>& threads) {
  std::shared_ptr<WorkerWake> wake;
  {
    std::lock_guard lock(workers_mutex_);
    wake = wake_;
  }
  if (wake) wake->stop();
  for (std::thread& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else if (thread.joinable()) {
      thread.join();
    }
  }
}

}  // namespace tarnwick::vault_runtime
