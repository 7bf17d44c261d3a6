// The compact JSON text of any IPC record that has a write_json overload.
#pragma once

#include <string>
#include <utility>

#include "common/json/writer.h"
#include "common/secret.h"

namespace tarnwick::contracts {

template <typename T>
requires requires(json::Writer& w, const T& record) { write_json(w, record); }
std::string to_json(const T& record) {
  json::Writer w;
  write_json(w, record);
  return std::move(w).str();
}

// The same text kept in wiping memory, for records that carry clipboard content.
template <typename T>
requires requires(json::Writer& w, const T& record) { write_json(w, record); }
SecretString to_secret_json(const T& record) {
  json::Writer w;
  write_json(w, record);
  return std::move(w).secret();
}

}  // namespace tarnwick::contracts
