// The torvane executable. It reads no command-line arguments: everything comes from TORVANE_
// environment variables (see the README).
#include "app/main.hpp"

int main() { return torvane::main::run(); }
