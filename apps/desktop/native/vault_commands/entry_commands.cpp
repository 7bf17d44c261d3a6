/*
 * Guards the entry commands by window label and passes admitted calls on to the job functions. A
 * refusal is answered through the reply before the command returns; otherwise the runtime
 * reference, the strings and the reply are moved into the job, which answers later. Preparing an
 * original has one more step, the window callback, which must succeed before its job starts.
 */
#include "vault_commands/entry_commands.h"

#include "vault_commands/commands.h"

namespace tarnwick::vault_commands {
namespace {

// Answers the refusal itself and returns true, so the caller must return at once; going on would
// answer the same reply twice. The reply is taken by const reference, which leaves it usable for
// the job when this returns false.
template <typename T>
bool refused(std::string_view window, const ReplyTo<T>& reply) {
  if (window == "main") return false;
  reply(err(window_refused()));
  return true;
}

}  // namespace

void history_query(webview::BlockingPool& pool, std::string_view window, RuntimeRef runtime,
                   std::string query, ReplyTo<contracts::HistoryPage> reply) {
  if (refused(window, reply)) return;
  history_job(pool, std::move(runtime), std::move(query), std::move(reply));
}

void entry_detail(webview::BlockingPool& pool, std::string_view window, RuntimeRef runtime, std::string id,
                  ReplyTo<contracts::EntryDetail> reply) {
  if (refused(window, reply)) return;
  detail_job(pool, std::move(runtime), std::move(id), std::move(reply));
}

void copy_entry(webview::BlockingPool& pool, std::string_view window, RuntimeRef runtime, std::string id,
                ReplyTo<void> reply) {
  if (refused(window, reply)) return;
  copy_job(pool, std::move(runtime), std::move(id), std::move(reply));
}

void delete_entry(webview::BlockingPool& pool, std::string_view window, RuntimeRef runtime, std::string id,
                  bool confirmed, StatusReply reply) {
  if (refused(window, reply)) return;
  delete_job(pool, std::move(runtime), std::move(id), confirmed, std::move(reply));
}

void prepare_original_entry(webview::Application& app, std::string_view window, RuntimeRef runtime,
                            std::string id, bool copy, ReplyTo<contracts::OriginalAccess> reply,
                            const AuthenticationWait& wait) {
  if (refused(window, reply)) return;
  // Built while `runtime` is still held here, since the job call below moves it away.
  auto callback = origin_window_callback(app, window, runtime, wait);
  if (!callback.ok()) return reply(err(std::move(callback).error()));
  prepare_original_job(app.pool(), std::move(runtime), std::move(id), copy, std::move(callback).value(),
                       std::move(reply));
}

void claim_original_entry(webview::BlockingPool& pool, std::string_view window, RuntimeRef runtime,
                          std::string id, std::string grant, bool copy,
                          ReplyTo<std::optional<contracts::EntryDetail>> reply) {
  if (refused(window, reply)) return;
  claim_original_job(pool, std::move(runtime), std::move(id), std::move(grant), copy, std::move(reply));
}

}  // namespace tarnwick::vault_commands
