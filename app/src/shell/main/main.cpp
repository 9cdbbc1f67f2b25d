// The application's entry. The test build (VANDREL_TEST_BUILD, the separate
// vandrel-test executable) adds automation and scripted dialogs; the
// application itself takes no argument.
#include <utility>

#include "run.h"
#ifdef VANDREL_TEST_BUILD
#include "test_build.h"
#endif

int main(int argc, char** argv) {
  vandrel::app::WindowOptions options;
#ifdef VANDREL_TEST_BUILD
  options = vandrel::app::test_build_options(argc, argv);
#else
  (void)argc;
  (void)argv;
#endif
  vandrel::app::run(std::move(options));
}
