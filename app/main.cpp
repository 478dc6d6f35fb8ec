#include "libs/tracing-config/log.hpp"

int main() {
  dk::log::init_once();
  return 0;
}
