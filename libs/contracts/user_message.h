// The error and notice record of the command boundary: a catalog key and an optional
// English detail. Every command rejection that is not a plain text carries one.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "common/json/writer.h"
#include "contracts/json_form.h"

namespace tarnwick::contracts {

struct UserMessage {
  std::string key;                    // message-catalog key, such as "error.unknown"
  std::optional<std::string> detail;  // written as null when absent

  UserMessage() = default;
  explicit UserMessage(std::string message_key) : key(std::move(message_key)) {}
  UserMessage(std::string message_key, std::string detail_text)
      : key(std::move(message_key)), detail(std::move(detail_text)) {}

  friend bool operator==(const UserMessage&, const UserMessage&) = default;
};

// {"key":...,"detail":...}: both keys always present. This object is also the rejection
// value of a command that fails with a UserMessage.
void write_json(json::Writer& w, const UserMessage& message);

}  // namespace tarnwick::contracts
