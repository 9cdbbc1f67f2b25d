/*
 * Tells the application's own URIs apart from every other URI.
 */
#include "own_page.h"

namespace vandrel::app {

bool is_own_page(std::string_view uri) { return uri.starts_with(kPageOrigin); }

}  // namespace vandrel::app
