#pragma once

// The objects that the shared client and plug-in test suites run over. Adding an object is
// one entry here and one in ObjectTypes.
#include "objects/MeshMoteClient.hpp"
#include "objects/MeshCycleClient.hpp"
#include "objects/MeshRoamClient.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vesk::test {

struct MeshRoamEntry {
  using Client = client::MeshRoamClient;
  static constexpr const char* kName = "MeshRoam";
  static constexpr const char* kClass = "vesk.meshroam~";
  // Attributes that make the alternating-tone fixture quick to analyse and audible.
  static constexpr const char* kSettings = "@fftsettings 256 128 256 @threshold 0.5";
  // Settings under which a source of only a few frames can be analysed.
  template <typename Params>
  static void allowFewFrames(Params&) {}
};

struct MeshMoteEntry {
  using Client = client::MeshMoteClient;
  static constexpr const char* kName = "MeshMote";
  static constexpr const char* kClass = "vesk.meshmote~";
  static constexpr const char* kSettings = "@fftsettings 256 128 256 @threshold 0.5";
  // Few frames are too few for clusters.
  template <typename Params>
  static void allowFewFrames(Params& params) {
    params.template set<Client::kNClusters>(1);
  }
};

struct MeshCycleEntry {
  using Client = client::MeshCycleClient;
  static constexpr const char* kName = "MeshCycle";
  static constexpr const char* kClass = "vesk.meshcycle~";
  static constexpr const char* kSettings = "@fftsettings 256 128 256";
  template <typename Params>
  static void allowFewFrames(Params&) {}
};

using ObjectTypes = ::testing::Types<MeshRoamEntry, MeshMoteEntry, MeshCycleEntry>;

// Names the typed tests after their object.
struct ObjectName {
  template <typename Entry>
  static std::string GetName(int) {
    return Entry::kName;
  }
};

} // namespace vesk::test
