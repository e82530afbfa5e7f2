// vantro, the desktop program: everything happens in run() (include/vantro/desktop/startup.hpp): start-up,
// then the window until the user quits.
#include "vantro/desktop/startup.hpp"

int main(int argc, char** argv) { return vantro::desktop::run(argc, argv); }
