// The compact JSON text of any IPC record that has a write_json overload.
#pragma once

#include <string>
#include <utility>

#include "common/json/writer.h"

namespace tarnwick::contracts {

template <typename T>
  requires requires(json::Writer& w, const T& record) { write_json(w, record); }
std::string to_json(const T& record) {
  json::Writer w;
  write_json(w, record);
  return std::move(w).str();
}

}  // namespace tarnwick::contracts
