// Prints the resolved command permission lists as JSON.
#include <iostream>

#include "framework/acl.hpp"

int main() {
  std::cout << dk::framework::CommandAuthority::builtin().resolved_json().dump(2) << "\n";
  return 0;
}
