/*
 * Writes a UserMessage as one JSON object whose detail is null when absent and a string otherwise.
 */
#include "contracts/user_message.h"

namespace tarnwick::contracts {

void write_json(json::Writer& w, const UserMessage& message) {
  w.begin_object();
  w.key("key").string(message.key);
  w.key("detail").optional(message.detail, [](json::Writer& o, const std::string& d) { o.string(d); });
  w.end_object();
}

}  // namespace tarnwick::contracts
