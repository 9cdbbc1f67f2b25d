#include "mutate.h"

namespace vandrel::fixture {

std::expected<void, std::string> mutate_image(const std::string& kind, const std::string&, const std::string&) {
  return std::unexpected("unknown mutation " + kind);
}

}  // namespace vandrel::fixture
