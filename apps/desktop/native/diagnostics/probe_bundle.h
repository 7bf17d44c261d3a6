// The startup-probe bundle: a separately identified copy of the program whose own login
// item is the one a check may register and remove, and beside which the interface checks
// keep their preference files. Inside it the program never starts as the application.
//
// Here a bundle is the directory that holds the running executable; its identifier is the
// text of the identity file "bundle-identifier" beside the executable (no such file: no
// identifier). A probe bundle's identifier is "app.tarnwick.desktop.startup-probe." followed
// by a UUID in the 8-4-4-4-12 form, 71 characters in all. Nothing but these files decides
// it: no environment variable and no argument.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tarnwick::login_item {

inline constexpr std::string_view kProbeIdentifierPrefix = "app.tarnwick.desktop.startup-probe.";
inline constexpr std::string_view kBundleIdentityFile = "bundle-identifier";

struct RunningBundle {
  std::filesystem::path path;        // the directory that holds the executable
  std::filesystem::path executable;
  std::optional<std::string> identifier;
};

// The bundle of an executable, its identifier read from the identity file beside it.
RunningBundle bundle_of(const std::filesystem::path& executable);
// The bundle of this process's own executable.
RunningBundle running_bundle();

// Exactly the prefix and a 36-character UUID text (hex digits of either case).
bool is_startup_probe_identifier(std::string_view identifier);

bool is_startup_probe_bundle(const RunningBundle& bundle = running_bundle());

// The directory that contains the probe bundle, for the probe preference files; refused for
// any other bundle. Creates and changes nothing.
Result<std::filesystem::path, std::string> probe_bundle_directory(const RunningBundle& bundle = running_bundle());

// Makes a probe bundle in `parent`: a folder holding a copy of `executable` and the
// identity file of "app.tarnwick.desktop.startup-probe.<uuid>". Answers the copied
// executable, or the system's reason.
Result<std::filesystem::path, std::string> create_startup_probe_bundle(const std::filesystem::path& parent,
                                                                       const std::filesystem::path& executable,
                                                                       std::string_view uuid);

}  // namespace tarnwick::login_item
