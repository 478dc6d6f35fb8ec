// UTF-8 repair for texts that come from engines and the file system, which do not check it.
#pragma once

#include <string>
#include <string_view>

namespace dk::sensevoice {

// `bytes` as valid UTF-8: every maximal invalid sequence becomes U+FFFD (the substitution practice
// of the Unicode standard, as most decoders apply it).
std::string utf8_lossy(std::string_view bytes);

}  // namespace dk::sensevoice
