#pragma once

// The process-wide table of window functions used by STFT and ISTFT.

#include "core/VeskTensor.hpp"

#include <functional>
#include <map>

namespace vesk::algorithm {

class WindowFuncs {
public:
  enum class WindowTypes {
    Hann = 0,
    HannDerivative = 1,
    Hamming = 2,
    BlackmanHarris = 3,
    Gaussian = 4
  };

  // Writes a window of length N into the first N elements of the view (which must hold at
  // least N). N < 1 writes nothing.
  using WindowFunction = std::function<void(Index, RealVectorView)>;
  using WindowMap = std::map<WindowTypes, WindowFunction>;

  // The one table of the process, built on first use (once, whatever the number of threads
  // asking at that moment), read-only afterwards and never destroyed.
  static const WindowMap& map();
};

} // namespace vesk::algorithm
