#pragma once

#include <expected>
#include <string>

#include "model.h"

namespace vandrel::fixture {

// The named containers of the command line: basic, deep, multi, large, bigfile.
[[nodiscard]] std::expected<ContainerSpec, std::string> profile_spec(const std::string& name);

}  // namespace vandrel::fixture
