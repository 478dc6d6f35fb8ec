#include "plugins/helloworld/helloworld.hpp"

#include <gtest/gtest.h>

namespace dk::helloworld {
namespace {

TEST(Helloworld, DescribesItsOneCommand) {
  EXPECT_EQ(make_bindings_builder().dump(),
            R"({"plugin":"helloworld","commands":[{"name":"ping","async":false,"params":[],)"
            R"("doc":" 打印 Hello World","returns":"string"}],"types":[]})");
}

}  // namespace
}  // namespace dk::helloworld
