// vantro, the desktop program: everything happens in run() (include/vantro/desktop/startup.hpp): start-up,
// then the window until the user quits.
#include "vantro/desktop/startup.hpp"

#include "vantro/common/kept_secrets.hpp"

int main(int argc, char** argv) {
  vantro::common::keep_secrets_private();
  return vantro::desktop::run(argc, argv);
}
