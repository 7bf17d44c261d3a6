#include "core/application/record_pipeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "common/secret.h"
#include "core/domain/vault_error.h"

namespace tarnwick::core {
namespace {

SealedRecord numbered(std::uint8_t n) {
  SealedRecord r;
  r.object_id[0] = n;
  return r;
}

// Unwraps a record to 32 copies of its number and notes the threads that did it. Record 0
// waits until record 1 has been unwrapped on some other thread, so a test that queues both
// proves that a worker ran.
struct Recorder {
  Result<SecretBytes> operator()(const SealedRecord& r) {
    std::unique_lock lock(mutex);
    threads.insert(std::this_thread::get_id());
    if (r.object_id[0] == 1) {
      one_done_by = std::this_thread::get_id();
      one_done.notify_all();
    }
    if (r.object_id[0] == 0) {
      one_done.wait_for(lock, std::chrono::seconds(10), [&] { return one_done_by.has_value(); });
      if (one_done_by == std::this_thread::get_id()) return fail(VaultError::Kind::IntegrityFailed);
    }
    if (r.object_id[0] == 0xEE) return fail(VaultError::Kind::IntegrityFailed);
    return SecretBytes(32, r.object_id[0]);
  }
  std::mutex mutex;
  std::condition_variable one_done;
  std::optional<std::thread::id> one_done_by;
  std::set<std::thread::id> threads;
};

TEST(RecordPipeline, OneWaitingRecordIsDoneByTheCaller) {
  Recorder recorder;
  RecordPipeline<Result<SecretBytes>> pipeline(3, 8, std::ref(recorder));
  const SealedRecord record = numbered(5);
  const auto ticket = pipeline.push(record);
  EXPECT_EQ(pipeline.take(ticket).value(), SecretBytes(32, 5));
  EXPECT_EQ(pipeline.workers_started(), 0u);
  EXPECT_EQ(recorder.threads, std::set{std::this_thread::get_id()});
}

TEST(RecordPipeline, WorkersWorkAheadAndOutcomesComeBackInOrder) {
  Recorder recorder;
  std::vector<SealedRecord> records;
  for (int n = 0; n < 200; ++n) records.push_back(numbered(static_cast<std::uint8_t>(n == 150 ? 0xEE : n)));
  RecordPipeline<Result<SecretBytes>> pipeline(2, 16, std::ref(recorder));
  std::size_t pushed = 0;
  for (std::size_t taken = 0; taken < records.size(); ++taken) {
    for (; pushed < records.size() && pushed < taken + 16; ++pushed)
      EXPECT_EQ(pipeline.push(records[pushed]), pushed);
    const auto key = pipeline.take(taken);
    if (taken == 150) {
      EXPECT_FALSE(key.ok());
    } else {
      EXPECT_EQ(key.value(), SecretBytes(32, static_cast<std::uint8_t>(taken)));
    }
  }
  EXPECT_EQ(pipeline.workers_started(), 2u);
  EXPECT_GT(recorder.threads.size(), 1u);
  EXPECT_NE(recorder.one_done_by, std::nullopt);
}

TEST(RecordPipeline, StopsWithOutcomesNeverTaken) {
  Recorder recorder;
  std::vector<SealedRecord> records(8, numbered(2));
  RecordPipeline<Result<SecretBytes>> pipeline(4, 8, std::ref(recorder));
  for (const SealedRecord& r : records) pipeline.push(r);
  EXPECT_GT(pipeline.workers_started(), 0u);
  // Leaving the scope stops the workers, whatever they are doing, and wipes their keys.
}

}  // namespace
}  // namespace tarnwick::core
