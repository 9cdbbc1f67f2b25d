#pragma once

#include "vandrel/core/base/error.h"
#include "vandrel/core/features/export.h"
#include "vandrel/host/host_dir.h"

namespace vandrel::core {

// A host failure as the engine's I/O error, keeping the host layer's text.
[[nodiscard]] ApfsError host_failure(const host::HostError& error);

[[nodiscard]] inline bool is_cancelled(const CancelFlag* cancel) {
  return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

}  // namespace vandrel::core
