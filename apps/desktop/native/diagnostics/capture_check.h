// The capture check: the real capture path (CaptureWriter over the clipboard adapter, HPKE
// sealing, the SQLite repository) records a multi-item, multi-format snapshot byte for byte,
// keeps no plaintext in the database files, refuses to read a locked record, skips
// snapshots that carry the concealed or auto-generated marker without reading their
// payload, and masking turns a synthetic credential into "[REDACTED]".
//
// It never touches the clipboard that other programs use: it works on a private test
// clipboard that it alone knows, on a synthetic identity held in memory and on a fixture
// database in the project's test directory (".testruns/p0-capture/<id>", kept after the run).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "adapters/clipboard/macos_clipboard_probe.h"
#include "adapters/vault_files/syscalls.h"
#include "common/random.h"
#include "core/domain/identifiers.h"
#include "core/domain/recipient_keys.h"
#include "diagnostics/check_result.h"
#include "platform/pasteboard/pasteboard.h"

namespace tarnwick::capture_probe {

struct CaptureEnvironment {
  // A new private clipboard that no other program reads, or why there is none.
  std::function<Result<std::unique_ptr<platform::Pasteboard>, std::string>()> private_pasteboard;
  RandomSource& random;            // the id, the key pairs and the sealing
  std::filesystem::path testruns;  // the fixtures go to its folder "p0-capture"
  vault_files::Syscalls& files = vault_files::system_syscalls();
};

// The in-app entry: never runs the check (security_probe::kDebugBuildsOnly).
diagnostics::CheckResult run();

namespace native {

// The identity the check's capture writer verifies: compared in memory, never read from the
// key store.
class Pin {
 public:
  Pin(const core::RecipientKeys& keys, const core::VaultId& vault_id) : keys_(keys), vault_id_(vault_id) {}
  // CaptureIdentityMismatch unless the vault id and both keys are the held ones.
  core::Result<void> verify(const core::VaultId& vault_id, const core::RecipientKeys& keys);

 private:
  core::RecipientKeys keys_;
  core::VaultId vault_id_;
};

// Creates "p0-capture" in `testruns` (with its parents) and, inside it, the fixture
// directory named by the id's 32 lower-case hex digits, which must not exist yet. The
// operating system's error number on failure.
Result<std::filesystem::path, int> fixture_directory(const CaptureEnvironment& env, const core::VaultId& id);

// The eight result texts on `probe`, a private clipboard, or one failure text (a VaultError
// message or the operating system's text of a file error).
diagnostics::CheckResult check(clipboard::MacosClipboardProbe& probe, const CaptureEnvironment& env);

// Makes the private clipboard, runs check on it and clears it, whatever the check gave: the
// nine result texts, or one failure text. Run it through security_probe::run_confirmed_cli.
diagnostics::CheckResult run(const CaptureEnvironment& env);

}  // namespace native

// The operation that the command line hands to security_probe::run_confirmed_cli.
inline diagnostics::CheckResult native_operation(const CaptureEnvironment& env) { return native::run(env); }

}  // namespace tarnwick::capture_probe
