#pragma once

#include <string_view>

#include "app_window.h"

namespace vandrel::app {

// The test build's options: "--automation" lets WebKitWebDriver drive the
// window (other arguments are ignored); VANDREL_TEST_DIALOG_ANSWERS, a JSON
// list, answers the open and save dialogs in turn (a path, a list of paths,
// or null for cancelled); VANDREL_TEST_REPLY_PARTS, "THRESHOLD PART_SIZE",
// keeps replies from that many bytes on in parts of that size; policy violations are kept in the page's
// window.__vandrelPolicyViolations, and console errors, uncaught errors and
// unhandled rejections in window.__vandrelPageErrors, for the tests to read.
[[nodiscard]] WindowOptions test_build_options(int argc, char** argv);

}  // namespace vandrel::app
