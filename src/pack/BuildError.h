// The failure of making an installer or a patch script from the author's
// input: a manifest, a tree or a file the payload formats cannot carry.
#pragma once

#include "rtl/Exception.h"

namespace pack {

// Carries one message in UTF-8 for the author's terminal, naming the field,
// the file or the character at fault.
class EBuildError : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

}  // namespace pack
