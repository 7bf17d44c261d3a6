// The vault entry commands of the main window: history_query, entry_detail, copy_entry,
// delete_entry, prepare_original_entry and claim_original_entry.
//
// Each refuses any window but "main" at once, with no job queued; otherwise it starts its one
// job on the blocking pool, whose outcome `reply` receives (jobs.h). prepare_original_entry
// first takes the main window as the authentication origin: when that window cannot present a
// prompt, it answers at once, with no job and no prompt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "contracts/vault_records.h"
#include "vault_commands/jobs.h"
#include "vault_commands/session_commands.h"
#include "webview/application.h"

namespace tarnwick::vault_commands {

void history_query(webview::BlockingPool& pool, std::string_view window, RuntimeRef runtime,
                   std::string query, ReplyTo<contracts::HistoryPage> reply);
void entry_detail(webview::BlockingPool& pool, std::string_view window, RuntimeRef runtime, std::string id,
                  ReplyTo<contracts::EntryDetail> reply);
void copy_entry(webview::BlockingPool& pool, std::string_view window, RuntimeRef runtime, std::string id,
                ReplyTo<void> reply);
void delete_entry(webview::BlockingPool& pool, std::string_view window, RuntimeRef runtime, std::string id,
                  bool confirmed, StatusReply reply);
void prepare_original_entry(webview::Application& app, std::string_view window, RuntimeRef runtime,
                            std::string id, bool copy, ReplyTo<contracts::OriginalAccess> reply,
                            const AuthenticationWait& wait = {});
// The unmasked detail, or none when `copy` put the original on the clipboard.
void claim_original_entry(webview::BlockingPool& pool, std::string_view window, RuntimeRef runtime,
                          std::string id, std::string grant, bool copy,
                          ReplyTo<std::optional<contracts::EntryDetail>> reply);

}  // namespace tarnwick::vault_commands
