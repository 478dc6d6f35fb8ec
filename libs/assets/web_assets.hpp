// The asset table of the web interface, compiled into the executable from the interface's build
// output (DK_WEB_DIST at configure time).
#pragma once

#include "libs/assets/asset_table.hpp"

namespace dk::assets {

const AssetTable& web_assets();

}  // namespace dk::assets
